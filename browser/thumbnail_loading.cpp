#include "browser/thumbnail_loading.h"

#include "browser/progressive_dc.h"
#include "photo/jpeg_errors.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

namespace quenvale {
namespace {

struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
};

// One read of the whole file. Fills the file fields of result as soon as the
// file is open; returns the status to fail with, or Ok.
DecodeStatus ReadFileBytes(const std::string& path, FileBytes& bytes, ThumbnailResult& result)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return DecodeStatus::CannotOpen;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return DecodeStatus::CannotOpen;
    }
    result.fileOpened = true;
    result.fileSize = std::uint64_t(st.st_size);
    if (st.st_size == 0) {
        ::close(fd);
        return DecodeStatus::EmptyFile;
    }
    bytes.data.reset(new (std::nothrow) std::uint8_t[std::size_t(st.st_size)]);
    if (!bytes.data) {
        ::close(fd);
        return DecodeStatus::EmptyFile;  // no memory to hold it: quiet, like an empty file
    }
    const std::size_t wanted = std::size_t(st.st_size);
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
    bytes.size = done;
    return done == 0 ? DecodeStatus::NotAPicture : DecodeStatus::Ok;
}

struct HeaderInfo {
    int width = 0;
    int height = 0;
    bool heavy = false;  // the decode keeps more than half a full-size picture
    bool progressive = false;
    bool colour = false;  // one or three components in grey or YCbCr, no CMYK
};

struct HeaderReader {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager errors;
    HeaderReader()
    {
        cinfo.err = errors.Install();
        jpeg_create_decompress(&cinfo);
    }
    ~HeaderReader() { jpeg_destroy_decompress(&cinfo); }
};

bool ReadHeaderInto(HeaderReader& reader, const FileBytes& bytes, HeaderInfo& info)
{
    jpeg_decompress_struct& cinfo = reader.cinfo;
    if (setjmp(reader.errors.recovery))
        return false;
    jpeg_mem_src(&cinfo, bytes.data.get(), static_cast<unsigned long>(bytes.size));
    jpeg_read_header(&cinfo, TRUE);
    info.width = int(cinfo.image_width);
    info.height = int(cinfo.image_height);
    info.progressive = cinfo.progressive_mode;
    info.colour = cinfo.jpeg_color_space == JCS_GRAYSCALE || cinfo.jpeg_color_space == JCS_YCbCr
                  || cinfo.jpeg_color_space == JCS_RGB;
    if (cinfo.progressive_mode) {
        // libjpeg holds the whole picture's coefficients: 2 bytes a sample.
        std::uint64_t coefficients = 0;
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& comp = cinfo.comp_info[c];
            const std::uint64_t across = (std::uint64_t(cinfo.image_width) * comp.h_samp_factor
                                          + 8 * cinfo.max_h_samp_factor - 1)
                                         / (8 * cinfo.max_h_samp_factor);
            const std::uint64_t down = (std::uint64_t(cinfo.image_height) * comp.v_samp_factor
                                        + 8 * cinfo.max_v_samp_factor - 1)
                                       / (8 * cinfo.max_v_samp_factor);
            coefficients += across * down * 64;
        }
        const std::uint64_t fullSize = std::uint64_t(info.width) * info.height * 3;
        info.heavy = coefficients * 2 > fullSize / 2;
    }
    return info.width > 0 && info.height > 0;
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
bool NeededCoefficientsComplete(const jpeg_decompress_struct& cinfo)
{
    for (int c = 0; c < cinfo.num_components; ++c) {
        const int size = cinfo.comp_info[c].DCT_scaled_size;
        for (int k = 0; k < 64; ++k) {
            const int row = kNaturalOrder[k] / 8;
            const int column = kNaturalOrder[k] % 8;
            if (row < size && column < size && cinfo.coef_bits[c][k] != 0)
                return false;
        }
    }
    return true;
}

