/*
 * Turns one picture file into a thumbnail and does so for a whole list of files on worker threads.
 * LoadThumbnail tries the cheapest source first: a cached thumbnail, a remembered failure, the
 * EXIF preview, a DC-only decode at an eighth, and last a reduced libjpeg decode. The pixels are
 * then turned and scaled, by way of the cache's own size when a cache entry is written.
 * ThumbnailLoader's workers pick an index under m_mutex, decode without holding it and share one
 * DecodeGate. Results leave through WaitFor or through the delivery, which has its own mutex so
 * that Cancel can wait for it.
 */
#include "core/thumbs/thumbnail_loading.h"

#include "core/base/file_errors.h"
#include "core/jpeg/exif_info.h"
#include "core/jpeg/progressive_dc.h"
#include "core/thumbs/thumbnail_cache.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenvale {
namespace {

// Pairs Enter with Leave on every way out of a scope, so an exception in a decode cannot leave the
// gate's count raised and the other workers waiting. A null gate makes both ends do nothing, which
// is how LoadThumbnail runs outside a loader.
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

// Small pictures are enlarged as well: 20 x 10 in a box of 70 gives 70 x 35. A size that is not
// positive gives 0 x 0. A square takes the second branch, where a ratio of 1 makes both sides the
// box.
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

// Tries the strongest reduction first and takes the first that leaves enough pixels on both sides.
// For 500 x 375 and a thumbnail of 70 x 52, an eighth gives 63 x 47, too small, and a quarter
// gives 125 x 94, so the answer is 4. The divisions round up because libjpeg's reduced output
// does. A picture smaller than its thumbnail ends at 1.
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
    // The target gets its size even when the source is empty; its pixels are then not written
    // here.
    target.Create(width, height);
    if (width <= 0 || height <= 0 || source.IsEmpty())
        return;
    const int sourceWidth = source.Width();
    const int sourceHeight = source.Height();
    // The source column of each target column is worked out once and reused for every line. It is
    // the column under the target pixel's centre: 4 columns shrunk to 2 pick 1 and 3, and 2
    // stretched to 4 pick 0, 0, 1, 1. As 2x + 1 stays below 2 * width, the index stays below
    // sourceWidth.
    std::vector<int> columns(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[std::size_t(x)] = int((std::int64_t(2 * x + 1) * sourceWidth) / (2 * width));
    const std::uint8_t* in = source.Bits();
    std::uint8_t* out = target.Bits();
    for (int y = 0; y < height; ++y) {
        const int sy = int((std::int64_t(2 * y + 1) * sourceHeight) / (2 * height));
        // Lines are packed, three bytes a pixel with no padding at the end, and all the loops over
        // pixels here count on that.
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

void ScaleArea(const CBitmap& source, int width, int height, CBitmap& target)
{
    const int sourceWidth = source.Width();
    const int sourceHeight = source.Height();
    // Averaging needs at least one source pixel under each target pixel. Enlarging on either side
    // would leave some ranges empty and make count 0 in the division below, so those cases go to
    // ScaleNearest.
    if (source.IsEmpty() || width <= 0 || height <= 0 || width > sourceWidth
        || height > sourceHeight) {
        ScaleNearest(source, width, height, target);
        return;
    }
    target.Create(width, height);
    // Column x of the target covers source columns [starts[x], starts[x + 1]).
    std::vector<int> starts(std::size_t(width) + 1);
    // Neighbouring ranges share their border, so each source column is counted exactly once: 5
    // columns into 2 give starts 0, 2, 5, that is 2 columns and then 3. The lines are split the
    // same way by top and bottom.
    for (int x = 0; x <= width; ++x)
        starts[std::size_t(x)] = int(std::int64_t(x) * sourceWidth / width);
    std::vector<std::uint32_t> sums(std::size_t(width) * 3);
    const std::uint8_t* in = source.Bits();
    std::uint8_t* out = target.Bits();
    for (int y = 0; y < height; ++y) {
        const int top = int(std::int64_t(y) * sourceHeight / height);
        const int bottom = int(std::int64_t(y + 1) * sourceHeight / height);
        std::fill(sums.begin(), sums.end(), 0u);
        for (int sy = top; sy < bottom; ++sy) {
            const std::uint8_t* row = in + std::size_t(sy) * sourceWidth * 3;
            for (int x = 0; x < width; ++x) {
                std::uint32_t* sum = &sums[std::size_t(x) * 3];
                for (int sx = starts[std::size_t(x)]; sx < starts[std::size_t(x) + 1]; ++sx) {
                    sum[0] += row[sx * 3];
                    sum[1] += row[sx * 3 + 1];
                    sum[2] += row[sx * 3 + 2];
                }
            }
        }
        for (int x = 0; x < width; ++x) {
            // Cells can differ in size by a line or a column, so the divisor is worked out for
            // each one. Adding count / 2 rounds to nearest: a sum of 7 over 2 pixels gives 4, not
            // 3.
            const std::uint32_t count = std::uint32_t(bottom - top)
                                        * std::uint32_t(starts[std::size_t(x) + 1]
                                                        - starts[std::size_t(x)]);
            for (int c = 0; c < 3; ++c)
                *out++ = std::uint8_t((sums[std::size_t(x) * 3 + c] + count / 2) / count);
        }
    }
}

bool FailureShowsMessage(DecodeStatus status)
{
    return status == DecodeStatus::CannotOpen || status == DecodeStatus::NotAPicture
           || status == DecodeStatus::TooLarge;
}

std::string ThumbnailFailureText(const ThumbnailResult& result)
{
    DecodedInfo info;
    info.width = result.width;
    info.height = result.height;
    info.memoryNeed = result.memoryNeed;
    return DecodeFailureText(result.status, info);
}

// A heavy decode waits until nothing runs, a light one only until no heavy one runs. Both the wait
// and the change of the counters happen under m_mutex, so two heavy decodes cannot both see a
// count of 0 and go in.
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
    // The two kinds of waiter wait for different conditions on the same variable. Waking just one
    // could pick a thread that still cannot go on while another that could stays asleep.
    m_changed.notify_all();
}

void OrientGrid(const CBitmap& source, int orientation, CBitmap& target)
{
    const int w = source.Width();
    const int h = source.Height();
    // Orientation 1 and values outside the tag's range take this plain copy, so target is filled
    // for any value read from a file.
    if (source.IsEmpty() || orientation < 2 || orientation > 8) {
        target.Create(w, h);
        if (!source.IsEmpty())
            std::copy(source.Bits(), source.Bits() + source.ByteCount(), target.Bits());
        return;
    }
    const bool swap = OrientationSwapsSides(orientation);
    const int tw = swap ? h : w;
    const int th = swap ? w : h;
    target.Create(tw, th);
    const std::uint8_t* in = source.Bits();
    std::uint8_t* out = target.Bits();
    // Walks the target in memory order and asks for each pixel which source pixel lands there, so
    // every target pixel is written once. With orientation 6 and a 3 x 2 source the target is 2 x
    // 3, and its top left pixel comes from sx = 0, sy = 1, the source's bottom left: a quarter
    // turn clockwise.
    for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
            int sx = x;
            int sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: break;
            }
            const std::uint8_t* pixel = in + (std::size_t(sy) * w + sx) * 3;
            out[0] = pixel[0];
            out[1] = pixel[1];
            out[2] = pixel[2];
            out += 3;
        }
    }
}

