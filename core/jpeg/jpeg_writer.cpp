/*
 * Turns a device-independent bitmap or a 24-bit grid into a JPEG file through libjpeg. The public
 * writers check their arguments and hand Write a callback that fills rows of RGB samples. Write
 * opens a temporary file beside the target, Compress pulls rows from the callback into libjpeg,
 * and only a finished file is committed. Failures travel as a text or an errno value until Write
 * makes an outcome of them.
 */
#include "core/jpeg/jpeg_writer.h"

#include "core/base/file_errors.h"
#include "core/base/file_moves.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace {

using quenvale::BitmapInfoHeader;
using quenvale::Dib;

// Fills count sample rows, picture rows first .. first + count - 1, into rows.
using FillRows = std::function<bool(JSAMPARRAY rows, int bytesPerRow, int first, int count,
                                    std::string* errorText)>;

// Lives in Write's frame rather than Compress's, so it outlasts a jump out of libjpeg and can
// still be destroyed afterwards.
struct Compressor {
    jpeg_compress_struct cinfo{};
    quenvale::JpegErrorManager errors;
};

// The libjpeg calls in their order; every fatal error lands back here.
// stripRows 0 converts the whole picture and writes it with one call; a grid
// is written in strips instead, which gives the same file without a second
// picture-sized buffer.
bool Compress(Compressor& c, FILE* file, int width, int height, int quality, int stripRows,
              const FillRows& fill, const quenvale::JpegMarkers* markers, std::string* errorText)
{
    jpeg_compress_struct& cinfo = c.cinfo;
    // A jump here skips whatever Compress was doing, so the sample rows are taken from libjpeg's
    // image pool: jpeg_destroy_compress in Write frees them, and nothing has to be released on
    // this path.
    if (setjmp(c.errors.recovery)) {
        *errorText = c.errors.text;
        return false;
    }
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Reads in_color_space to choose the file's colour space and sets a default quality, so it has
    // to come after the one and before jpeg_set_quality.
    jpeg_set_defaults(&cinfo);
    // TRUE holds the quantization values to 255, the most a baseline file can carry, which matters
    // at low qualities.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg takes extra markers only between jpeg_start_compress and the first scanline.
    if (markers)
        quenvale::WriteMarkers(cinfo, *markers);
    // Fits an int with room to spare: ValidArguments caps the width at JPEG_MAX_DIMENSION.
    const int bytesPerRow = int(cinfo.image_width) * cinfo.input_components;
    const int strip = stripRows > 0 ? std::min(stripRows, height) : height;
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                 JPOOL_IMAGE, JDIMENSION(bytesPerRow),
                                                 JDIMENSION(strip));
    // A height of 40 in strips of 16 gives first 0, 16 and 32 with counts 16, 16 and 8. With
    // stripRows 0 the loop runs once, with first 0 and count equal to height.
    for (int first = 0; first < height; first += strip) {
        const int count = std::min(strip, height - first);
        if (!fill(rows, bytesPerRow, first, count, errorText))
            return false;  // abandoned unfinished; the conversion's text stays
        // The file destination never suspends, so each call takes every row.
        jpeg_write_scanlines(&cinfo, rows, JDIMENSION(count));
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

quenvale::Outcome Write(int width, int height, int quality, int stripRows, const std::string& path,
                        bool replaceExisting, const FillRows& fill,
                        const quenvale::JpegMarkers* markers = nullptr,
                        const CJpegWriter::Finish& finish = {})
{
    if (!quenvale::IsWritableTarget(path))
        return quenvale::Outcome::Failed(quenvale::OutcomeKind::Refused,
                                         quenvale::NotARegularFileText(path));
    Compressor c;
    // jpeg_create_compress already reports through err and keeps that pointer while it clears the
    // rest of the struct, so the handler goes in first.
    c.cinfo.err = c.errors.Install();
    jpeg_create_compress(&c.cinfo);
    std::string failure;
    // failure carries the text of a failed open or compression; err carries the errno value of
    // finish or Commit, which run only after Compress succeeded.
    int err = 0;
    {
        quenvale::TempFileBeside temp(path);
        if (!temp.Stream()) {
            failure = CJpegWriter::kCannotOpen + path;
        } else if (Compress(c, temp.Stream(), width, height, quality, stripRows, fill, markers,
                            &failure)) {
            // A nonzero result from finish skips Commit, so the temporary is dropped and the
            // target keeps its old contents.
            err = finish ? finish(temp.Stream()) : 0;
            if (err == 0)
                err = temp.Commit(replaceExisting);
        }
        // A temporary that was not committed is removed here: no partial file stays.
    }
    // Reached after success, a failed open and a jump alike; it also frees the sample rows.
    jpeg_destroy_compress(&c.cinfo);
    if (err != 0)
        return quenvale::FileOutcome(err, path);
    if (!failure.empty())
        return quenvale::Outcome::Failed(quenvale::OutcomeKind::FileError, failure);
    return {};
}

// What both forms of WriteJpegFile refuse before anything is written: no
// input, a size libjpeg cannot take, a quality outside 0..100, no path, or no
// place for the error text. Every refusal reads "Invalid input data".
bool ValidArguments(bool hasInput, int width, int height, int quality, const std::string& path,
                    std::string* errorText)
{
    const bool valid = hasInput && width > 0 && height > 0 && width <= JPEG_MAX_DIMENSION &&
                       height <= JPEG_MAX_DIMENSION && quality >= 0 && quality <= 100 &&
                       !path.empty();
    if (!valid && errorText)
        *errorText = CJpegWriter::kInvalidInput;
    return valid && errorText;
}

}  // namespace

