#pragma once
// Reduced copies of a picture for painting it below 100%: each level half the
// size of the one before, down to a single pixel. A pane that shows the
// whole of a 15-megapixel picture then smooths a few hundred thousand pixels
// instead of fifteen million on every paint.
#include "core/jpeg/bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quenvale {

// A grid of `channels` bytes a pixel, rows without padding, top row first.
struct ByteGrid {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<std::uint8_t> bytes;

    bool Empty() const { return bytes.empty(); }
    std::size_t RowBytes() const { return std::size_t(width) * channels; }
    const std::uint8_t* Row(int y) const { return bytes.data() + RowBytes() * std::size_t(y); }
    std::uint8_t* Row(int y) { return bytes.data() + RowBytes() * std::size_t(y); }
};

enum class Reduction {
    Average,  // pictures: the mean of each 2 x 2 block
    Maximum,  // masks and differences: a single marked pixel survives every level
};

// Halves a grid: each output pixel from the 2 x 2 block at twice its position
// (the last column or row of an odd side stands for itself).
ByteGrid Halve(const std::uint8_t* bits, int width, int height, int channels,
               Reduction reduction);

// The levels 1, 2, ... of a grid: level k is reduced by 2^k. Level 0 is the
// grid itself and is not held here.
class ViewPyramid {
public:
    ViewPyramid() = default;
    // Builds every level down to a single pixel.
    ViewPyramid(const std::uint8_t* bits, int width, int height, int channels,
                Reduction reduction);
    // A pyramid that holds only one level: a picture decoded at a reduced
    // scale, for painting before the full picture is there.
    static ViewPyramid FromLevel(int level, ByteGrid grid);
    // Level 1 followed by the levels of a pyramid built from level 1 itself.
    static ViewPyramid Prepend(ByteGrid level1, ViewPyramid fromLevel1);

    // The grid of level k (k >= 1), or null when it is not held.
    const ByteGrid* Level(int k) const;
    int FirstLevel() const { return m_first; }
    int LastLevel() const { return m_first + int(m_levels.size()) - 1; }
    bool Empty() const { return m_levels.empty(); }

private:
    int m_first = 1;
    std::vector<ByteGrid> m_levels;
};

// The level to paint from at scale (< 1): the smallest grid still at least as
// large as the scaled picture, so a smooth scaling only ever shrinks by at
// most half.
int PaintLevelFor(double scale);

// The level whose cells are at least one screen pixel at scale: every marked
// cell of a mask stays visible when drawn without smoothing.
int MarkLevelFor(double scale);

}  // namespace quenvale
