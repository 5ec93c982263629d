#pragma once
// Row kernels of the three recursive median filters. A row is 3 x w bytes of
// interleaved channels, so a pixel's neighbour in the same channel lies 3 bytes away.
//
// Every window median here is a min/max expression of values known before the
// row starts and of the already filtered pixels to the left. For the 3 x 3 and
// 1 x 3 windows only the left neighbour r is filtered, and on a chain of values
// such an expression equals max(low, min(r, high)) with low = f(0) and
// high = f(255). A row thus splits into a bounds pass over the whole row, which
// vectorises, and a recursion of two operations per pixel.
#include <cstdint>

namespace quenvale::filters {

// Bounds of the 3 x 3 median of the pixels 1..w-2 of a row, from the final row
// above, the unfiltered row itself and the unfiltered row below. low and high
// get 3 x (w - 2) bytes each, the first for pixel 1. Needs w >= 3.
void MedianBounds3x3(const std::uint8_t* above, const std::uint8_t* row,
                     const std::uint8_t* below, int w, std::uint8_t* low, std::uint8_t* high);

// One row of the recursive 1 x 3 median, in place. Needs w >= 3.
void MedianRow1x3(std::uint8_t* row, int w);

// row pixel x = max(low, min(pixel x - 1, high)) for x = 1..w-2, left to right,
// channel by channel. low and high need one readable byte beyond their 3 x (w - 2).
void ApplyRecursiveBounds(std::uint8_t* row, int w, const std::uint8_t* low,
                          const std::uint8_t* high);

// The sorted triples (s0 <= s1 <= s2) of the unfiltered values of pixels
// x, x + 1 and x + 2 of a row, channel by channel, for x = 2..w-3; 3 x (w - 4)
// bytes each, the first for pixel 2. Needs w >= 5.
void SortedTriples(const std::uint8_t* row, int w, std::uint8_t* s0, std::uint8_t* s1,
                   std::uint8_t* s2);

// The recursive 1 x 5 median of pixels 2..w-3 from the triples above: with a, b
// the two filtered values to the left, the median of the five is
// median(max(min(a, b), s0), s1, min(max(a, b), s2)), since it lies between s0
// and s2 and the two pairs bound it from both sides. The triples need one
// readable byte beyond their 3 x (w - 4).
void ApplyRecursiveMedian5(std::uint8_t* row, int w, const std::uint8_t* s0,
                           const std::uint8_t* s1, const std::uint8_t* s2);

}  // namespace quenvale::filters
