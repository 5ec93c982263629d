#include "photo/picture_loading.h"

#include "photo/bitmap.h"
#include "photo/jpeg_errors.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace quenvale {
namespace {

// Adobe writes CMYK inverted; the product of the inverted ink and inverted
// black is the screen colour.
void CmykRowToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c; m = 255 - m; y = 255 - y; k = 255 - k;
        }
        bgr[0] = std::uint8_t((y * k + 127) / 255);
        bgr[1] = std::uint8_t((m * k + 127) / 255);
        bgr[2] = std::uint8_t((c * k + 127) / 255);
    }
}

struct Decompressor {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager errors;
    Decompressor()
    {
        cinfo.err = errors.Install();
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

bool IsColourSpace(J_COLOR_SPACE space)
{
    return space == JCS_GRAYSCALE || space == JCS_YCbCr || space == JCS_RGB;
}

// The bytes of the coefficient buffer libjpeg keeps for the whole picture (2 a
// coefficient) when the file has more than one scan: always for a progressive
// file, and for a sequential one whose first scan leaves out a component.
std::uint64_t WholePictureCoefficientBytes(const jpeg_decompress_struct& cinfo)
{
    if (!cinfo.progressive_mode && cinfo.comps_in_scan >= cinfo.num_components)
        return 0;
    std::uint64_t coefficients = 0;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        // libjpeg pads each component to whole MCUs: a block more per side at most.
        const std::uint64_t across = (std::uint64_t(cinfo.image_width) * comp.h_samp_factor
                                      + 8 * cinfo.max_h_samp_factor - 1)
                                         / (8 * cinfo.max_h_samp_factor)
                                     + comp.h_samp_factor;
        const std::uint64_t down = (std::uint64_t(cinfo.image_height) * comp.v_samp_factor
                                    + 8 * cinfo.max_v_samp_factor - 1)
                                       / (8 * cinfo.max_v_samp_factor)
                                   + comp.v_samp_factor;
        coefficients += across * down * 64;
    }
    return coefficients * 2;
}

// Opening a picture for cleaning decodes the original while nothing else of
// it is held, then holds two grids, and an operation adds a byte a pixel.
// The second decode of a workbench (its working half) runs beside the first grid.
std::uint64_t MemoryNeed(const jpeg_decompress_struct& cinfo, std::size_t fileSize)
{
    const std::uint64_t pixels = std::uint64_t(cinfo.image_width) * cinfo.image_height;
    const std::uint64_t decoding = fileSize + WholePictureCoefficientBytes(cinfo) + 6 * pixels;
    return std::max(decoding, 7 * pixels);
}

// Whether libjpeg, holding every coefficient of a progressive file, needs more
// than half the memory of the full-size picture.
bool DecodeIsHeavy(const jpeg_decompress_struct& cinfo)
{
    if (!cinfo.progressive_mode)
        return false;
    const std::uint64_t fullSize = std::uint64_t(cinfo.image_width) * cinfo.image_height * 3;
    return WholePictureCoefficientBytes(cinfo) > fullSize / 2;
}

bool WithinLimits(const PictureHeader& header)
{
    return header.width > 0 && header.height > 0
           && std::uint64_t(header.width) * std::uint64_t(header.height) <= kMaxPicturePixels
           && header.memoryNeed <= kMaxPictureMemory;
}

// May longjmp: the caller holds the recovery point.
void ReadHeader(jpeg_decompress_struct& cinfo, const std::uint8_t* data, std::size_t size,
                PictureHeader& header)
{
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    header.width = int(cinfo.image_width);
    header.height = int(cinfo.image_height);
    header.progressive = cinfo.progressive_mode;
    header.colour = IsColourSpace(cinfo.jpeg_color_space);
    header.heavy = DecodeIsHeavy(cinfo);
    header.memoryNeed = MemoryNeed(cinfo, size);
    // Should libjpeg ever need more for its own buffers than was reckoned
    // here, it stops with an error instead of allocating it.
    cinfo.mem->max_memory_to_use = long(kMaxPictureMemory);
}

bool ReadHeaderInto(Decompressor& d, const std::uint8_t* data, std::size_t size,
                    PictureHeader& header)
{
    if (setjmp(d.errors.recovery))
        return false;
    ReadHeader(d.cinfo, data, size, header);
    return true;
}

// The natural (row-major) position of each coefficient in zigzag order.
constexpr int kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// True once every coefficient that the reduced inverse transforms read is
// known to its last bit. A component transformed at size s (1 at an eighth
// of the size; 2 for the subsampled colour planes there) reads only the
// s x s lowest frequencies of each block.
// With anyPrecision, a coefficient counts once its first scan is in, before
// the scans that refine its low bits.
bool NeededCoefficientsComplete(const jpeg_decompress_struct& cinfo, bool anyPrecision)
{
    for (int c = 0; c < cinfo.num_components; ++c) {
        const int size = cinfo.comp_info[c].DCT_scaled_size;
        for (int k = 0; k < 64; ++k) {
            const int row = kNaturalOrder[k] / 8;
            const int column = kNaturalOrder[k] % 8;
            if (row >= size || column >= size)
                continue;
            const int bits = cinfo.coef_bits[c][k];  // -1: not seen yet; 0: complete
            if (anyPrecision ? bits < 0 : bits != 0)
                return false;
        }
    }
    return true;
}

// A progressive file sends the low frequencies first: takes in its scans
// until the ones the chosen scale reads are complete, then starts the output.
void StartWithNeededScans(jpeg_decompress_struct& cinfo, bool anyPrecision)
{
    cinfo.do_block_smoothing = FALSE;
    cinfo.buffered_image = TRUE;
    jpeg_start_decompress(&cinfo);
    for (;;) {
        const int status = jpeg_consume_input(&cinfo);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED)
            break;
        if (status == JPEG_SCAN_COMPLETED && NeededCoefficientsComplete(cinfo, anyPrecision))
            break;
    }
    jpeg_start_output(&cinfo, cinfo.input_scan_number);
}

