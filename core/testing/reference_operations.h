#pragma once
// The seven operations written out literally, step by step as described, with
// no shortcut of any kind. The fast forms in filters/ must match them byte for
// byte, count for count and progress call for progress call. Slow on purpose.
#include "core/base/progress_callback.h"

#include <cstdint>

namespace quenvale::reference {

// One pixel of the block: channel 0, 1, 2 as stored (blue, green, red).
struct Pixel {
    int c0;
    int c1;
    int c2;
};

Pixel PixelAt(const std::uint8_t* block, int w, int x, int y);

int ColorDistanceSq(Pixel p, Pixel q);
int BrightnessDiff(Pixel p, Pixel q);
// Bubble sort of n passes in place, then the element at index n / 2.
std::uint8_t MedianOfBytes(std::uint8_t* values, int n);
bool ReplaceByWindowMedian(std::uint8_t* block, int w, int h, int x, int y, int r);
int PurpleDistance(int c0, int c1, int c2);
int PixelBrightness(const std::uint8_t* block, int w, int x, int y);

int CleanBadPixels(std::uint8_t* block, int w, int h, int nStrictness,
                   const ProgressCallback& progress);
int CleanHotPixels(std::uint8_t* block, int w, int h, int nStrictness,
                   const ProgressCallback& progress);
int CleanDarkPixels(std::uint8_t* block, int w, int h, int nStrictness,
                    const ProgressCallback& progress);
int CleanPurpleFringing(std::uint8_t* block, int w, int h, int nStrictness, int nEdgeStrictness,
                        const ProgressCallback& progress);
void MedianFilter3x3(std::uint8_t* block, int w, int h, const ProgressCallback& progress);
void MedianFilter1x5(std::uint8_t* block, int w, int h, const ProgressCallback& progress);
void MedianFilter1x3(std::uint8_t* block, int w, int h, const ProgressCallback& progress);

}  // namespace quenvale::reference