// Hops from segment to segment by their lengths and reads the file through a small window. The
// result can be false although width and height were written, when one of them is 0 in the frame
// header, so callers must go by the return value.
bool ReadJpegFileSize(const std::string& path, int& width, int& height)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang the thread. With it the
    // open succeeds, pread then fails on the FIFO and the function returns false.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::vector<std::uint8_t> window(8192);
    std::uint64_t windowStart = 0;
    std::size_t windowSize = 0;
    // Makes bytes [at, at + count) of the file readable in window; false at the end.
    const auto have = [&](std::uint64_t at, std::size_t count) {
        if (at >= windowStart && at + count <= windowStart + windowSize)
            return true;
        // The window is reloaded from the asked position on, not in fixed blocks, so a segment's
        // first bytes are always together in it. A failed read leaves windowSize 0. The byte
        // lambda does no check of its own: each use must follow a have that covers the position.
        const ssize_t got = ::pread(fd, window.data(), window.size(), off_t(at));
        windowStart = at;
        windowSize = got > 0 ? std::size_t(got) : 0;
        return count <= windowSize;
    };
    const auto byte = [&](std::uint64_t at) { return window[std::size_t(at - windowStart)]; };
    bool found = false;
    std::uint64_t at = 2;
    // A JPEG starts with FF D8, which has no length, so the first segment is looked for at offset
    // 2.
    if (have(0, 2) && byte(0) == 0xFF && byte(1) == 0xD8) {
        // Segments up to the frame header; a scan or the end before it means none.
        for (int segments = 0; segments < 1000 && have(at, 4); ++segments) {
            if (byte(at) != 0xFF)
                break;
            const std::uint8_t marker = byte(at + 1);
            if (marker == 0xFF) {  // fill byte
                ++at;
                continue;
            }
            if (marker == 0xD9 || marker == 0xDA)
                break;
            // Restart markers and TEM stand alone without a length field; reading one would take
            // the next marker's bytes for a length.
            if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
                at += 2;
                continue;
            }
            const unsigned length = unsigned(byte(at + 2)) << 8 | byte(at + 3);
            // C0 to CF are the frame headers except C4 (Huffman tables), C8 (reserved) and CC
            // (arithmetic conditioning). Behind the marker come two length bytes, one of
            // precision, two of height and two of width, hence the 9 bytes asked for.
            const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4
                               && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                if (!have(at, 9))
                    break;
                height = int(unsigned(byte(at + 5)) << 8 | byte(at + 6));
                width = int(unsigned(byte(at + 7)) << 8 | byte(at + 8));
                found = width > 0 && height > 0;
                break;
            }
            if (length < 2)
                break;
            // The length counts its own two bytes but not the marker: a segment at 2 with length
            // 16 is followed by one at 20. A value below 2 cannot be valid and ends the search.
            at += 2 + length;
        }
    }
    ::close(fd);
    return found;
}

