#pragma once
// Making the thumbnail of one picture file, and loading the thumbnails of a
// folder on a few worker threads while the caller takes them in order.
// Plain C++ and libjpeg: no Qt.
#include "photo/bitmap.h"
#include "photo/picture_loading.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

struct ThumbnailResult {
    DecodeStatus status = DecodeStatus::CannotOpen;
    bool fileOpened = false;
    std::uint64_t fileSize = 0;  // set as soon as the file was opened
    int width = 0;               // the picture's full size, set on success or TooLarge
    int height = 0;
    std::uint64_t memoryNeed = 0;  // with TooLarge: what opening it would need
    CBitmap thumbnail;           // FitThumbnail's size, on success only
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

// Loads the thumbnails of paths on up to threadCount workers, in index order
// as far as the workers go; the caller takes each result with WaitFor.
class ThumbnailLoader {
public:
    ThumbnailLoader(std::vector<std::string> paths, int box, int threadCount);
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    std::size_t Count() const { return m_paths.size(); }

    // Moves result index into result once it is ready; false when it is not
    // ready within timeout. Each index is taken once.
    bool WaitFor(std::size_t index, ThumbnailResult& result, std::chrono::milliseconds timeout);

private:
    void Work();

    std::vector<std::string> m_paths;
    int m_nBox;
    DecodeGate m_gate;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<std::optional<ThumbnailResult>> m_results;
    std::size_t m_nNext = 0;
    bool m_bStop = false;
    std::vector<std::thread> m_workers;
};

}  // namespace quenvale