std::array<std::uint8_t, 3> CJpegWriter::Expand555(std::uint16_t value)
{
    // Spreads 5 bits over 0..255: 2 gives 24 and 30 gives 248. The ends need their own cases: the
    // formula would give 8 for 0, and 256 for 31, which wraps to 0 in a byte.
    static constexpr auto widen = [](unsigned v) -> std::uint8_t {
        return v == 0 ? 0 : v == 1 ? 16 : v == 31 ? 255 : std::uint8_t(8 * v + 8);
    };
    return {widen((value >> 10) & 31), widen((value >> 5) & 31), widen(value & 31)};
}

// Converts the whole picture at once: rows must hold biHeight rows of bytesPerRow bytes. A null
// errorText returns false with nothing written.
bool CJpegWriter::DibToRgbRows(const Dib* dib, int bytesPerRow, JSAMPARRAY rows,
                               std::string* errorText)
{
    if (!errorText)
        return false;
    if (!dib || dib->size() < sizeof(BitmapInfoHeader) || bytesPerRow <= 0) {
        *errorText = kInvalidInput;
        return false;
    }
    BitmapInfoHeader h;
    std::memcpy(&h, dib->data(), sizeof h);
    const int bits = h.biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        *errorText = kInvalidBitCount;
        return false;
    }
    const int width = h.biWidth;
    const int height = h.biHeight;
    // The colour table starts biSize bytes in, with four bytes an entry, and the pixels follow it
    // directly: a 40-byte header and 256 entries would put them at 1064.
    const std::uint8_t* table = dib->data() + h.biSize;
    const std::uint8_t* pixels = table + 4 * quenvale::DibColourTableEntries(bits);
    const std::size_t stride = quenvale::DibRowStride(width, bits);
    // An output row takes three bytes a pixel, and the last stored row must end within the DIB. A
    // negative height, which marks a top-down DIB, is refused here as well.
    if (width <= 0 || height <= 0 || std::size_t(width) * 3 > std::size_t(bytesPerRow) ||
        std::size_t(pixels - dib->data()) + stride * std::size_t(height) > dib->size()) {
        *errorText = kInvalidInput;
        return false;
    }
    for (int i = 0; i < height; ++i) {
        // Rows are stored bottom-up: with height 3, output row 0 comes from stored row 2 and
        // output row 2 from stored row 0.
        const std::uint8_t* src = pixels + stride * std::size_t(height - 1 - i);
        std::uint8_t* out = rows[i];
        auto fromTable = [&](unsigned index) {
            // Entries are stored blue, green, red and a spare byte, so they are read backwards to
            // give RGB.
            const std::uint8_t* entry = table + 4 * index;
            *out++ = entry[2];
            *out++ = entry[1];
            *out++ = entry[0];
        };
        switch (bits) {
        case 1:
            // The leftmost pixel is the byte's top bit: x = 10 reads byte 1 shifted right by 5.
            for (int x = 0; x < width; ++x)
                fromTable((src[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        case 4:
            // High nibble first, like the bit order of 1-bit rows.
            for (int x = 0; x < width; ++x)
                fromTable((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15);
            break;
        case 8:
            for (int x = 0; x < width; ++x)
                fromTable(src[x]);
            break;
        case 16:
            for (int x = 0; x < width; ++x) {
                // The low byte comes first: bytes 00 7C make 0x7C00, which is full red, 255, 0, 0.
                const auto rgb = Expand555(std::uint16_t(src[2 * x] | (src[2 * x + 1] << 8)));
                *out++ = rgb[0];
                *out++ = rgb[1];
                *out++ = rgb[2];
            }
            break;
        default: {
            // 3 or 4 bytes a pixel, both starting blue, green, red; the fourth byte of a 32-bit
            // pixel is passed over.
            const int step = bits / 8;
            for (int x = 0; x < width; ++x, src += step) {
                *out++ = src[2];
                *out++ = src[1];
                *out++ = src[0];
            }
        }
        }
    }
    return true;
}

bool CJpegWriter::WriteJpegFile(const Dib* dib, int quality, const std::string& path,
                                std::string* errorText, bool replaceExisting)
{
    if (!errorText)
        return false;  // no place for the error text: refused, like any invalid input
    // The outcome's text replaces whatever the caller's string held, after a success too.
    const quenvale::Outcome written = WriteDibFile(dib, quality, path, replaceExisting);
    *errorText = written.Text();
    return written.Ok();
}

quenvale::Outcome CJpegWriter::WriteDibFile(const Dib* dib, int quality, const std::string& path,
                                            bool replaceExisting)
{
    const bool hasHeader = dib && dib->size() >= sizeof(BitmapInfoHeader);
    // Without a whole header, h stays null and both sizes go in as 0; ValidArguments then refuses,
    // so h is not dereferenced further down.
    const BitmapInfoHeader* h = hasHeader ? &quenvale::DibHeader(*dib) : nullptr;
    std::string refusal;
    if (!ValidArguments(hasHeader, h ? h->biWidth : 0, h ? h->biHeight : 0, quality, path,
                        &refusal))
        return quenvale::Outcome::Failed(quenvale::OutcomeKind::Refused, refusal);
    // stripRows must be 0 here: the callback ignores first and count and fills every row of the
    // picture, which would run past a shorter strip buffer.
    return Write(h->biWidth, h->biHeight, quality, 0, path, replaceExisting,
                 [dib](JSAMPARRAY rows, int bytesPerRow, int, int, std::string* text) {
                     return DibToRgbRows(dib, bytesPerRow, rows, text);
                 });
}

quenvale::Outcome CJpegWriter::WriteJpegFile(const CBitmap& bitmap, int quality,
                                             const std::string& path, bool replaceExisting,
                                             const quenvale::JpegMarkers* markers,
                                             const Finish& finish)
{
    // A bitmap without pixels has no device-independent form: invalid input.
    std::string refusal;
    if (!ValidArguments(!bitmap.IsEmpty(), bitmap.Width(), bitmap.Height(), quality, path,
                        &refusal))
        return quenvale::Outcome::Failed(quenvale::OutcomeKind::Refused, refusal);
    const int width = bitmap.Width();
    // Bounds the sample buffer whatever the height: a picture 6000 pixels wide needs 16 * 18000 =
    // 288000 bytes.
    constexpr int kStripRows = 16;
    return Write(width, bitmap.Height(), quality, kStripRows, path, replaceExisting,
                 [&bitmap, width](JSAMPARRAY rows, int, int first, int count, std::string*) {
                     // The grid is top-down with no padding between rows, so src runs on from one
                     // row to the next without being set again. At width 100, the strip starting
                     // at row 16 begins at byte 4800.
                     const std::uint8_t* src = bitmap.Bits() + std::size_t(first) * width * 3;
                     for (int y = 0; y < count; ++y) {
                         std::uint8_t* out = rows[y];
                         for (int x = 0; x < width; ++x, src += 3, out += 3) {
                             out[0] = src[2];
                             out[1] = src[1];
                             out[2] = src[0];
                         }
                     }
                     return true;
                 },
                 markers, finish);
}
