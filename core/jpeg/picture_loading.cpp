#include "core/jpeg/picture_loading.h"
#include "core/jpeg/jpeg_zigzag.h"

#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_errors.h"
#include "core/jpeg/jpeg_memory.h"
#include "core/jpeg/jpeg_segments.h"
#include "core/jpeg/scan_limit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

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

bool IsColourSpace(J_COLOR_SPACE space)
{
    return space == JCS_GRAYSCALE || space == JCS_YCbCr || space == JCS_RGB;
}

// What the frame header tells of a picture's size and coding: enough to
// reckon its memory and the least data it can come in. Filled from libjpeg's
// header, or earlier from the file's first bytes alone.
struct FrameFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int components = 0;
    int h[4] = {1, 1, 1, 1};
    int v[4] = {1, 1, 1, 1};
    int maxH = 1;
    int maxV = 1;
    bool progressive = false;
    bool arithmetic = false;
    // A sequential file whose first scan leaves out a component: libjpeg then
    // keeps every coefficient as for a progressive one.
    bool multiScan = false;
};

FrameFacts FactsOf(const jpeg_decompress_struct& cinfo)
{
    FrameFacts facts;
    facts.width = cinfo.image_width;
    facts.height = cinfo.image_height;
    facts.components = std::min(cinfo.num_components, 4);
    for (int c = 0; c < facts.components; ++c) {
        facts.h[c] = cinfo.comp_info[c].h_samp_factor;
        facts.v[c] = cinfo.comp_info[c].v_samp_factor;
    }
    facts.maxH = cinfo.max_h_samp_factor;
    facts.maxV = cinfo.max_v_samp_factor;
    facts.progressive = cinfo.progressive_mode;
    facts.arithmetic = cinfo.arith_code;
    facts.multiScan = cinfo.comps_in_scan < cinfo.num_components;
    return facts;
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The 8 x 8 blocks holding picture samples, all components together.
std::uint64_t SampleBlocks(const FrameFacts& f)
{
    std::uint64_t blocks = 0;
    for (int c = 0; c < f.components; ++c)
        blocks += CeilDiv(CeilDiv(std::uint64_t(f.width) * f.h[c], f.maxH), 8)
                  * CeilDiv(CeilDiv(std::uint64_t(f.height) * f.v[c], f.maxV), 8);
    return blocks;
}

// The bytes of the coefficient buffer libjpeg keeps for the whole picture (2 a
// coefficient) when the file has more than one scan: always for a progressive
// file, and for a sequential one whose first scan leaves out a component.
std::uint64_t WholePictureCoefficientBytes(const FrameFacts& f)
{
    if (!f.progressive && !f.multiScan)
        return 0;
    std::uint64_t coefficients = 0;
    for (int c = 0; c < f.components; ++c) {
        // libjpeg pads each component to whole MCUs: a block more per side at most.
        const std::uint64_t across =
            CeilDiv(std::uint64_t(f.width) * f.h[c], 8 * std::uint64_t(f.maxH)) + f.h[c];
        const std::uint64_t down =
            CeilDiv(std::uint64_t(f.height) * f.v[c], 8 * std::uint64_t(f.maxV)) + f.v[c];
        coefficients += across * down * 64;
    }
    return coefficients * 2;
}

// Opening a picture for cleaning decodes the original while nothing else of
// it is held, then holds two grids, and an operation adds a byte a pixel.
// The second decode of a workbench (its working half) runs beside the first
// grid. A picture cleaned once holds one grid and its operation's map.
std::uint64_t MemoryNeed(const FrameFacts& f, std::uint64_t fileSize, bool singleGrid)
{
    const std::uint64_t pixels = std::uint64_t(f.width) * f.height;
    const std::uint64_t grids = singleGrid ? 3 : 6;
    const std::uint64_t decoding = fileSize + WholePictureCoefficientBytes(f) + grids * pixels;
    return std::max(decoding, (grids + 1) * pixels);
}

// Whether libjpeg, holding every coefficient of a progressive file, needs more
// than half the memory of the full-size picture.
bool DecodeIsHeavy(const FrameFacts& f)
{
    if (!f.progressive)
        return false;
    const std::uint64_t fullSize = std::uint64_t(f.width) * f.height * 3;
    return WholePictureCoefficientBytes(f) > fullSize / 2;
}

// The loader's verdict on a frame before any pixel is decoded.
DecodeStatus ScreenFrame(const FrameFacts& f, std::uint64_t fileSize, std::uint64_t memoryNeed)
{
    const std::uint64_t pixels = std::uint64_t(f.width) * f.height;
    if (pixels == 0 || pixels > kMaxPicturePixels)
        return DecodeStatus::NotAPicture;
    if (fileSize < MinimumCompressedSize(SampleBlocks(f), f.arithmetic))
        return DecodeStatus::NotAPicture;
    if (memoryNeed > PictureMemoryBound())
        return DecodeStatus::TooLarge;
    return DecodeStatus::Ok;
}

// May longjmp: the caller holds the recovery point. Gives the verdict on the
// header; the header fields are set whatever it is.
DecodeStatus ReadHeader(jpeg_decompress_struct& cinfo, const std::uint8_t* data,
                        std::size_t size, bool singleGrid, PictureHeader& header)
{
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    const FrameFacts facts = FactsOf(cinfo);
    header.width = int(cinfo.image_width);
    header.height = int(cinfo.image_height);
    header.progressive = cinfo.progressive_mode;
    header.colour = IsColourSpace(cinfo.jpeg_color_space);
    header.heavy = DecodeIsHeavy(facts);
    header.memoryNeed = MemoryNeed(facts, size, singleGrid);
    // Should libjpeg ever need more for its own buffers than was reckoned
    // here, it stops with an error instead of allocating it.
    cinfo.mem->max_memory_to_use = long(PictureMemoryBound());
    return ScreenFrame(facts, size, header.memoryNeed);
}

DecodeStatus ReadHeaderInto(Decompressor& d, const std::uint8_t* data, std::size_t size,
                            PictureHeader& header)
{
    if (setjmp(d.errors.recovery))
        return DecodeStatus::NotAPicture;
    return ReadHeader(d.cinfo, data, size, false, header);
}

// Finds the frame header among the file's first segments, reading only the
// few bytes of each marker and of the frame; every segment before it is
// stepped over by its length. False when the file is not laid out plainly
// enough for that (libjpeg then reads it whole and decides).
bool PeekFrame(int fd, std::uint64_t fileSize, FrameFacts& f)
{
    std::uint8_t b[4];
    if (::pread(fd, b, 2, 0) != 2 || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    std::uint64_t pos = 2;
    for (int segments = 0; segments < 4096; ++segments) {
        // A marker, its length, and a few fill bytes before it at most.
        std::uint8_t head[16];
        const ssize_t got = pos < fileSize ? ::pread(fd, head, sizeof head, off_t(pos)) : 0;
        JpegSegment segment;
        if (got <= 0 || ReadSegmentAt(head, std::size_t(got), 0, segment) != SegmentStep::Segment)
            return false;
        const int marker = segment.code;
        if (marker == kSosMarker || marker == kEoiMarker || marker == kSoiMarker)
            return false;  // a scan or the end before any frame
        if (!IsFrameMarker(marker)) {
            pos += segment.end;
            continue;
        }
        const std::uint32_t length = std::uint32_t(segment.payloadSize + 2);
        pos += segment.start;
        std::uint8_t sof[6 + 3 * 4];
        const std::uint32_t want = std::min<std::uint32_t>(length - 2, sizeof sof);
        if (want < 6 || ::pread(fd, sof, want, off_t(pos + 4)) != ssize_t(want))
            return false;
        f.height = (std::uint32_t(sof[1]) << 8) | sof[2];
        f.width = (std::uint32_t(sof[3]) << 8) | sof[4];
        f.components = sof[5];
        if (f.components < 1 || f.components > 4 || want < 6u + 3u * f.components)
            return false;
        for (int c = 0; c < f.components; ++c) {
            f.h[c] = sof[6 + 3 * c + 1] >> 4;
            f.v[c] = sof[6 + 3 * c + 1] & 15;
            if (f.h[c] < 1 || f.h[c] > 4 || f.v[c] < 1 || f.v[c] > 4)
                return false;
            f.maxH = std::max(f.maxH, f.h[c]);
            f.maxV = std::max(f.maxV, f.v[c]);
        }
        f.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        f.arithmetic = marker >= 0xC9;
        return true;
    }
    return false;
}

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
        CheckScans(cinfo);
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
DecodeStatus DecodeInto(Decompressor& d, ScanLimit& limit, const std::uint8_t* data,
                        std::size_t size, DecodeOptions options, GridBuffer& grid,
                        std::vector<std::uint8_t>& cmykRow, int& width, int& height,
                        DecodedInfo& info)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.errors.recovery))
        return DecodeStatus::NotAPicture;
    PictureHeader header;
    const DecodeStatus verdict = ReadHeader(cinfo, data, size, options.singleGrid, header);
    info.width = header.width;
    info.height = header.height;
    info.memoryNeed = header.memoryNeed;
    if (verdict != DecodeStatus::Ok)
        return verdict;
    LimitScans(cinfo, limit);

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
    if (!grid)
        return DecodeStatus::TooLarge;  // the machine has less free than it has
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
    return DecodeStatus::Ok;
}

