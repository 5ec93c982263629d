#pragma once
// The seven cleaning operations as data, shared by the workbench, the series
// run and the command-line cleaner: texts, result formats, and the arguments
// derived from the two slider positions.
#include <array>
#include <string>
#include <string_view>

class CPixelCleaner;

namespace quenvale {

struct OperationInfo {
    const char* itemText;      // the combo box item
    const char* resultFormat;  // "%d" is the found count; empty for the medians
    const char* shortName;     // the command line's name for it
    bool counts;               // a counting cleaner, steered by both sliders
};

inline constexpr int kOperationCount = 7;
inline constexpr int kDefaultOperation = 1;  // "Clean Hot Pixel"

inline constexpr std::array<OperationInfo, kOperationCount> kOperations{{
    {"Clean Bad Pixel", "Found bad %d pixels.", "bad", true},
    {"Clean Hot Pixel", "Found hot %d pixels.", "hot", true},
    {"Clean Dark Pixel", "Found dark %d pixels.", "dark", true},
    {"Clean Purple Fringing", "Found purple %d pixels.", "purple", true},
    {"Median Filter(3*3)", "", "median3x3", false},
    {"Median Filter(1*5)", "", "median1x5", false},
    {"Median Filter(1*3)", "", "median1x3", false},
}};

// The two sliders: "Filter Sensibility" 0..99 and "Filter Quality" 0..20.
inline constexpr int kSensibilityMax = 99;
inline constexpr int kQualityMax = 20;
inline constexpr int kDefaultSensibility = 80;
inline constexpr int kDefaultQuality = 10;
// Every picture Quenvale writes is written with this JPEG quality.
inline constexpr int kSaveQuality = 99;

struct OperationArguments {
    int nStrictness = 0;
    int nEdgeStrictness = 0;
};

// 99 - sensibility and 20 - quality for the cleaners, 0 and 0 for the medians.
OperationArguments ArgumentsFromSliders(int operation, int sensibility, int quality);

// Runs operation (0..6) on the pair's working copy with the given arguments.
bool RunOperation(CPixelCleaner& cleaner, int operation, OperationArguments arguments);

// The result format filled with the found count; empty for a median filter.
std::string ResultText(int operation, int found);

// name + " W:%d H:%d " + result text: the workbench's status line after a clean.
std::string CleanStatusLine(const std::string& name, int width, int height, int operation,
                            int found);

// Index of an operation given as "0".."6" or by its short name; -1 when unknown.
int OperationFromName(std::string_view name);

}  // namespace quenvale