// Everything that may longjmp lives here, with no object that needs a destructor
// created after the recovery point.
bool DecodeInto(Decompressor& d, const std::uint8_t* data, std::size_t size,
                DecodeOptions options, GridBuffer& grid,
                std::vector<std::uint8_t>& cmykRow, int& width, int& height, DecodedInfo& info)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.errors.recovery))
        return false;
    PictureHeader header;
    ReadHeader(cinfo, data, size, header);
    info.width = header.width;
    info.height = header.height;
    if (!WithinLimits(header))
        return false;

    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    if (options.scaleDenominator > 1) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = unsigned(options.scaleDenominator);
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
    }
    if ((options.neededScansOnly || options.firstLook) && options.scaleDenominator > 1
        && header.progressive && header.colour)
        StartWithNeededScans(cinfo, options.firstLook);
    else
        jpeg_start_decompress(&cinfo);
    width = int(cinfo.output_width);
    height = int(cinfo.output_height);
    grid = AllocateGrid(std::size_t(width) * height * 3);
    const std::size_t stride = std::size_t(width) * 3;
    if (cmyk) {
        cmykRow.resize(std::size_t(width) * 4);
        const bool inverted = cinfo.saw_Adobe_marker;
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = cmykRow.data();
            const JDIMENSION y = cinfo.output_scanline;
            if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
                break;
            CmykRowToBgr(cmykRow.data(), grid.get() + stride * y, width, inverted);
        }
    } else {
        JSAMPROW rows[16];
        while (cinfo.output_scanline < cinfo.output_height) {
            const JDIMENSION y = cinfo.output_scanline;
            const int batch = int(std::min<JDIMENSION>(16, cinfo.output_height - y));
            for (int i = 0; i < batch; ++i)
                rows[i] = grid.get() + stride * (y + JDIMENSION(i));
            if (jpeg_read_scanlines(&cinfo, rows, JDIMENSION(batch)) == 0)
                break;
        }
    }
    // A truncated file leaves libjpeg's grey fill below the damage; the rest
    // of the picture is kept, as other viewers show it, and the caller is told.
    if (d.errors.dataLostAtRow >= 0) {
        const int rowsPerIMCURow = cinfo.max_v_samp_factor * cinfo.min_DCT_scaled_size;
        const int row = d.errors.dataLostInScan > 1 ? 0 : d.errors.dataLostAtRow * rowsPerIMCURow;
        if (row < height)
            info.missingFromRow = row;
    }
    jpeg_abort_decompress(&cinfo);
    return true;
}

}  // namespace

DecodeStatus ReadPictureFile(const std::string& path, PictureFileBytes& bytes,
                             DecodedInfo& info)
{
    // Without O_NONBLOCK opening a fifo waits for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return DecodeStatus::CannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return DecodeStatus::CannotOpen;
    }
    info.fileOpened = true;
    info.fileSize = std::uint64_t(st.st_size);
    if (st.st_size == 0) {
        ::close(fd);
        return DecodeStatus::EmptyFile;
    }
    // No picture that can be opened comes in a file this large.
    if (std::uint64_t(st.st_size) > kMaxPictureMemory) {
        ::close(fd);
        return DecodeStatus::NotAPicture;
    }
    const std::size_t wanted = std::size_t(st.st_size);
    bytes.data.reset(new (std::nothrow) std::uint8_t[wanted]);
    if (!bytes.data) {
        ::close(fd);
        return DecodeStatus::EmptyFile;  // no memory to hold it: quiet, like an empty file
    }
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::read(fd, bytes.data.get() + done, wanted - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(fd);
    // A file that shrank while it was read is decoded from what arrived.
    bytes.size = done;
    return done == 0 ? DecodeStatus::NotAPicture : DecodeStatus::Ok;
}

DecodeStatus ReadPictureHeader(const std::uint8_t* data, std::size_t size, PictureHeader& header)
{
    if (size == 0)
        return DecodeStatus::NotAPicture;
    Decompressor decompressor;
    if (!ReadHeaderInto(decompressor, data, size, header) || !WithinLimits(header))
        return DecodeStatus::NotAPicture;
    return DecodeStatus::Ok;
}

DecodeStatus DecodePictureMemory(const std::uint8_t* data, std::size_t size, CBitmap& target,
                                 DecodedInfo* info, DecodeOptions options)
{
    DecodedInfo local;
    DecodedInfo& out = info ? *info : local;
    if (size == 0)
        return DecodeStatus::EmptyFile;
    Decompressor decompressor;
    GridBuffer grid;
    std::vector<std::uint8_t> cmykRow;
    int width = 0, height = 0;
    if (!DecodeInto(decompressor, data, size, options, grid, cmykRow, width, height, out))
        return DecodeStatus::NotAPicture;
    if (!grid || width <= 0 || height <= 0)
        return DecodeStatus::NotAPicture;
    target.Attach(width, height, std::move(grid));
    return DecodeStatus::Ok;
}

DecodeStatus DecodePictureFile(const std::string& path, CBitmap& target, DecodedInfo* info,
                               DecodeOptions options)
{
    DecodedInfo local;
    DecodedInfo& out = info ? *info : local;
    PictureFileBytes bytes;
    const DecodeStatus status = ReadPictureFile(path, bytes, out);
    if (status != DecodeStatus::Ok)
        return status;
    return DecodePictureMemory(bytes.data.get(), bytes.size, target, &out, options);
}

}  // namespace quenvale