// A file read into memory in chunks, never past a limit that grows as the
// file's structure is learnt.
class BoundedRead {
public:
    BoundedRead(int fd, std::uint64_t fileSize, PictureFileBytes& bytes)
        : m_fd(fd), m_fileSize(fileSize), m_bytes(bytes)
    {
    }

    void SetLimit(std::uint64_t limit) { m_limit = std::min(limit, m_fileSize); }

    // True once the first n bytes are in; false when the file or the limit
    // ends first (what could be read is in all the same).
    bool Need(std::uint64_t n)
    {
        while (m_bytes.size < n) {
            if (m_bytes.size >= m_limit || m_ended)
                return false;
            Fill();
        }
        return true;
    }

    // Reads the next chunk (or up to the limit).
    void Fill()
    {
        constexpr std::uint64_t kChunk = std::uint64_t(1) << 20;
        const std::uint64_t want = std::min(kChunk, m_limit - m_bytes.size);
        if (want == 0 || m_ended)
            return;
        Reserve(m_bytes.size + want);
        for (;;) {
            const ssize_t n = ::read(m_fd, m_bytes.data.get() + m_bytes.size, std::size_t(want));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                m_ended = true;  // a file that shrank is decoded from what arrived
            else
                m_bytes.size += std::size_t(n);
            return;
        }
    }

