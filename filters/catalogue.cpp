/*
 * Maps an operation number to what the user interface needs: arguments from slider positions, the
 * cleaner method to run, and the text for its result. The number indexes both kOperations and the
 * method table in RunOperation, so a number from OperationFromName can be passed straight to the
 * other functions. Out-of-range numbers are turned away before either table is read.
 */
#include "filters/catalogue.h"

#include "photo/pixel_cleaner.h"

#include <cstdio>

namespace quenvale {

OperationArguments ArgumentsFromSliders(int operation, int sensibility, int quality)
{
    if (operation < 0 || operation >= kOperationCount || !kOperations[operation].counts)
        return {0, 0};
    // Moving a slider up lowers its strictness: 80 and 10 give 19 and 10. Nothing is clamped, so a
    // sensibility of 100 would give -1.
    return {kSensibilityMax - sensibility, kQualityMax - quality};
}

bool RunOperation(CPixelCleaner& cleaner, int operation, OperationArguments a)
{
    using Method = bool (CPixelCleaner::*)(int, int);
    // Must keep the row order of kOperations, or an operation would run under another one's texts.
    static constexpr std::array<Method, kOperationCount> methods{
        &CPixelCleaner::CleanBadPixels,      &CPixelCleaner::CleanHotPixels,
        &CPixelCleaner::CleanDarkPixels,     &CPixelCleaner::CleanPurpleFringing,
        &CPixelCleaner::MedianFilter3x3,     &CPixelCleaner::MedianFilter1x5,
        &CPixelCleaner::MedianFilter1x3,
    };
    if (operation < 0 || operation >= kOperationCount)
        return false;
    return (cleaner.*methods[operation])(a.nStrictness, a.nEdgeStrictness);
}

std::string ResultText(int operation, int found)
{
    if (operation < 0 || operation >= kOperationCount || !kOperations[operation].counts)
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
    return name + header + ResultText(operation, found);
}

int OperationFromName(std::string_view name)
{
    // One character can only stand for ten operations; an eleventh would need another parser.
    if (name.size() == 1 && name[0] >= '0' && name[0] < '0' + kOperationCount)
        return name[0] - '0';
    for (int i = 0; i < kOperationCount; ++i)
        if (name == kOperations[i].shortName)
            return i;
    return -1;
}

}  // namespace quenvale
