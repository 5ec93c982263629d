#pragma once
// Row kernels of the counting cleaners. Each works on rows of 3 x w bytes of
// interleaved channels and finds the few pixels that need the exact,
// pixel-by-pixel treatment; the caller gives that treatment in raster order.
#include <cstdint>
#include <vector>

namespace quenvale::filters {

// Channel sums c0 + c1 + c2 of one row, with room on both sides: index -16 to
// w + 15 is valid, and everything outside 0..w-1 reads 0.
class ChannelSumRow {
public:
    explicit ChannelSumRow(int w);
    void Fill(const std::uint8_t* row);
    const std::int16_t* Sums() const { return m_sums.data() + kMargin; }

private:
    static constexpr int kMargin = 16;
    int m_w;
    std::vector<std::int16_t> m_sums;
};

// The brightness-difference map value of every pixel x of a row, from the
// channel sums of the row above, the row itself and the row below: the sum
// over the 3 x 3 window of (s(x, y) - s(n)) / 6, divided by 9, each division
// truncating toward zero. Bit x % 16 of flags[x / 16] is set where the value
// is at least bound (atLeast) or at most bound (!atLeast). Only the bits of
// x = 1..w-2 have meaning; flags holds (w + 15) / 16 entries.
void BrightnessDiffFlags(const ChannelSumRow& above, const ChannelSumRow& row,
                         const ChannelSumRow& below, int w, int bound, bool atLeast,
                         std::uint16_t* flags);

// The pixels x = 1..w-2, ascending, of which some channel differs by more than
// limit (-1..254) from the same channel of the pixel above-left. Returns their
// number; candidates needs room for w entries.
int FarFromAboveLeft(const std::uint8_t* above, const std::uint8_t* row, int w, int limit,
                     int* candidates);

// The pixels x = first..last, ascending, whose squared distance from full
// purple, (255 - c0)^2 + c1^2 + (255 - c2)^2, is below limitSq. Returns their
// number; candidates needs room for last - first + 1 entries.
int NearPurple(const std::uint8_t* row, int first, int last, int limitSq, int* candidates);

// brightness[x] = (c0 + c1 + c2) / 3 of pixel x, for the whole row.
void PixelBrightnessRow(const std::uint8_t* row, int w, std::uint8_t* brightness);

}  // namespace quenvale::filters