    std::uint64_t Limit() const { return m_limit; }
    bool Ended() const { return m_ended || m_bytes.size >= m_fileSize; }
    const std::uint8_t* Data() const { return m_bytes.data.get(); }
    std::size_t Size() const { return m_bytes.size; }

    // Holds room for the whole limit at once, so a large picture is copied
    // at most once more while it is read.
    void ReserveLimit() { Reserve(m_limit); }

private:
    void Reserve(std::uint64_t n)
    {
        if (n <= m_capacity)
            return;
        const std::uint64_t grown = std::min<std::uint64_t>(m_limit, std::max(n, 2 * m_capacity));
        std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[std::size_t(grown)]);
        if (m_bytes.size)
            std::memcpy(larger.get(), m_bytes.data.get(), m_bytes.size);
        m_bytes.data = std::move(larger);
        m_capacity = grown;
    }

    int m_fd;
    std::uint64_t m_fileSize;
    PictureFileBytes& m_bytes;
    std::uint64_t m_limit = 0;
    std::uint64_t m_capacity = 0;
    bool m_ended = false;
};

// The blocks of a frame from its SOF payload; 0 when it makes no sense.
std::uint64_t FrameBlocks(const std::uint8_t* p, std::size_t n)
{
    if (n < 6)
        return 0;
    FrameFacts f;
    f.height = (std::uint32_t(p[1]) << 8) | p[2];
    f.width = (std::uint32_t(p[3]) << 8) | p[4];
    f.components = p[5];
    if (f.components < 1 || f.components > 4 || n < 6u + 3u * std::size_t(f.components))
        return 0;
    for (int c = 0; c < f.components; ++c) {
        f.h[c] = std::clamp(p[6 + 3 * c + 1] >> 4, 1, 4);
        f.v[c] = std::clamp(p[6 + 3 * c + 1] & 15, 1, 4);
        f.maxH = std::max(f.maxH, f.h[c]);
        f.maxV = std::max(f.maxV, f.v[c]);
    }
    // A frame of no lines (its height follows in a DNL marker) is given the
    // largest height a frame can name.
    if (f.height == 0)
        f.height = 65535;
    return SampleBlocks(f);
}