namespace {

// The camera's preview stands in for the picture when it holds at least the
// pixels the thumbnail needs and has the picture's shape (some cameras put a
// 4:3 preview with black bars in front of a 3:2 picture).
bool PreviewServes(const CBitmap& preview, const PictureHeader& header, int box)
{
    if (preview.IsEmpty())
        return false;
    const ThumbnailSize needed = FitThumbnail(header.width, header.height, box);
    if (preview.Width() < needed.width || preview.Height() < needed.height)
        return false;
    const double picture = double(header.width) / header.height;
    const double shape = double(preview.Width()) / preview.Height();
    // The shape may differ by 2 percent, which lets rounded preview sizes pass: 160 x 107 is 1.495
    // against 1.5 for a 3:2 picture. A 4:3 preview at 1.333 is far outside.
    return std::abs(shape - picture) <= 0.02 * picture;
}

// The upright size of a width x height picture under orientation.
ThumbnailSize UprightCell(int width, int height, bool swap, int box)
{
    return swap ? FitThumbnail(height, width, box) : FitThumbnail(width, height, box);
}

// Looks under uri first and under glibUri only when that spelling differs. When the picture's size
// can be found neither in the entry nor in the file, this returns false although pixels were read,
// since the caller needs the size to fit the cell; the picture is then decoded as if not cached.
bool ReadCached(const ThumbnailCache& cache, const std::string& path, const std::string& uri,
                const std::string& glibUri, std::int64_t mtime, CachedThumbnail& cached)
{
    if (!cache.Read(uri, mtime, cached) && (glibUri == uri || !cache.Read(glibUri, mtime, cached)))
        return false;
    if (cached.imageWidth > 0)
        return true;
    // Not every program writes the picture's size: its frame header says it.
    return ReadJpegFileSize(path, cached.imageWidth, cached.imageHeight);
}

}  // namespace

