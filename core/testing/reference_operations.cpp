/*
 * Cleans and median-filters a block of three-byte pixels in place, its rows packed one after
 * another without padding. The operations scan from the top row down and write results straight
 * into the block, so later windows can read values already changed. The hot, dark and purple
 * operations first fill whole-block maps from the untouched pixels and consult them in a second
 * pass. The cleaning operations return how many pixels they replaced.
 */
#include "core/testing/reference_operations.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace quenvale::reference {

namespace {

// The progress message: a 32-bit float made from a fraction computed in double.
void SendProgress(const ProgressCallback& progress, double fraction)
{
    const float value = static_cast<float>(fraction);
    if (progress)
        progress(value);
}

std::uint8_t* ByteAt(std::uint8_t* block, int w, int x, int y, int c)
{
    return block + 3 * (std::size_t(y) * w + x) + c;
}

// The map holds the mean BrightnessDiff of each inner pixel against its 3 x 3 surroundings, itself
// included as a zero. A lone white pixel on black gives 8 * 127 = 1016, and 1016 / 9 = 112, which
// fits the signed byte. Finishing the map before replacing anything keeps a repaired pixel from
// changing the verdict on its neighbours.
int CleanHotOrDarkPixels(std::uint8_t* block, int w, int h, int nStrictness, bool hot,
                         const ProgressCallback& progress)
{
    auto map = std::make_unique<std::int8_t[]>(std::size_t(w) * h);

    for (int y = 1; y <= h - 2; ++y) {
        SendProgress(progress, 0.5 * y / (h - 1));
        for (int x = 1; x <= w - 2; ++x) {
            const Pixel c = PixelAt(block, w, x, y);
            int sum = 0;
            for (int j = y - 1; j <= y + 1; ++j)
                for (int i = x - 1; i <= x + 1; ++i)
                    sum += BrightnessDiff(c, PixelAt(block, w, i, j));
            map[std::size_t(y) * w + x] = static_cast<std::int8_t>(sum / 9);
        }
    }

    int found = 0;
    // Starting one pixel further in than the map pass leaves room for the 5 x 5 window, so
    // ReplaceByWindowMedian cannot refuse here.
    for (int y = 2; y <= h - 3; ++y) {
        SendProgress(progress, 0.5 * y / (h - 2) + 0.5);
        for (int x = 2; x <= w - 3; ++x) {
            const int g = map[std::size_t(y) * w + x];
            const bool defective = hot ? double(g) > 0.25 * double(nStrictness)
                                       : double(g) < -1.25 * double(nStrictness);
            if (defective) {
                ++found;
                ReplaceByWindowMedian(block, w, h, x, y, 2);
            }
        }
    }
    return found;
}

}  // namespace

Pixel PixelAt(const std::uint8_t* block, int w, int x, int y)
{
    const std::uint8_t* p = block + 3 * (std::size_t(y) * w + x);
    return {p[0], p[1], p[2]};
}

int ColorDistanceSq(Pixel p, Pixel q)
{
    return (p.c0 - q.c0) * (p.c0 - q.c0) + (p.c1 - q.c1) * (p.c1 - q.c1)
           + (p.c2 - q.c2) * (p.c2 - q.c2);
}

// Half the difference in mean brightness, positive when p is the brighter. Truncation is towards
// zero: sums that differ by 5 give 0, and white against black gives 765 / 6 = 127.
int BrightnessDiff(Pixel p, Pixel q)
{
    return ((p.c0 + p.c1 + p.c2) - (q.c0 + q.c1 + q.c2)) / 6;
}

// Leaves the caller's array sorted. The counts passed here are odd, so n / 2 is the true middle,
// index 12 of 25 for example.
std::uint8_t MedianOfBytes(std::uint8_t* values, int n)
{
    for (int pass = 0; pass < n; ++pass) {
        for (int i = 0; i + 1 < n; ++i) {
            if (values[i] > values[i + 1]) {
                const std::uint8_t t = values[i];
                values[i] = values[i + 1];
                values[i + 1] = t;
            }
        }
    }
    return values[n / 2];
}

