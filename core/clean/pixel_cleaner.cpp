#include "core/clean/pixel_cleaner.h"

#include "core/clean/operations.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/jpeg/keep_encoding.h"
#include "core/jpeg/picture_loading.h"

#include <cstring>
#include <vector>

namespace {

// Runs op on the working copy's pixel block of the pair's size. When the
// working grid has exactly that size (always, unless the halves were loaded
// from different files) the block is the grid itself.
template <typename Op>
void WithPixelBlock(CBitmap& working, int width, int height, Op op)
{
    if (working.Width() == width && working.Height() == height && !working.IsEmpty()) {
        op(working.Bits());
        return;
    }
    std::vector<std::uint8_t> block(std::size_t(width) * height * 3);
    working.GetBitmapBits(block.size(), block.data());
    op(block.data());
    working.SetBitmapBits(block.size(), block.data());
}

}  // namespace

CPixelCleaner::CPixelCleaner() : m_pWorking(new CBitmap), m_pOriginal(new CBitmap) {}

CPixelCleaner::~CPixelCleaner()
{
    delete m_pWorking;
    delete m_pOriginal;
}

void CPixelCleaner::ReadSize()
{
    m_nWidth = m_pOriginal->Width();
    m_nHeight = m_pOriginal->Height();
}

quenvale::Outcome CPixelCleaner::LoadPhoto(const std::string& path, int slot,
                                           bool keepCoefficients, bool singleGrid)
{
    CBitmap decoded;
    quenvale::PictureSourcePtr source;
    quenvale::KeptCoefficientsPtr kept;
    quenvale::DecodedInfo info;
    quenvale::DecodeOptions options;
    options.singleGrid = singleGrid;
    const quenvale::DecodeStatus status = quenvale::LoadPictureFile(
        path, decoded, source, &info, keepCoefficients ? &kept : nullptr, options);
    if (status != quenvale::DecodeStatus::Ok)
        return quenvale::DecodeFailure(status, info);
    if (slot == SLOT_ORIGINAL)
        decoded.MoveTo(*m_pOriginal);
    else if (slot == SLOT_WORKING)
        decoded.MoveTo(*m_pWorking);
    // The original's file is the one saved back; a pair whose working half
    // alone was loaded still keeps that file's metadata.
    if (slot == SLOT_ORIGINAL || (slot == SLOT_WORKING && !m_source)) {
        m_source = std::move(source);
        m_kept = std::move(kept);
    }
    ReadSize();
    return {};
}

quenvale::Outcome CPixelCleaner::LoadForCleaning(const std::string& path, bool keepEncoding)
{
    // One grid, the working copy: the picture is cleaned once and never
    // recovered. A save keeping the encoding must find the changed pixels:
    // the kept decoder gives the original's rows again where the file
    // allows, and a copy is kept otherwise.
    CBitmap decoded;
    quenvale::PictureSourcePtr source;
    quenvale::KeptCoefficientsPtr kept;
    quenvale::DecodedInfo info;
    quenvale::DecodeOptions options;
    // The memory bound counts the copy a save keeping the encoding may need.
    options.singleGrid = !keepEncoding;
    options.replayOriginal = keepEncoding;
    const quenvale::DecodeStatus status = quenvale::LoadPictureFile(
        path, decoded, source, &info, keepEncoding ? &kept : nullptr, options);
    if (status != quenvale::DecodeStatus::Ok)
        return quenvale::DecodeFailure(status, info);
    decoded.MoveTo(*m_pWorking);
    m_source = std::move(source);
    m_kept = std::move(kept);
    m_pOriginal->DeleteObject();
    if (keepEncoding && !quenvale::ReplaysOriginal(m_kept.get())) {
        m_pOriginal->Create(m_pWorking->Width(), m_pWorking->Height());
        std::memcpy(m_pOriginal->Bits(), m_pWorking->Bits(), m_pWorking->ByteCount());
    }
    m_nWidth = m_pWorking->Width();
    m_nHeight = m_pWorking->Height();
    return {};
}