// Times are compared in whole seconds, the unit ThumbnailResult::modified holds. A path that is
// gone or no longer a regular file counts as changed.
bool FileUnchanged(const std::string& path, std::int64_t modified, std::uint64_t size)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
           && std::int64_t(st.st_mtime) == modified && std::uint64_t(st.st_size) == size;
}

std::string BrokenPictureText(const std::string& path, DecodeStatus status)
{
    return LoadFailureText(path, status);
}

ThumbnailResult LoadThumbnail(const std::string& path, int box, DecodeGate* gate)
{
    ThumbnailOptions options;
    options.box = box;
    return LoadThumbnail(path, options, gate);
}

ThumbnailResult LoadThumbnail(const std::string& path, const ThumbnailOptions& options,
                              DecodeGate* gate)
{
    ThumbnailResult result;
    const int box = options.box;
    // A disabled cache becomes null here, so the code below has only the pointer to test.
    const ThumbnailCache* cache =
        options.cache && options.cache->Enabled() ? options.cache : nullptr;
    std::string uri;
    struct stat st {};
    // The time is taken before the bytes are read. If the file is replaced in between, the result
    // and the cache entry carry the older time and no longer match the file.
    const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::int64_t mtime = regular ? std::int64_t(st.st_mtime) : 0;
    result.modified = mtime;
    if (cache) {
        if (!regular) {
            cache = nullptr;
        } else {
            std::error_code error;
            const std::string absolute = std::filesystem::absolute(path, error).string();
            uri = FileUri(error ? path : absolute);
            CachedThumbnail cached;
            if (ReadCached(*cache, path, uri, GlibFileUri(error ? path : absolute), mtime,
                           cached)) {
                result.status = DecodeStatus::Ok;
                result.fileOpened = true;
                result.fileSize = std::uint64_t(st.st_size);
                result.width = cached.imageWidth;
                result.height = cached.imageHeight;
                // Cached pixels may already be upright while imageWidth and imageHeight are the
                // size as stored. If one is wide and the other is not, the picture was turned:
                // pixels of 96 x 128 for a 4000 x 3000 picture give a cell of 52 x 70 in a box of
                // 70. Square pixels tell nothing and count as not turned.
                const bool swap = (cached.pixels.Width() > cached.pixels.Height())
                                  != (cached.imageWidth > cached.imageHeight)
                                  && cached.pixels.Width() != cached.pixels.Height();
                const ThumbnailSize cell =
                    UprightCell(cached.imageWidth, cached.imageHeight, swap, box);
                ScaleNearest(cached.pixels, cell.width, cell.height, result.thumbnail);
                result.fromCache = true;
                return result;
            }
            if (cache->HasFailure(uri, mtime)) {
                result.status = DecodeStatus::NotAPicture;
                result.fileOpened = true;
                result.fileSize = std::uint64_t(st.st_size);
                return result;
            }
        }
    }

    PictureFileBytes bytes;
    DecodedInfo info;
    // A thumbnail never saves: the bytes after the picture are not read.
    result.status = ReadPictureFile(path, bytes, info, PictureOnly());
    result.fileOpened = info.fileOpened;
    result.fileSize = info.fileSize;
    if (result.status == DecodeStatus::TooLarge) {
        result.width = info.width;
        result.height = info.height;
        result.memoryNeed = info.memoryNeed;
    }
    // Only NotAPicture is remembered in the cache. The other failures can pass without the file
    // changing, so they are tried again next time. The lambda holds result by reference, so the
    // move has to be written out.
    const auto fail = [&](DecodeStatus status) {
        result.status = status;
        if (cache && status == DecodeStatus::NotAPicture)
            cache->WriteFailure(uri, mtime);
        return std::move(result);
    };
    if (result.status != DecodeStatus::Ok)
        return fail(result.status);

    PictureHeader header;
    result.status = ReadPictureHeader(bytes.data.get(), bytes.size, header);
    if (result.status == DecodeStatus::TooLarge) {
        result.width = header.width;
        result.height = header.height;
        result.memoryNeed = header.memoryNeed;
    }
    if (result.status != DecodeStatus::Ok)
        return fail(result.status);
    // The shared cache holds thumbnails of its size (128 or 256 pixels); a
    // picture no larger than that is its own thumbnail and is not written.
    const int cacheSize = cache ? cache->Size() : 0;
    const bool toCache = cache && (header.width > cacheSize || header.height > cacheSize);
    // With a cache entry to write, the source must be large enough for the cache's size, whatever
    // the box. For 4000 x 3000 and a cache size of 128 that is 128 x 96, which a decode at an
    // eighth (500 x 375) covers.
    const int made = toCache ? cacheSize : box;

    int orientation = 1;
    CBitmap decoded;
    bool haveSource = false;
    if (options.upright || options.exifThumbnail) {
        ExifInfo exif = ReadExifInfo(bytes.data.get(), bytes.size, options.exifThumbnail);
        // Orientation stays 1 unless upright is asked for, even when the EXIF data was read for
        // the preview alone. A preview that serves is turned below just like decoded pixels, since
        // PreviewServes compared it with the size as stored.
        if (options.upright)
            orientation = exif.orientation;
        if (!exif.thumbnail.empty()) {
            CBitmap preview;
            if (DecodePictureMemory(exif.thumbnail.data(), exif.thumbnail.size(), preview)
                    == DecodeStatus::Ok
                && PreviewServes(preview, header, made)) {
                preview.MoveTo(decoded);
                haveSource = true;
            }
        }
    }
    if (!haveSource) {
        const ThumbnailSize thumb = FitThumbnail(header.width, header.height, made);
        DecodeOptions decodeOptions;
        decodeOptions.scaleDenominator =
            ChooseScaleDenominator(header.width, header.height, thumb);
        decodeOptions.neededScansOnly = true;
        // At an eighth a progressive file needs its DC scans only; anything that
        // decoder does not take goes to libjpeg.
        if (header.progressive && decodeOptions.scaleDenominator == 8
            && DecodeProgressiveEighth(bytes.data.get(), bytes.size, header.width,
                                       header.height, decoded)) {
            bytes.data.reset();
            result.status = DecodeStatus::Ok;
        } else {
            GateGuard guard(gate, header.heavy);
            result.status = DecodePictureMemory(bytes.data.get(), bytes.size, decoded, &info,
                                                decodeOptions);
            bytes.data.reset();  // before the gate lets the next heavy decode in
        }
        if (result.status != DecodeStatus::Ok)
            return fail(result.status);
    }
    // Frees the file's bytes when the preview served; the decoding paths have done so already.
    bytes.data.reset();
    result.width = header.width;
    result.height = header.height;

    const bool swap = OrientationSwapsSides(orientation);
    CBitmap upright;
    if (orientation != 1)
        OrientGrid(decoded, orientation, upright);
    else
        decoded.MoveTo(upright);
    decoded.DeleteObject();
    const ThumbnailSize cell = UprightCell(header.width, header.height, swap, box);
    if (toCache) {
        // The cell comes from the cache's thumbnail, as it will when read back.
        const ThumbnailSize normal = UprightCell(header.width, header.height, swap, cacheSize);
        CBitmap written;
        ScaleArea(upright, normal.width, normal.height, written);
        // The pixels are written upright but the size as stored; the cache branch above relies on
        // that pair to find out whether the sides were exchanged.
        cache->Write(uri, mtime, result.fileSize, written, header.width, header.height);
        ScaleNearest(written, cell.width, cell.height, result.thumbnail);
    } else {
        ScaleNearest(upright, cell.width, cell.height, result.thumbnail);
    }
    return result;
}

