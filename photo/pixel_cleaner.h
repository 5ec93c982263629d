#pragma once
// The photo pair: the original of one picture as loaded, and the working copy
// that the cleaning operations rewrite in place.
#include "common/progress_callback.h"
#include "photo/bitmap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CPixelCleaner {
public:
    static constexpr int SLOT_ORIGINAL = 0;
    static constexpr int SLOT_WORKING = 1;

    CPixelCleaner();
    ~CPixelCleaner();
    CPixelCleaner(const CPixelCleaner&) = delete;
    CPixelCleaner& operator=(const CPixelCleaner&) = delete;

    // Decodes path into one half. On failure shows "Can not find image data."
    // and changes nothing. The size is always read back from the original.
    void LoadPhoto(const std::string& path, int slot);
    bool Recover();
    // Writes the working copy as a JPEG file; shows the error text on failure.
    bool SavePhoto(std::string path, int quality);
    // The same without the message: the error text is handed back instead.
    bool SavePhoto(const std::string& path, int quality, std::string& errorText,
                   bool replaceExisting = true);

    // The seven operations (catalogue order). Always true.
    bool CleanBadPixels(int nStrictness, int nEdgeStrictness);
    bool CleanHotPixels(int nStrictness, int nEdgeStrictness);
    bool CleanDarkPixels(int nStrictness, int nEdgeStrictness);
    bool CleanPurpleFringing(int nStrictness, int nEdgeStrictness);
    bool MedianFilter3x3(int nStrictness, int nEdgeStrictness);
    bool MedianFilter1x5(int nStrictness, int nEdgeStrictness);
    bool MedianFilter1x3(int nStrictness, int nEdgeStrictness);

    // Runs op on the working copy's pixel block of the pair's size and returns
    // what op returns; how the catalogue runs any of its operations.
    int ApplyToWorking(const std::function<int(std::uint8_t* block, int w, int h)>& op);

    // Where the operations report their progress; none by default.
    void SetProgressCallback(ProgressCallback callback) { m_progress = std::move(callback); }
    const ProgressCallback& Progress() const { return m_progress; }

    // Owned; the objects live as long as the pair, so views may keep pointers.
    CBitmap* const m_pWorking;
    CBitmap* const m_pOriginal;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nFound = 0;

private:
    void ReadSize();
    ProgressCallback m_progress;
};
