#pragma once
// The photo pair: the original of one picture as loaded, and the working copy
// that the cleaning operations rewrite in place.
#include "core/base/outcome.h"
#include "core/base/progress_callback.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_saving.h"
#include "core/jpeg/picture_source.h"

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

    // Decodes path into one half. On failure changes nothing and says why
    // ("Can not find image data." or what the picture would need).
    // The size is always read back from the original.
    // Loading the original also keeps what its file holds beside the pixels
    // (Source()), which every save writes back. keepCoefficients: the one
    // save to come keeps the encoding, so the file's coefficients are taken
    // from this decode rather than read again then.
    // With singleGrid the picture is to be cleaned once and never recovered:
    // its memory is reckoned for the one grid (see DecodeOptions).
    quenvale::Outcome LoadPhoto(const std::string& path, int slot, bool keepCoefficients = false,
                                bool singleGrid = false);
    // Loads path to be cleaned once and saved, never recovered (a series run,
    // the command line, an import): one decode into the working copy, the
    // only grid. A save keeping the encoding finds the changed pixels against
    // the original, which the decoder that kept the file's coefficients gives
    // again row by row as the save goes; only where it cannot (a progressive
    // file with coefficients left short) is the original kept beside the
    // working copy. Without keeping the encoding, pictures twice as large fit
    // the memory bound.
    quenvale::Outcome LoadForCleaning(const std::string& path, bool keepEncoding);
    bool Recover();
    // Writes the working copy as a JPEG file with the source's metadata.
    quenvale::Outcome SavePhoto(std::string path, int quality, bool replaceExisting = true);
    // Every way of saving: the writer's own encoding or the source file's
    // (options.keepEncoding); result says which.
    quenvale::Outcome SavePhoto(const std::string& path, const quenvale::SaveOptions& options,
                                quenvale::SaveResult& result);

    // The file the original was loaded from, null before the first load.
    const quenvale::PictureSource* Source() const { return m_source.get(); }
    // For callers that decode on their own (a series run): the source of the
    // picture the working copy holds.
    void SetSource(quenvale::PictureSourcePtr source,
                   quenvale::KeptCoefficientsPtr kept = nullptr)
    {
        m_source = std::move(source);
        m_kept = std::move(kept);
    }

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
    quenvale::PictureSourcePtr m_source;
    quenvale::KeptCoefficientsPtr m_kept;
};
