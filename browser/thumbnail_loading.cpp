/*
 * Decodes picture files into small thumbnails, either one at a time or for a whole list on worker
 * threads. LoadThumbnail reads the file, takes the size from its header, picks the coarsest decode
 * that still covers the thumbnail and then samples that down to the exact size. ThumbnailLoader's
 * workers claim indices in order and store each result in its own slot, where WaitFor picks it up.
 * One mutex guards the slots, the next index and the stop flag, while a separate DecodeGate keeps
 * memory-hungry decodes from overlapping.
 */
#include "browser/thumbnail_loading.h"

#include "browser/progressive_dc.h"

#include <algorithm>
#include <malloc.h>

namespace quenvale {
namespace {

// Holds a place in the gate for the length of a scope, so it is given back on every way out. A
// null gate means no limit.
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
    // A square picture takes the second branch, where a ratio of 1 gives the full box on both
    // sides.
    if (width > height) {
        size.width = box;
        size.height = int(box * ratio);
    } else {
        size.width = int(box / ratio);
        size.height = box;
    }
    // A long strip would otherwise get a side of 0 and show nothing at all.
    size.width = std::max(size.width, 1);
    // For example, 5000 x 50 in a box of 70 gives a height of 0.7, truncated to 0 and raised to 1
    // here.
    size.height = std::max(size.height, 1);
    return size;
}

int ChooseScaleDenominator(int width, int height, ThumbnailSize thumb)
{
    for (int denominator : {8, 4, 2}) {
        // Rounded up, as libjpeg does for reduced sizes. For 500 x 375 and a 70 x 52 thumbnail, an
        // eighth gives 63 x 47, which is too small; a quarter gives 125 x 94, so 4 is chosen.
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

void DecodeGate::Enter(bool heavy)
{
    std::unique_lock lock(m_mutex);
    // A heavy decode waits until nothing runs, a light one only until no heavy one runs. Both are
    // counted, so a heavy decode also waits for another heavy one.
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
    // Wakes every waiter, because heavy and light ones wait for different conditions and a single
    // wake-up could reach one that still cannot go on.
    m_changed.notify_all();
}

ThumbnailResult LoadThumbnail(const std::string& path, int box, DecodeGate* gate)
{
    ThumbnailResult result;
    PictureFileBytes bytes;
    DecodedInfo info;
    result.status = ReadPictureFile(path, bytes, info);
    result.fileOpened = info.fileOpened;
    result.fileSize = info.fileSize;
    // The size and memory need are passed on for this failure because ThumbnailFailureText builds
    // its message from them.
    if (result.status == DecodeStatus::TooLarge) {
        result.width = info.width;
        result.height = info.height;
        result.memoryNeed = info.memoryNeed;
    }
    if (result.status != DecodeStatus::Ok)
        return result;

    PictureHeader header;
    // The header is read before any pixels are decoded, since the scale and the need for the gate
    // both depend on it.
    result.status = ReadPictureHeader(bytes.data.get(), bytes.size, header);
    if (result.status == DecodeStatus::TooLarge) {
        result.width = header.width;
        result.height = header.height;
        result.memoryNeed = header.memoryNeed;
    }
    if (result.status != DecodeStatus::Ok)
        return result;
    const ThumbnailSize thumb = FitThumbnail(header.width, header.height, box);
    DecodeOptions options;
    options.scaleDenominator = ChooseScaleDenominator(header.width, header.height, thumb);
    options.neededScansOnly = true;

    CBitmap decoded;
    // At an eighth a progressive file needs its DC scans only; anything that
    // decoder does not take goes to libjpeg.
    if (header.progressive && options.scaleDenominator == 8
        && DecodeProgressiveEighth(bytes.data.get(), bytes.size, decoded)) {
        // This path does not pass through the gate. The file's bytes are dropped as soon as the
        // pixels exist.
        bytes.data.reset();
        result.status = DecodeStatus::Ok;
    } else {
        // The guard's scope ends after the bytes are freed but before scaling, so the gate is held
        // for the decode alone.
        GateGuard guard(gate, header.heavy);
        result.status =
            DecodePictureMemory(bytes.data.get(), bytes.size, decoded, &info, options);
        bytes.data.reset();  // before the gate lets the next heavy decode in
    }
    if (result.status != DecodeStatus::Ok)
        return result;
    // The full size comes from the header, because the decoded bitmap may be up to eight times
    // smaller on each side.
    result.width = header.width;
    result.height = header.height;
    ScaleNearest(decoded, thumb.width, thumb.height, result.thumbnail);
    return result;
}

ThumbnailLoader::ThumbnailLoader(std::vector<std::string> paths, int box, int threadCount)
    : m_paths(std::move(paths)), m_nBox(box), m_results(m_paths.size())
{
    // At least one and no more than there are paths: one file with two threads asked for starts a
    // single worker. An empty list starts none, by the loop's own condition.
    const int count = std::clamp(threadCount, 1, std::max(1, int(m_paths.size())));
    for (int i = 0; i < count && !m_paths.empty(); ++i)
        m_workers.emplace_back([this] { Work(); });
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        std::lock_guard lock(m_mutex);
        // Workers check the flag only between pictures, so destruction waits for decodes already
        // under way. Paths not yet claimed are skipped.
        m_bStop = true;
    }
    for (std::thread& worker : m_workers)
        worker.join();
    // Only the thumbnails stay: freed decode memory goes back to the system.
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
            // Claimed under the lock, so no two workers load the same path. Decoding then runs
            // unlocked, and a later index may finish before an earlier one.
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
    // The predicate is tested again after each wake-up, since a notification may be for another
    // index.
    if (!m_ready.wait_for(lock, timeout, [&] { return m_results[index].has_value(); }))
        return false;
    result = std::move(*m_results[index]);
    // The emptied slot makes a second wait for the same index run into its timeout and return
    // false.
    m_results[index].reset();
    return true;
}

}  // namespace quenvale
