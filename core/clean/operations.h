#pragma once
// The seven pixel cleaning operations as pure functions on a pixel block: w x h
// pixels, 3 bytes each (blue, green, red), rows of exactly 3 x w bytes, top row
// first. Each works in place in raster order and reports its progress before
// every row it visits. The counting cleaners return how many pixels they replaced.
#include "core/base/progress_callback.h"

#include <cstdint>

namespace quenvale::filters {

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

}  // namespace quenvale::filters
