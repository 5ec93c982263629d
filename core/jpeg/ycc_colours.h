#pragma once
// libjpeg's YCbCr to RGB conversion, in its own 16-bit fixed point, as
// tables by sample: red = Y + crRed[Cr], blue = Y + cbBlue[Cb], green =
// Y + ((cbGreen[Cb] + crGreen[Cr]) >> 16). Readers that give libjpeg's
// pixels without it (single MCUs, a progressive file's DC scan) convert so.
#include <algorithm>
#include <cstdint>

namespace quenvale {

struct YccColours {
    int crRed[256], cbBlue[256];
    std::int64_t crGreen[256], cbGreen[256];
    YccColours()
    {
        constexpr int kScale = 16;
        constexpr std::int64_t kHalf = std::int64_t(1) << (kScale - 1);
        auto fix = [](double x) { return std::int64_t(x * 65536.0 + 0.5); };
        for (int i = 0; i < 256; ++i) {
            const std::int64_t x = i - 128;
            crRed[i] = int((fix(1.40200) * x + kHalf) >> kScale);
            cbBlue[i] = int((fix(1.77200) * x + kHalf) >> kScale);
            crGreen[i] = -fix(0.71414) * x;
            cbGreen[i] = -fix(0.34414) * x + kHalf;
        }
    }
    // One pixel, in the grid's order: blue, green, red.
    void ToBgr(int luma, int cb, int cr, std::uint8_t* out) const
    {
        auto clamp = [](int v) { return std::uint8_t(std::clamp(v, 0, 255)); };
        out[0] = clamp(luma + cbBlue[cb]);
        out[1] = clamp(luma + int((cbGreen[cb] + crGreen[cr]) >> 16));
        out[2] = clamp(luma + crRed[cr]);
    }
};

inline const YccColours& LibjpegYccColours()
{
    static const YccColours tables;
    return tables;
}

}  // namespace quenvale