// A progressive file sends the low frequencies first. At a reduced size the
// scans that follow those frequencies cannot change a single output pixel,
// so they are not decoded. Block smoothing (a guess at missing coefficients)
// stays off, so the pixels equal those of a full decode at the same scale.
bool DecodeNeededScansInto(HeaderReader& d, const FileBytes& bytes, int denominator,
                           GridBuffer& grid, int& width, int& height)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.errors.recovery))
        return false;
    jpeg_mem_src(&cinfo, bytes.data.get(), static_cast<unsigned long>(bytes.size));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(denominator);
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    cinfo.buffered_image = TRUE;
    jpeg_start_decompress(&cinfo);
    for (;;) {
        const int status = jpeg_consume_input(&cinfo);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED)
            break;
        if (status == JPEG_SCAN_COMPLETED && NeededCoefficientsComplete(cinfo))
            break;
    }
    jpeg_start_output(&cinfo, cinfo.input_scan_number);
    width = int(cinfo.output_width);
    height = int(cinfo.output_height);
    grid = AllocateGrid(std::size_t(width) * height * 3);
    const std::size_t stride = std::size_t(width) * 3;
    JSAMPROW rows[16];
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION y = cinfo.output_scanline;
        const int batch = int(std::min<JDIMENSION>(16, cinfo.output_height - y));
        for (int i = 0; i < batch; ++i)
            rows[i] = grid.get() + stride * (y + JDIMENSION(i));
        if (jpeg_read_scanlines(&cinfo, rows, JDIMENSION(batch)) == 0)
            break;
    }
    jpeg_abort_decompress(&cinfo);
    return true;
}

DecodeStatus DecodeProgressiveReduced(const FileBytes& bytes, int denominator, CBitmap& target)
{
    HeaderReader reader;
    GridBuffer grid;
    int width = 0, height = 0;
    if (!DecodeNeededScansInto(reader, bytes, denominator, grid, width, height) || !grid
        || width <= 0 || height <= 0)
        return DecodeStatus::NotAPicture;
    target.Attach(width, height, std::move(grid));
    return DecodeStatus::Ok;
}

// A progressive picture's coefficient planes (up to 30 MB each at 15
// megapixels) are asked for and zeroed for every picture. Fresh pages from
// the system cost more than the decoding itself, so the planes are taken from
// one shared heap and reused from picture to picture (the gate lets one such
// decode run at a time); the loader hands the memory back when it is done.
void KeepDecodeBuffersWarm()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_ARENA_MAX, 1);
        ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    });
}

class GateGuard {
public:
    GateGuard(DecodeGate* gate, bool heavy) : m_gate(gate), m_heavy(heavy)
    {
        if (m_gate)
            m_gate->Enter(m_heavy);
    }
    ~GateGuard()
    {
        if (m_gate)
            m_gate->Leave(m_heavy);
    }
    GateGuard(const GateGuard&) = delete;
    GateGuard& operator=(const GateGuard&) = delete;

private:
    DecodeGate* m_gate;
    bool m_heavy;
};

}  // namespace

ThumbnailSize FitThumbnail(int width, int height, int box)
{
    if (width <= 0 || height <= 0)
        return {};
    const double ratio = double(height) / double(width);
    ThumbnailSize size;
    if (width > height) {
        size.width = box;
        size.height = int(box * ratio);
    } else {
        size.width = int(box / ratio);
        size.height = box;
    }
    // A long strip would otherwise get a side of 0 and show nothing at all.
    size.width = std::max(size.width, 1);
    size.height = std::max(size.height, 1);
    return size;
}

int ChooseScaleDenominator(int width, int height, ThumbnailSize thumb)
{
    for (int denominator : {8, 4, 2}) {
        const int scaledWidth = (width + denominator - 1) / denominator;
        const int scaledHeight = (height + denominator - 1) / denominator;
        if (scaledWidth >= thumb.width && scaledHeight >= thumb.height)
            return denominator;
    }
    return 1;
}

