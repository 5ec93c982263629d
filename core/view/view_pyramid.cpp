/*
 * Builds reduced copies of a picture by repeated halving and works out which of them suits a
 * scale. Halve sizes the output and picks the HalveRows instance for the reduction and channel
 * count; the constructor feeds each result into the next halving. The levels lie in m_levels
 * without gaps, and m_first is the number of the first one, so a lookup is a subtraction and a
 * range check.
 */
#include "core/view/view_pyramid.h"

#include <algorithm>
#include <cmath>

namespace quenvale {
namespace {

// Down to a single pixel: the marks of changed pixels need every level, and
// the small ones cost nothing.
constexpr int kSmallestSide = 1;

// C is the channel count when known at compile time (the loops then unroll),
// 0 when it is taken from the grid.
template <Reduction R, int C>
void HalveRows(const std::uint8_t* bits, int width, int height, int channelCount,
               ByteGrid& out)
{
    const int channels = C ? C : channelCount;
    const std::size_t inRow = std::size_t(width) * channels;
    for (int y = 0; y < out.height; ++y) {
        const std::uint8_t* top = bits + inRow * std::size_t(2 * y);
        // The last row of an odd height is paired with itself, as is the last column below, so
        // nothing past the grid is read. Averaging a row 10, 20, 30 gives 15 and 30.
        const std::uint8_t* bottom = 2 * y + 1 < height ? top + inRow : top;
        std::uint8_t* o = out.Row(y);
        for (int x = 0; x < out.width; ++x) {
            const int left = 2 * x * channels;
            const int right = 2 * x + 1 < width ? left + channels : left;
            for (int c = 0; c < channels; ++c) {
                const int a = top[left + c], b = top[right + c];
                const int d = bottom[left + c], e = bottom[right + c];
                // Adding 2 before the shift rounds to nearest: 1, 2, 2, 2 sum to 7 and give 2, not
                // 1.
                if constexpr (R == Reduction::Average)
                    o[x * channels + c] = std::uint8_t((a + b + d + e + 2) >> 2);
                else
                    o[x * channels + c] = std::uint8_t(std::max(std::max(a, b), std::max(d, e)));
            }
        }
    }
}

}  // namespace

ByteGrid Halve(const std::uint8_t* bits, int width, int height, int channels,
               Reduction reduction)
{
    ByteGrid out;
    out.width = (width + 1) / 2;
    out.height = (height + 1) / 2;
    out.channels = channels;
    out.bytes.resize(out.RowBytes() * std::size_t(out.height));
    const bool average = reduction == Reduction::Average;
    if (channels == 3)
        average ? HalveRows<Reduction::Average, 3>(bits, width, height, 3, out)
                : HalveRows<Reduction::Maximum, 3>(bits, width, height, 3, out);
    else if (channels == 1)
        average ? HalveRows<Reduction::Average, 1>(bits, width, height, 1, out)
                : HalveRows<Reduction::Maximum, 1>(bits, width, height, 1, out);
    else
        average ? HalveRows<Reduction::Average, 0>(bits, width, height, channels, out)
                : HalveRows<Reduction::Maximum, 0>(bits, width, height, channels, out);
    return out;
}

ViewPyramid::ViewPyramid(const std::uint8_t* bits, int width, int height, int channels,
                         Reduction reduction)
{
    if (!bits || width <= 0 || height <= 0)
        return;
    // Runs until both sides are 1; a side that gets there first stays at 1. A 1 x 1 picture yields
    // no levels.
    while (std::max(width, height) > kSmallestSide) {
        ByteGrid next = Halve(bits, width, height, channels, reduction);
        m_levels.push_back(std::move(next));
        const ByteGrid& last = m_levels.back();
        // The next halving reads the level just stored; the caller's bytes are needed only for the
        // first one.
        bits = last.bytes.data();
        width = last.width;
        height = last.height;
    }
}

// A level below 1 is taken as 1, because level 0 is never held.
ViewPyramid ViewPyramid::FromLevel(int level, ByteGrid grid)
{
    ViewPyramid pyramid;
    pyramid.m_first = std::max(1, level);
    pyramid.m_levels.push_back(std::move(grid));
    return pyramid;
}

// Shifts numbers by one: level 1 of fromLevel1 becomes level 2 here. This holds only if fromLevel1
// was built from level1.
ViewPyramid ViewPyramid::Prepend(ByteGrid level1, ViewPyramid fromLevel1)
{
    ViewPyramid pyramid;
    pyramid.m_first = 1;
    pyramid.m_levels.reserve(fromLevel1.m_levels.size() + 1);
    pyramid.m_levels.push_back(std::move(level1));
    for (ByteGrid& grid : fromLevel1.m_levels)
        pyramid.m_levels.push_back(std::move(grid));
    return pyramid;
}

const ByteGrid* ViewPyramid::Level(int k) const
{
    const int index = k - m_first;
    if (index < 0 || index >= int(m_levels.size()))
        return nullptr;
    return &m_levels[std::size_t(index)];
}

// Rounds down: scale 0.3 gives log2(3.33) = 1.74, so level 1, which is then shrunk by 0.6. The
// 1e-9 keeps an exact power of two from slipping a level through rounding error.
int PaintLevelFor(double scale)
{
    if (scale >= 1.0 || scale <= 0.0)
        return 0;
    return std::max(0, int(std::floor(std::log2(1.0 / scale) + 1e-9)));
}

// Rounds up instead: scale 0.3 gives level 2, whose 4-pixel cells cover 1.2 screen pixels. The
// held levels are not consulted, so Level may still answer null.
int MarkLevelFor(double scale)
{
    if (scale >= 1.0 || scale <= 0.0)
        return 0;
    return std::max(0, int(std::ceil(std::log2(1.0 / scale) - 1e-9)));
}

}  // namespace quenvale