// Follows the file's segments as they arrive: the metadata before the frame
// within their limits, then the scans, stepping over entropy-coded data by
// looking for its next marker, up to the end-of-image marker or the frame's
// bound. Where the layout cannot be followed, reading stops: libjpeg judges
// what arrived.
void ReadPictureStructure(BoundedRead& read, PictureFileBytes& bytes)
{
    read.SetLimit(kMaxHeaderBytes);
    bytes.imageSize = 0;
    if (!read.Need(2) || read.Data()[0] != 0xFF || read.Data()[1] != 0xD8)
        return;
    std::uint64_t pos = 2;
    int headerSegments = 0;
    bool frameSeen = false;
    bool inScan = false;
    for (;;) {
        if (inScan) {
            if (!read.Need(pos + 2))
                return;
            pos = EndOfEntropyData(read.Data(), read.Size(), std::size_t(pos));
            if (pos + 2 > read.Size())
                continue;  // the data goes on past what has arrived
            inScan = false;
        }
        if (!read.Need(pos + 2))
            return;
        JpegSegment segment;
        const SegmentStep step = ReadSegmentAt(read.Data(), read.Size(), std::size_t(pos), segment);
        if (step == SegmentStep::NeedMore) {
            if (!read.Need(read.Size() + 1))
                return;
            continue;
        }
        if (step == SegmentStep::Stray) {
            // libjpeg steps over stray bytes between segments, and so does this.
            ++pos;
            continue;
        }
        if (step == SegmentStep::Damaged)
            return;
        const int code = segment.code;
        if (code == kEoiMarker) {
            bytes.imageSize = segment.end;
            return;
        }
        pos = segment.end;
        if (IsStandaloneMarker(code))
            continue;
        if (!read.Need(segment.end))
            return;
        if (!frameSeen && ++headerSegments > kMaxHeaderSegments)
            return;
        if (IsFrameMarker(code) && !frameSeen) {
            frameSeen = true;
            const std::uint64_t blocks = FrameBlocks(read.Data() + segment.payload, segment.payloadSize);
            if (blocks == 0)
                return;
            read.SetLimit(segment.end + kScanTablesAllowance + blocks * kEntropyBytesPerBlock);
            read.ReserveLimit();
        }
        if (code == kSosMarker) {
            if (!frameSeen)
                return;
            inScan = true;
        }
    }
}

DecodeStatus ReadBounded(int fd, std::uint64_t fileSize, const DecodeOptions& options,
                         PictureFileBytes& bytes)
{
    BoundedRead read(fd, fileSize, bytes);
    try {
        ReadPictureStructure(read, bytes);
        if (bytes.imageSize == 0) {
            bytes.imageSize = bytes.size;
        } else if (options.withTrailer) {
            read.SetLimit(bytes.imageSize + TrailerBound(bytes.imageSize));
            while (!read.Ended() && read.Size() < read.Limit())
                read.Fill();
        } else {
            bytes.size = bytes.imageSize;  // what was read past it is not kept
        }
    } catch (const std::bad_alloc&) {
        bytes = PictureFileBytes{};
        return DecodeStatus::EmptyFile;  // no memory to hold it: quiet, like an empty file
    }
    return bytes.size == 0 ? DecodeStatus::NotAPicture : DecodeStatus::Ok;
}

std::uint64_t MachineMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    std::uint64_t total = pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize)
                                                    : 0;
    // A control group may hold this process to less than the machine has.
    if (FILE* f = std::fopen("/sys/fs/cgroup/memory.max", "re")) {
        unsigned long long limit = 0;
        if (std::fscanf(f, "%llu", &limit) == 1 && limit > 0 && (total == 0 || limit < total))
            total = limit;
        std::fclose(f);
    }
    return total;
}

std::atomic<std::uint64_t> g_memoryBound{0};

}  // namespace

std::uint64_t PictureMemoryBound()
{
    const std::uint64_t set = g_memoryBound.load(std::memory_order_relaxed);
    if (set != 0)
        return set;
    static const std::uint64_t machine = [] {
        // A person (or a test) may hold pictures to less, or allow more.
        if (const char* text = std::getenv("QUENVALE_MEMORY_BOUND_MIB")) {
            char* end = nullptr;
            const unsigned long long mib = std::strtoull(text, &end, 10);
            if (end != text && *end == '\0' && mib > 0 && mib < (1ULL << 40))
                return std::uint64_t(mib) << 20;
        }
        return std::max(kPictureMemoryFloor, MachineMemory() / 2);
    }();
    return machine;
}

void SetPictureMemoryBound(std::uint64_t bytes)
{
    g_memoryBound.store(bytes, std::memory_order_relaxed);
}

std::uint64_t MinimumCompressedSize(std::uint64_t blocks, bool arithmetic)
{
    return arithmetic ? blocks / 8192 : blocks / 8;
}

std::uint64_t TrailerBound(std::uint64_t imageSize)
{
    return std::max(kTrailerFloor, imageSize);
}

