#pragma once
// The cleaning operations as data, the one list the workbench, the series run,
// the command-line cleaner, the tests and the benchmark all read: for each its
// texts, its kernel, what it counts and what it needs. A new operation is one
// entry here and its kernel file.
#include "core/base/progress_callback.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class CPixelCleaner;

namespace quenvale {

namespace defects {
struct DefectMap;
}

struct OperationArguments {
    int nStrictness = 0;
    int nEdgeStrictness = 0;
    // The camera's map, for the operation that needs one; never owned.
    const defects::DefectMap* defectMap = nullptr;
};

// An operation on a pixel block of w x h pixels (rows of 3 x w bytes, blue,
// green, red), in place. Returns the count it reports; 0 when it counts nothing.
using OperationKernel = int (*)(std::uint8_t* block, int w, int h,
                                const OperationArguments& arguments,
                                const ProgressCallback& progress);

struct OperationInfo {
    const char* itemText;      // the combo box item
    const char* resultFormat;  // "%d" is the found count; empty for the medians
    const char* shortName;     // the command line's name for it
    bool counts;               // reports how many pixels it replaced
    bool usesSliders;          // steered by the sliders: "Filter Sensibility" at least
    bool readsQuality;         // also reads "Filter Quality" (its edge strictness)
    bool needsDefectMap;       // works from the camera's defect map
    OperationKernel kernel;
};

namespace kernels {
int CleanBadPixels(std::uint8_t*, int, int, const OperationArguments&, const ProgressCallback&);
int CleanHotPixels(std::uint8_t*, int, int, const OperationArguments&, const ProgressCallback&);
int CleanDarkPixels(std::uint8_t*, int, int, const OperationArguments&, const ProgressCallback&);
int CleanPurpleFringing(std::uint8_t*, int, int, const OperationArguments&,
                        const ProgressCallback&);
int MedianFilter3x3(std::uint8_t*, int, int, const OperationArguments&, const ProgressCallback&);
int MedianFilter1x5(std::uint8_t*, int, int, const OperationArguments&, const ProgressCallback&);
int MedianFilter1x3(std::uint8_t*, int, int, const OperationArguments&, const ProgressCallback&);
int CleanCameraDefects(std::uint8_t*, int, int, const OperationArguments&,
                       const ProgressCallback&);
}  // namespace kernels

inline constexpr int kOperationCount = 8;
inline constexpr int kDefaultOperation = 1;  // "Clean Hot Pixel"

inline constexpr std::array<OperationInfo, kOperationCount> kOperations{{
    {"Clean Bad Pixel", "Found bad %d pixels.", "bad", true, true, false, false,
     kernels::CleanBadPixels},
    {"Clean Hot Pixel", "Found hot %d pixels.", "hot", true, true, false, false,
     kernels::CleanHotPixels},
    {"Clean Dark Pixel", "Found dark %d pixels.", "dark", true, true, false, false,
     kernels::CleanDarkPixels},
    {"Clean Purple Fringing", "Found purple %d pixels.", "purple", true, true, true, false,
     kernels::CleanPurpleFringing},
    {"Median Filter(3*3)", "", "median3x3", false, false, false, false, kernels::MedianFilter3x3},
    {"Median Filter(1*5)", "", "median1x5", false, false, false, false, kernels::MedianFilter1x5},
    {"Median Filter(1*3)", "", "median1x3", false, false, false, false, kernels::MedianFilter1x3},
    {"Clean Camera Defects", "Found defects %d pixels.", "defects", true, false, false, true,
     kernels::CleanCameraDefects},
}};

// The two sliders: "Filter Sensibility" 0..99 and "Filter Quality" 0..20.
inline constexpr int kSensibilityMax = 99;
inline constexpr int kQualityMax = 20;
inline constexpr int kDefaultSensibility = 80;
inline constexpr int kDefaultQuality = 10;
// Every picture Quenvale writes is written with this JPEG quality.
inline constexpr int kSaveQuality = 99;

// Whether operation is an index of the catalogue.
constexpr bool IsOperation(int operation)
{
    return operation >= 0 && operation < kOperationCount;
}

// 99 - sensibility and 20 - quality for the operations the sliders steer, else 0 and 0.
OperationArguments ArgumentsFromSliders(int operation, int sensibility, int quality);

// Runs the operation on the pair's working copy, reporting progress to the
// pair's callback; a counting operation leaves its count in the pair. False
// for an unknown index, and for an operation that needs a defect map without one.
bool RunOperation(CPixelCleaner& cleaner, int operation, OperationArguments arguments);

// The result format filled with the found count; empty for a median filter.
std::string ResultText(int operation, int found);

// name + " W:%d H:%d " + result text: the workbench's status line after a clean.
std::string CleanStatusLine(const std::string& name, int width, int height, int operation,
                            int found);

// Index of an operation given by its number ("0", "1", ...) or its short name;
// -1 when unknown.
int OperationFromName(std::string_view name);

}  // namespace quenvale