// Each channel gets its own median, so the new colour need not occur in the window. If the window
// would cross the border, nothing changes and the result is false.
bool ReplaceByWindowMedian(std::uint8_t* block, int w, int h, int x, int y, int r)
{
    if (x - r < 0 || y - r < 0 || x + r >= w || y + r >= h)
        return false;
    const int side = 2 * r + 1;
    auto channels = std::make_unique<std::uint8_t[]>(3 * std::size_t(side) * side);
    for (int c = 0; c < 3; ++c) {
        std::uint8_t* values = channels.get() + c * side * side;
        int n = 0;
        for (int j = y - r; j <= y + r; ++j)
            for (int i = x - r; i <= x + r; ++i)
                values[n++] = *ByteAt(block, w, i, j, c);
    }
    for (int c = 0; c < 3; ++c)
        *ByteAt(block, w, x, y, c) = MedianOfBytes(channels.get() + c * side * side, side * side);
    return true;
}

// Distance to (255, 0, 255), rounded down: (200, 50, 200) gives 3025 + 2500 + 3025 = 8550, whose
// root 92.47 becomes 92.
int PurpleDistance(int c0, int c1, int c2)
{
    const int sq = (255 - c0) * (255 - c0) + c1 * c1 + (255 - c2) * (255 - c2);
    return static_cast<int>(std::floor(std::sqrt(double(sq))));
}

int PixelBrightness(const std::uint8_t* block, int w, int x, int y)
{
    const Pixel p = PixelAt(block, w, x, y);
    return (p.c0 + p.c1 + p.c2) / 3;
}

// An nStrictness of 50 puts the threshold at 147500. The largest possible squared distance is
// 195075, so at 100 (195000) only opposite corners of the colour cube exceed it, and at 101
// nothing does.
int CleanBadPixels(std::uint8_t* block, int w, int h, int nStrictness,
                   const ProgressCallback& progress)
{
    // 64-bit, so that no argument value can overflow the threshold.
    const long long threshold = 950LL * nStrictness + 100000;
    int found = 0;
    const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
    const int dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
    for (int y = 1; y <= h - 2; ++y) {
        SendProgress(progress, double(y) / double(h));
        for (int x = 1; x <= w - 2; ++x) {
            const Pixel c = PixelAt(block, w, x, y);
            int distances[8];
            for (int k = 0; k < 8; ++k)
                distances[k] = ColorDistanceSq(c, PixelAt(block, w, x + dx[k], y + dy[k]));
            // One neighbour within the threshold is enough to keep the pixel, so two adjacent
            // defects of like colour protect each other.
            bool bad = true;
            for (int k = 0; k < 8; ++k)
                if (distances[k] <= threshold)
                    bad = false;
            if (!bad)
                continue;
            for (int ch = 0; ch < 3; ++ch) {
                int sum = 0;
                for (int k = 0; k < 8; ++k)
                    sum += *ByteAt(block, w, x + dx[k], y + dy[k], ch);
                *ByteAt(block, w, x, y, ch) = static_cast<std::uint8_t>(sum / 8);
            }
            ++found;
        }
    }
    return found;
}

// Hot means a map value above a quarter of nStrictness: at 40 it takes 11 or more.
int CleanHotPixels(std::uint8_t* block, int w, int h, int nStrictness,
                   const ProgressCallback& progress)
{
    return CleanHotOrDarkPixels(block, w, h, nStrictness, true, progress);
}

// Dark needs five times the margin of hot: at 40 the map value must be -51 or lower.
int CleanDarkPixels(std::uint8_t* block, int w, int h, int nStrictness,
                    const ProgressCallback& progress)
{
    return CleanHotOrDarkPixels(block, w, h, nStrictness, false, progress);
}

