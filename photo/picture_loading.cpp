#include "photo/picture_loading.h"

#include "photo/bitmap.h"
#include "photo/jpeg_errors.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quenvale {
namespace {

// Reads a whole regular file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, DecodedInfo& info)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    info.fileOpened = true;
    info.fileSize = std::uint64_t(st.st_size);
    bytes.resize(std::size_t(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(fd);
    // A file that shrank while it was read is decoded from what arrived.
    bytes.resize(done);
    return true;
}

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

// Everything that may longjmp lives here, with no object that needs a destructor
// created after the recovery point.
bool DecodeInto(Decompressor& d, const std::uint8_t* data, std::size_t size,
                DecodeOptions options, GridBuffer& grid,
                std::vector<std::uint8_t>& cmykRow, int& width, int& height, DecodedInfo& info)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.errors.recovery))
        return false;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    info.width = int(cinfo.image_width);
    info.height = int(cinfo.image_height);
    if (std::uint64_t(cinfo.image_width) * cinfo.image_height > kMaxPicturePixels)
        return false;

    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    if (options.scaleDenominator > 1) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = unsigned(options.scaleDenominator);
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
    }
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
    // of the picture is kept, as other viewers show it.
    jpeg_abort_decompress(&cinfo);
    return true;
}

}  // namespace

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
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, out))
        return DecodeStatus::CannotOpen;
    return DecodePictureMemory(bytes.data(), bytes.size(), target, &out, options);
}

}  // namespace quenvale
