#pragma once
// Making the thumbnail of one picture file, and loading the thumbnails of a
// folder on a few worker threads, the pictures on screen first, handing each
// result over as it is made. Plain C++ and libjpeg: no Qt.
#include "core/base/worker_threads.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_loading.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quenvale {

struct ThumbnailSize {
    int width = 0;
    int height = 0;
};

// The thumbnail of a width x height picture fitted into a box x box square:
// the longer side takes the box, the other follows the ratio, truncated
// (1600 x 1200 in 70 gives 70 x 52). A side never drops below 1 pixel.
ThumbnailSize FitThumbnail(int width, int height, int box);

// The largest of 8, 4, 2, 1 at which libjpeg's reduced decode of a width x
// height picture still has at least thumb.width x thumb.height pixels.
int ChooseScaleDenominator(int width, int height, ThumbnailSize thumb);

// source stretched to width x height by picking the nearest source pixel of
// each target pixel: lines and columns are dropped or repeated, never blended.
void ScaleNearest(const CBitmap& source, int width, int height, CBitmap& target);

// source shrunk to width x height (each no larger than the source's) by
// averaging the source pixels each target pixel covers: the thumbnail other
// programs read from the shared cache, without the shimmer of dropped lines.
void ScaleArea(const CBitmap& source, int width, int height, CBitmap& target);

// source turned upright by a TIFF orientation (1..8): mirrored and turned as
// the tag says; 5 to 8 exchange width and height. Other values copy.
void OrientGrid(const CBitmap& source, int orientation, CBitmap& target);

// The width and height in the frame header of the JPEG file path, read from
// its first segments only (no decoding). False when none is found.
bool ReadJpegFileSize(const std::string& path, int& width, int& height);

class ThumbnailCache;

// True when path is a regular file of this modification time and size.
bool FileUnchanged(const std::string& path, std::int64_t modified, std::uint64_t size);

// Why the picture path failed as status says, for the person who opens it,
// in the words every window uses (LoadFailureText): "Cannot open NAME: ...".
std::string BrokenPictureText(const std::string& path, DecodeStatus status);

struct ThumbnailOptions {
    int box = 70;                          // the thumbnail fits into box x box
    const ThumbnailCache* cache = nullptr; // the shared cache, read and written
    bool upright = false;                  // turned by the picture's EXIF orientation
    bool exifThumbnail = false;            // the camera's own preview when large enough
};

struct ThumbnailResult {
    DecodeStatus status = DecodeStatus::CannotOpen;
    bool fileOpened = false;
    std::uint64_t fileSize = 0;  // set as soon as the file was opened
    int width = 0;               // the picture's full size as stored, on success or TooLarge
    int height = 0;
    std::uint64_t memoryNeed = 0;  // with TooLarge: what opening it would need
    CBitmap thumbnail;           // FitThumbnail's size (upright when asked), on success only
    bool fromCache = false;      // taken from the shared cache, nothing decoded
    std::int64_t modified = 0;   // the file's modification time in seconds, when known
};

// Whether the user hears of a failure: an empty file (or one there is no
// memory to hold) fails quietly, a missing or damaged one with the loader's
// message, one too large for this computer with its size.
bool FailureShowsMessage(DecodeStatus status);

// That message.
std::string ThumbnailFailureText(const ThumbnailResult& result);

// Lets only so many heavy decodes run at once. A decode whose working memory
// exceeds half its full-size picture (libjpeg keeps every coefficient of a
// progressive file) runs alone; lighter ones share the workers freely.
class DecodeGate {
public:
    void Enter(bool heavy);
    void Leave(bool heavy);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nRunning = 0;
    bool m_bHeavyRunning = false;
};

// Reads path with one read, decodes it at the smallest scale that still
// fills the thumbnail (of a progressive file only the scans that scale needs),
// scales it into the box and frees everything else.
ThumbnailResult LoadThumbnail(const std::string& path, int box, DecodeGate* gate = nullptr);

// The same with the cache, orientation and the camera's preview as options:
// a valid cached thumbnail is used without decoding; otherwise the picture (or
// its EXIF preview, when that is at least as large as the thumbnail and of the
// picture's shape) is decoded, turned upright, written to the cache at 128
// pixels and fitted into the box from there. A file that cannot be read is
// remembered in the cache's fail folder.
ThumbnailResult LoadThumbnail(const std::string& path, const ThumbnailOptions& options,
                              DecodeGate* gate = nullptr);

// Loads the thumbnails of paths on up to threadCount workers. Without a
// delivery the workers start at once and the caller takes each result with
// WaitFor; with one, they start at Start (so a first Prioritize holds from
// the first picture) and each result is handed to the delivery on the
// worker's thread as soon as it is made, in whatever order the work was done.
// Pictures named by Prioritize go first; the rest follow in index order.
class ThumbnailLoader {
public:
    using Delivery = std::function<void(std::size_t index, ThumbnailResult&& result)>;

    ThumbnailLoader(std::vector<std::string> paths, int box, int threadCount);
    ThumbnailLoader(std::vector<std::string> paths, ThumbnailOptions options, int threadCount,
                    Delivery delivery = {});
    // Cancels the remaining work and waits for the pictures in hand.
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    std::size_t Count() const { return m_paths.size(); }

    // Starts the workers of a loader with a delivery.
    void Start();
    // The indices [first, end) are started before any other that is still waiting.
    void Prioritize(std::size_t first, std::size_t end);
    // No further picture is started and none is delivered any more.
    void Cancel();
    // The number of pictures whose work has started.
    std::size_t Started() const;
    // True once every worker has returned (after the last picture, or a Cancel).
    bool Finished() const { return m_nRunning == 0; }

    // Moves result index into result once it is ready; false when it is not
    // ready within timeout. Each index is taken once.
    bool WaitFor(std::size_t index, ThumbnailResult& result, std::chrono::milliseconds timeout);

private:
    void Work();
    bool TakeNext(std::size_t& index);

    std::vector<std::string> m_paths;
    ThumbnailOptions m_options;
    Delivery m_delivery;
    DecodeGate m_gate;
    mutable std::mutex m_mutex;
    std::mutex m_deliveryMutex;
    std::condition_variable m_ready;
    std::vector<std::optional<ThumbnailResult>> m_results;
    std::vector<bool> m_started;
    std::size_t m_nNext = 0;        // the next index in order that may still wait
    std::size_t m_nPriorityFirst = 0;
    std::size_t m_nPriorityEnd = 0;
    std::size_t m_nStarted = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nRunning{0};
    int m_nThreads = 1;
    WorkerThreads m_workers;
};

}  // namespace quenvale