void ScaleNearest(const CBitmap& source, int width, int height, CBitmap& target)
{
    target.Create(width, height);
    if (width <= 0 || height <= 0 || source.IsEmpty())
        return;
    const int sourceWidth = source.Width();
    const int sourceHeight = source.Height();
    std::vector<int> columns(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[std::size_t(x)] = int((std::int64_t(2 * x + 1) * sourceWidth) / (2 * width));
    const std::uint8_t* in = source.Bits();
    std::uint8_t* out = target.Bits();
    for (int y = 0; y < height; ++y) {
        const int sy = int((std::int64_t(2 * y + 1) * sourceHeight) / (2 * height));
        const std::uint8_t* row = in + std::size_t(sy) * sourceWidth * 3;
        std::uint8_t* dest = out + std::size_t(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* pixel = row + std::size_t(columns[std::size_t(x)]) * 3;
            dest[0] = pixel[0];
            dest[1] = pixel[1];
            dest[2] = pixel[2];
            dest += 3;
        }
    }
}

bool FailureShowsMessage(DecodeStatus status)
{
    return status == DecodeStatus::CannotOpen || status == DecodeStatus::NotAPicture;
}

void DecodeGate::Enter(bool heavy)
{
    std::unique_lock lock(m_mutex);
    if (heavy)
        m_changed.wait(lock, [this] { return m_nRunning == 0; });
    else
        m_changed.wait(lock, [this] { return !m_bHeavyRunning; });
    ++m_nRunning;
    if (heavy)
        m_bHeavyRunning = true;
}

void DecodeGate::Leave(bool heavy)
{
    {
        std::lock_guard lock(m_mutex);
        --m_nRunning;
        if (heavy)
            m_bHeavyRunning = false;
    }
    m_changed.notify_all();
}

ThumbnailResult LoadThumbnail(const std::string& path, int box, DecodeGate* gate)
{
    ThumbnailResult result;
    FileBytes bytes;
    result.status = ReadFileBytes(path, bytes, result);
    if (result.status != DecodeStatus::Ok)
        return result;

    HeaderInfo header;
    {
        HeaderReader reader;
        if (!ReadHeaderInto(reader, bytes, header)) {
            result.status = DecodeStatus::NotAPicture;
            return result;
        }
    }
    if (std::uint64_t(header.width) * std::uint64_t(header.height) > kMaxPicturePixels) {
        result.status = DecodeStatus::NotAPicture;  // a damaged or hostile header
        return result;
    }
    const ThumbnailSize thumb = FitThumbnail(header.width, header.height, box);
    DecodeOptions options;
    options.scaleDenominator = ChooseScaleDenominator(header.width, header.height, thumb);

    CBitmap decoded;
    DecodedInfo info;
    // At an eighth a progressive file needs its DC scans only; anything that
    // decoder does not take goes to libjpeg.
    if (header.progressive && options.scaleDenominator == 8
        && DecodeProgressiveEighth(bytes.data.get(), bytes.size, decoded)) {
        bytes.data.reset();
        result.status = DecodeStatus::Ok;
    } else {
        GateGuard guard(gate, header.heavy);
        if (header.progressive && header.colour && options.scaleDenominator > 1)
            result.status = DecodeProgressiveReduced(bytes, options.scaleDenominator, decoded);
        else
            result.status =
                DecodePictureMemory(bytes.data.get(), bytes.size, decoded, &info, options);
        bytes.data.reset();
    }
    if (result.status != DecodeStatus::Ok)
        return result;
    result.width = header.width;
    result.height = header.height;
    ScaleNearest(decoded, thumb.width, thumb.height, result.thumbnail);
    return result;
}

ThumbnailLoader::ThumbnailLoader(std::vector<std::string> paths, int box, int threadCount)
    : m_paths(std::move(paths)), m_nBox(box), m_results(m_paths.size())
{
    KeepDecodeBuffersWarm();
    const int count = std::clamp(threadCount, 1, std::max(1, int(m_paths.size())));
    for (int i = 0; i < count && !m_paths.empty(); ++i)
        m_workers.emplace_back([this] { Work(); });
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    for (std::thread& worker : m_workers)
        worker.join();
    // Only the thumbnails stay: the reused decode memory goes back to the system.
    ::malloc_trim(0);
}

void ThumbnailLoader::Work()
{
    for (;;) {
        std::size_t index;
        {
            std::lock_guard lock(m_mutex);
            if (m_bStop || m_nNext >= m_paths.size())
                return;
            index = m_nNext++;
        }
        ThumbnailResult result = LoadThumbnail(m_paths[index], m_nBox, &m_gate);
        {
            std::lock_guard lock(m_mutex);
            m_results[index] = std::move(result);
        }
        m_ready.notify_all();
    }
}

bool ThumbnailLoader::WaitFor(std::size_t index, ThumbnailResult& result,
                              std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (index >= m_results.size())
        return false;
    if (!m_ready.wait_for(lock, timeout, [&] { return m_results[index].has_value(); }))
        return false;
    result = std::move(*m_results[index]);
    m_results[index].reset();
    return true;
}

}  // namespace quenvale