ThumbnailLoader::ThumbnailLoader(std::vector<std::string> paths, int box, int threadCount)
    : ThumbnailLoader(std::move(paths), ThumbnailOptions{box, nullptr, false, false},
                      threadCount)
{
}

ThumbnailLoader::ThumbnailLoader(std::vector<std::string> paths, ThumbnailOptions options,
                                 int threadCount, Delivery delivery)
    : m_paths(std::move(paths)),
      m_options(options),
      m_delivery(std::move(delivery)),
      m_results(m_delivery ? 0 : m_paths.size()),
      m_started(m_paths.size(), false)
{
    // No more threads than pictures, and at least one. An empty list still gives 1 here, but Start
    // returns before using it.
    m_nThreads = std::clamp(threadCount, 1, std::max(1, int(m_paths.size())));
    if (!m_delivery)
        Start();
}

void ThumbnailLoader::Start()
{
    if (m_workers.Started() || m_paths.empty())
        return;
    // The count is set before any worker exists. Otherwise a quick worker could bring it to 0
    // while others are still to start, and Finished would be true too early.
    m_nRunning = m_nThreads;
    m_workers.Start(m_nThreads, [this](int) {
        Work();
        // The last worker gives the freed decode memory back to the system
        // (only the thumbnails stay), so no caller's thread waits for it.
        if (--m_nRunning == 0)
            ::malloc_trim(0);
    });
}