// Corrects pixels that are both near purple and on a strong brightness edge. The purple distances
// come from the untouched block, but edge brightness is read live and includes corrections made
// earlier in the pass.
int CleanPurpleFringing(std::uint8_t* block, int w, int h, int nStrictness, int nEdgeStrictness,
                        const ProgressCallback& progress)
{
    auto distance = std::make_unique<int[]>(std::size_t(w) * h);
    auto edge = std::make_unique<int[]>(std::size_t(w) * h);
    int found = 0;

    for (int y = 0; y <= h - 1; ++y) {
        SendProgress(progress, 0.5 * y / h);
        for (int x = 0; x <= w - 1; ++x) {
            const Pixel p = PixelAt(block, w, x, y);
            distance[std::size_t(y) * w + x] = PurpleDistance(p.c0, p.c1, p.c2);
        }
    }

    if (h > 10) {
        // A higher nStrictness narrows the purple range: 50 accepts distances below 150, and 125
        // or more accepts none.
        const long long purpleLimit = 2 * (125 - (long long)nStrictness);
        const long long edgeLimit = 20LL * nEdgeStrictness;
        for (int y = 5; y <= h - 6; ++y) {
            SendProgress(progress, 0.5 * y / (h - 10) + 0.5);
            if (w <= 10)
                continue;
            for (int x = 5; x <= w - 6; ++x) {
                auto b = [&](int i, int j) { return PixelBrightness(block, w, i, j); };
                // Five pixels before minus five after, without the centre: a flat area gives 0, a
                // step from 100 to 60 gives 200. At nEdgeStrictness 10 that step alone just fails,
                // as the sum must exceed 200.
                const int horizontal = b(x - 5, y) + b(x - 4, y) + b(x - 3, y) + b(x - 2, y)
                                       + b(x - 1, y) - b(x + 1, y) - b(x + 2, y) - b(x + 3, y)
                                       - b(x + 4, y) - b(x + 5, y);
                const int vertical = b(x, y - 5) + b(x, y - 4) + b(x, y - 3) + b(x, y - 2)
                                     + b(x, y - 1) - b(x, y + 1) - b(x, y + 2) - b(x, y + 3)
                                     - b(x, y + 4) - b(x, y + 5);
                const std::size_t at = std::size_t(y) * w + x;
                edge[at] = std::abs(horizontal) + std::abs(vertical);
                if (distance[at] < purpleLimit && edge[at] > edgeLimit) {
                    std::uint8_t* p = ByteAt(block, w, x, y, 0);
                    // u must be taken before any channel is overwritten. Each channel keeps a
                    // third of itself and gains a green-weighted grey: (200, 50, 200) has u = 83
                    // and becomes (149, 99, 149). The peak is 85 + 170 = 255, so the casts lose
                    // nothing.
                    const int u = (p[0] + 2 * p[1] + p[2]) / 6;
                    p[0] = static_cast<std::uint8_t>(p[0] / 3 + u);
                    p[1] = static_cast<std::uint8_t>(p[1] / 3 + u);
                    p[2] = static_cast<std::uint8_t>(p[2] / 3 + u);
                    ++found;
                }
            }
        }
    }
    return found;
}

// The window holds filtered values above and to the left and unfiltered ones elsewhere, so
// filtering from a copy would give different bytes. The outermost pixels stay unchanged.
void MedianFilter3x3(std::uint8_t* block, int w, int h, const ProgressCallback& progress)
{
    for (int y = 1; y <= h - 2; ++y) {
        SendProgress(progress, double(y) / double(h - 1));
        for (int x = 1; x <= w - 2; ++x) {
            std::uint8_t values[3][9];
            for (int c = 0; c < 3; ++c) {
                int n = 0;
                for (int j = y - 1; j <= y + 1; ++j)
                    for (int i = x - 1; i <= x + 1; ++i)
                        values[c][n++] = *ByteAt(block, w, i, j, c);
            }
            for (int c = 0; c < 3; ++c)
                *ByteAt(block, w, x, y, c) = MedianOfBytes(values[c], 9);
        }
    }
}

// Filters the first and last rows too, but leaves two pixels at either end of a row. In a flat row
// a bright run of two pixels vanishes and a run of three survives.
void MedianFilter1x5(std::uint8_t* block, int w, int h, const ProgressCallback& progress)
{
    for (int y = 0; y <= h - 1; ++y) {
        SendProgress(progress, double(y) / double(h));
        for (int x = 2; x <= w - 3; ++x) {
            std::uint8_t values[3][5];
            for (int c = 0; c < 3; ++c) {
                int n = 0;
                for (int i = x - 2; i <= x + 2; ++i)
                    values[c][n++] = *ByteAt(block, w, i, y, c);
            }
            for (int c = 0; c < 3; ++c)
                *ByteAt(block, w, x, y, c) = MedianOfBytes(values[c], 5);
        }
    }
}

// In a flat row this removes single outliers only: in 10, 90, 90, 10 both middle values survive.
void MedianFilter1x3(std::uint8_t* block, int w, int h, const ProgressCallback& progress)
{
    for (int y = 0; y <= h - 1; ++y) {
        SendProgress(progress, double(y) / double(h));
        for (int x = 1; x <= w - 2; ++x) {
            std::uint8_t values[3][3];
            for (int c = 0; c < 3; ++c) {
                int n = 0;
                for (int i = x - 1; i <= x + 1; ++i)
                    values[c][n++] = *ByteAt(block, w, i, y, c);
            }
            for (int c = 0; c < 3; ++c)
                *ByteAt(block, w, x, y, c) = MedianOfBytes(values[c], 3);
        }
    }
}

}  // namespace quenvale::reference
