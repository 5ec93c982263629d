/*
 * Connects the operation table to the filters that do the work. The kernels give filters with
 * different parameters one signature, so that RunOperation can call whichever the table entry
 * names. Slider positions become strictness values in ArgumentsFromSliders, RunOperation applies
 * the kernel to the working copy and stores the count, and ResultText turns a count into words. An
 * operation index is checked with IsOperation before it is used on the table.
 */
#include "core/clean/catalogue.h"

#include "core/clean/defect_cleaning.h"
#include "core/clean/operations.h"
#include "core/clean/pixel_cleaner.h"

#include <cstdio>

namespace quenvale {

namespace kernels {

int CleanBadPixels(std::uint8_t* b, int w, int h, const OperationArguments& a,
                   const ProgressCallback& p)
{
    return filters::CleanBadPixels(b, w, h, a.nStrictness, p);
}

int CleanHotPixels(std::uint8_t* b, int w, int h, const OperationArguments& a,
                   const ProgressCallback& p)
{
    return filters::CleanHotPixels(b, w, h, a.nStrictness, p);
}

int CleanDarkPixels(std::uint8_t* b, int w, int h, const OperationArguments& a,
                    const ProgressCallback& p)
{
    return filters::CleanDarkPixels(b, w, h, a.nStrictness, p);
}

int CleanPurpleFringing(std::uint8_t* b, int w, int h, const OperationArguments& a,
                        const ProgressCallback& p)
{
    return filters::CleanPurpleFringing(b, w, h, a.nStrictness, a.nEdgeStrictness, p);
}

int MedianFilter3x3(std::uint8_t* b, int w, int h, const OperationArguments&,
                    const ProgressCallback& p)
{
    filters::MedianFilter3x3(b, w, h, p);
    // The 0 only satisfies the kernel signature; RunOperation drops it because the table marks
    // medians as not counting.
    return 0;
}

int MedianFilter1x5(std::uint8_t* b, int w, int h, const OperationArguments&,
                    const ProgressCallback& p)
{
    filters::MedianFilter1x5(b, w, h, p);
    return 0;
}

int MedianFilter1x3(std::uint8_t* b, int w, int h, const OperationArguments&,
                    const ProgressCallback& p)
{
    filters::MedianFilter1x3(b, w, h, p);
    return 0;
}

int CleanCameraDefects(std::uint8_t* b, int w, int h, const OperationArguments& a,
                       const ProgressCallback& p)
{
    // RunOperation refuses a missing map before it gets here, so the 0 serves direct calls of the
    // kernel.
    return a.defectMap ? defects::CleanCameraDefects(b, w, h, *a.defectMap, p) : 0;
}

}  // namespace kernels

OperationArguments ArgumentsFromSliders(int operation, int sensibility, int quality)
{
    if (!IsOperation(operation) || !kOperations[operation].usesSliders)
        return {};
    // The sliders run against the strictness: the defaults 80 and 10 give 19 and 10, and full
    // sensibility gives 0. Nothing is clamped, so positions must already be within the slider
    // ranges.
    return {kSensibilityMax - sensibility, kQualityMax - quality, nullptr};
}

bool RunOperation(CPixelCleaner& cleaner, int operation, OperationArguments a)
{
    if (!IsOperation(operation))
        return false;
    const OperationInfo& entry = kOperations[operation];
    if (entry.needsDefectMap && !a.defectMap)
        return false;
    const int found = cleaner.ApplyToWorking([&](std::uint8_t* block, int w, int h) {
        return entry.kernel(block, w, h, a, cleaner.Progress());
    });
    // A median leaves the last count where it was.
    if (entry.counts)
        cleaner.m_nFound = found;
    // True says that the operation ran, even if it found no pixels.
    return true;
}

std::string ResultText(int operation, int found)
{
    if (!IsOperation(operation) || !kOperations[operation].counts)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, kOperations[operation].resultFormat, found);
    return text;
}

std::string CleanStatusLine(const std::string& name, int width, int height, int operation,
                            int found)
{
    char header[64];
    std::snprintf(header, sizeof header, " W:%d H:%d ", width, height);
    // For a median the result text is empty and the line ends with the header's trailing space.
    return name + header + ResultText(operation, found);
}

int OperationFromName(std::string_view name)
{
    // One character covers indices 0 to 9 only. With 8 operations "7" gives 7, while "8" falls
    // through to the names; a table of more than ten entries would need real number parsing.
    if (name.size() == 1 && name[0] >= '0' && name[0] < '0' + kOperationCount)
        return name[0] - '0';
    for (int i = 0; i < kOperationCount; ++i)
        if (name == kOperations[i].shortName)
            return i;
    return -1;
}

}  // namespace quenvale