ThumbnailLoader::~ThumbnailLoader()
{
    Cancel();
    m_workers.Join();
}

// m_deliveryMutex is not recursive, so a delivery must not call this itself: its own thread
// already holds the mutex.
void ThumbnailLoader::Cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    // A delivery under way ends before this returns; none starts afterwards.
    std::lock_guard delivering(m_deliveryMutex);
}

// Replaces the earlier range. Both ends are cut to the list and an end before first gives an empty
// range, so TakeNext can index m_started without checks.
void ThumbnailLoader::Prioritize(std::size_t first, std::size_t end)
{
    std::lock_guard lock(m_mutex);
    m_nPriorityFirst = std::min(first, m_paths.size());
    m_nPriorityEnd = std::clamp(end, m_nPriorityFirst, m_paths.size());
}

std::size_t ThumbnailLoader::Started() const
{
    std::lock_guard lock(m_mutex);
    return m_nStarted;
}

// The caller must hold m_mutex and mark the index as started before letting go. With 5 paths and
// the range [2, 4) the order is 2, 3, 0, 1, 4: m_nNext only moves forward and steps over what the
// range has already taken.
bool ThumbnailLoader::TakeNext(std::size_t& index)
{
    for (std::size_t i = m_nPriorityFirst; i < m_nPriorityEnd; ++i) {
        if (!m_started[i]) {
            index = i;
            return true;
        }
    }
    while (m_nNext < m_paths.size() && m_started[m_nNext])
        ++m_nNext;
    if (m_nNext >= m_paths.size())
        return false;
    index = m_nNext++;
    return true;
}

void ThumbnailLoader::Work()
{
    // Below the GUI thread: on a busy machine the window answers first.
    ::setpriority(PRIO_PROCESS, pid_t(::gettid()), 5);
    for (;;) {
        std::size_t index;
        {
            std::lock_guard lock(m_mutex);
            if (m_bStop || !TakeNext(index))
                return;
            m_started[index] = true;
            ++m_nStarted;
        }
        // Runs without m_mutex, so workers decode side by side and Prioritize or WaitFor need not
        // wait for a decode.
        ThumbnailResult result = LoadThumbnail(m_paths[index], m_options, &m_gate);
        if (m_bStop)
            return;
        if (m_delivery) {
            std::lock_guard delivering(m_deliveryMutex);
            // Asked again under m_deliveryMutex because Cancel may have set the flag while this
            // worker waited for the mutex. The mutex also keeps deliveries from overlapping.
            if (m_bStop)
                return;
            m_delivery(index, std::move(result));
            continue;
        }
        {
            std::lock_guard lock(m_mutex);
            m_results[index] = std::move(result);
        }
        m_ready.notify_all();
    }
}

// With a delivery m_results is empty, so this returns false at once. An index that was already
// taken, or whose work was cancelled, waits out the whole timeout.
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