std::string DecodeFailureText(DecodeStatus status, const DecodedInfo& info)
{
    if (status != DecodeStatus::TooLarge)
        return kCannotFindImageData;
    const std::uint64_t mib = (info.memoryNeed + (std::uint64_t(1) << 20) - 1) >> 20;
    return "The picture is " + std::to_string(info.width) + " x " + std::to_string(info.height)
           + "; opening it needs " + std::to_string(mib)
           + " MiB, more than this computer allows.";
}

Outcome DecodeFailure(DecodeStatus status, const DecodedInfo& info)
{
    return Outcome::Failed(status == DecodeStatus::TooLarge ? OutcomeKind::Refused
                                                            : OutcomeKind::Unreadable,
                           DecodeFailureText(status, info));
}

namespace {

// Why a file could not be opened as a regular file, asked of the file again.
std::string CannotOpenReason(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return "It is not a regular file.";
    }
    switch (errno) {
    case ENOENT: return "The file was not found.";
    case EACCES:
    case EPERM: return "Access was denied.";
    case ENAMETOOLONG:
    case ENOTDIR:
    case ELOOP: return "The path is invalid.";
    default: return "It could not be read.";
    }
}

}  // namespace

std::string LoadFailureText(const std::string& path, DecodeStatus status,
                            const DecodedInfo& info)
{
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        name = path;
    std::string reason;
    switch (status) {
    case DecodeStatus::CannotOpen: reason = CannotOpenReason(path); break;
    case DecodeStatus::EmptyFile: reason = "The file is empty."; break;
    case DecodeStatus::TooLarge:
        reason = info.width > 0 && info.height > 0
                     ? DecodeFailureText(status, info)
                     : "It needs more memory than this computer allows.";
        break;
    case DecodeStatus::NotAPicture:
    case DecodeStatus::Ok: reason = kCannotFindImageData; break;
    }
    return "Cannot open " + name + ": " + reason;
}

DecodeStatus ReadPictureFile(const std::string& path, PictureFileBytes& bytes,
                             DecodedInfo& info, DecodeOptions options)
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
    // The frame is judged before the file is read: a forged size costs a few
    // small reads, a picture too large for this machine no more.
    FrameFacts facts;
    if (PeekFrame(fd, info.fileSize, facts)) {
        // Of a longer file no more is read than its frame can use.
        const std::uint64_t readable =
            kMaxHeaderBytes + kScanTablesAllowance + SampleBlocks(facts) * kEntropyBytesPerBlock;
        const std::uint64_t need =
            MemoryNeed(facts, std::min(info.fileSize, readable), options.singleGrid);
        const DecodeStatus verdict = ScreenFrame(facts, info.fileSize, need);
        if (verdict != DecodeStatus::Ok) {
            info.width = int(facts.width);
            info.height = int(facts.height);
            info.memoryNeed = need;
            ::close(fd);
            return verdict;
        }
    }
    const DecodeStatus status = ReadBounded(fd, info.fileSize, options, bytes);
    ::close(fd);
    return status;
}

DecodeStatus ReadPictureHeader(const std::uint8_t* data, std::size_t size, PictureHeader& header)
{
    if (size == 0)
        return DecodeStatus::NotAPicture;
    Decompressor decompressor;
    return ReadHeaderInto(decompressor, data, size, header);
}

DecodeStatus DecodePictureMemory(const std::uint8_t* data, std::size_t size, CBitmap& target,
                                 DecodedInfo* info, DecodeOptions options)
{
    DecodedInfo local;
    DecodedInfo& out = info ? *info : local;
    if (size == 0)
        return DecodeStatus::EmptyFile;
    // A progressive file is decoded through whole-picture coefficient arrays,
    // which libjpeg would clear row by row in pages the kernel has just
    // cleared; they are cleared once, as a decode keeping them is.
    LargePageArrays pages;
    Decompressor decompressor;
    pages.Attach(decompressor.cinfo);
    ScanLimit limit;
    GridBuffer grid;
    std::vector<std::uint8_t> cmykRow;
    int width = 0, height = 0;
    const DecodeStatus status = DecodeInto(decompressor, limit, data, size, options, grid,
                                           cmykRow, width, height, out);
    if (status != DecodeStatus::Ok)
        return status;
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
    const DecodeStatus status = ReadPictureFile(path, bytes, out, options);
    if (status != DecodeStatus::Ok)
        return status;
    return DecodePictureMemory(bytes.data.get(), bytes.size, target, &out, options);
}

}  // namespace quenvale
