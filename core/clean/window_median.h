#pragma once
// Replacement of one pixel by the per-channel median of its 5 x 5 window (the
// 13th smallest of 25 values), as the hot and dark pixel cleaners do it. The
// pixel must lie at least 2 pixels inside every border.
#include <cstdint>

namespace quenvale::filters {

void ReplaceByWindowMedian5x5(std::uint8_t* block, int w, int x, int y);

// The two forms behind it, both kept callable so that each can be checked.
void ReplaceByWindowMedian5x5Portable(std::uint8_t* block, int w, int x, int y);
// Returns false (and changes nothing) where the SSE2 kernels are not built.
bool ReplaceByWindowMedian5x5Simd(std::uint8_t* block, int w, int x, int y);

}  // namespace quenvale::filters