bool CPixelCleaner::Recover()
{
    // The working grid takes the original's size, so a working half loaded
    // from another file is made whole again.
    if (m_pWorking->Width() != m_pOriginal->Width() || m_pWorking->Height() != m_pOriginal->Height()) {
        if (m_pOriginal->IsEmpty())
            m_pWorking->DeleteObject();
        else
            m_pWorking->Create(m_pOriginal->Width(), m_pOriginal->Height());
    }
    if (!m_pOriginal->IsEmpty())
        std::memcpy(m_pWorking->Bits(), m_pOriginal->Bits(), m_pOriginal->ByteCount());
    return true;
}

quenvale::Outcome CPixelCleaner::SavePhoto(std::string path, int quality, bool replaceExisting)
{
    quenvale::SaveOptions options;
    options.quality = quality;
    options.replaceExisting = replaceExisting;
    quenvale::SaveResult result;
    return SavePhoto(path, options, result);
}

quenvale::Outcome CPixelCleaner::SavePhoto(const std::string& path,
                                           const quenvale::SaveOptions& options,
                                           quenvale::SaveResult& result)
{
    quenvale::Outcome saved = quenvale::SavePicture(*m_pWorking, m_pOriginal, m_source.get(),
                                                    path, options, result, m_kept.get());
    // Whatever happened, a save that kept the encoding has changed them.
    if (options.keepEncoding)
        m_kept.reset();
    return saved;
}

int CPixelCleaner::ApplyToWorking(const std::function<int(std::uint8_t*, int, int)>& op)
{
    int result = 0;
    WithPixelBlock(*m_pWorking, m_nWidth, m_nHeight,
                   [&](std::uint8_t* block) { result = op(block, m_nWidth, m_nHeight); });
    return result;
}

bool CPixelCleaner::CleanBadPixels(int nStrictness, int)
{
    WithPixelBlock(*m_pWorking, m_nWidth, m_nHeight, [&](std::uint8_t* block) {
        m_nFound = quenvale::filters::CleanBadPixels(block, m_nWidth, m_nHeight, nStrictness,
                                                     m_progress);
    });
    return true;
}

bool CPixelCleaner::CleanHotPixels(int nStrictness, int)
{
    WithPixelBlock(*m_pWorking, m_nWidth, m_nHeight, [&](std::uint8_t* block) {
        m_nFound = quenvale::filters::CleanHotPixels(block, m_nWidth, m_nHeight, nStrictness,
                                                     m_progress);
    });
    return true;
}

bool CPixelCleaner::CleanDarkPixels(int nStrictness, int)
{
    WithPixelBlock(*m_pWorking, m_nWidth, m_nHeight, [&](std::uint8_t* block) {
        m_nFound = quenvale::filters::CleanDarkPixels(block, m_nWidth, m_nHeight, nStrictness,
                                                      m_progress);
    });
    return true;
}

bool CPixelCleaner::CleanPurpleFringing(int nStrictness, int nEdgeStrictness)
{
    WithPixelBlock(*m_pWorking, m_nWidth, m_nHeight, [&](std::uint8_t* block) {
        m_nFound = quenvale::filters::CleanPurpleFringing(block, m_nWidth, m_nHeight, nStrictness,
                                                          nEdgeStrictness, m_progress);
    });
    return true;
}

bool CPixelCleaner::MedianFilter3x3(int, int)
{
    WithPixelBlock(*m_pWorking, m_nWidth, m_nHeight, [&](std::uint8_t* block) {
        quenvale::filters::MedianFilter3x3(block, m_nWidth, m_nHeight, m_progress);
    });
    return true;
}

bool CPixelCleaner::MedianFilter1x5(int, int)
{
    WithPixelBlock(*m_pWorking, m_nWidth, m_nHeight, [&](std::uint8_t* block) {
        quenvale::filters::MedianFilter1x5(block, m_nWidth, m_nHeight, m_progress);
    });
    return true;
}

bool CPixelCleaner::MedianFilter1x3(int, int)
{
    WithPixelBlock(*m_pWorking, m_nWidth, m_nHeight, [&](std::uint8_t* block) {
        quenvale::filters::MedianFilter1x3(block, m_nWidth, m_nHeight, m_progress);
    });
    return true;
}
