/*
 * Repairs pixels in place in a block of packed rows, three bytes to a pixel. Single-pass filters
 * read neighbours that the same scan has already changed above and to the left, so scan order is
 * part of their result. The hot, dark and purple cleaners first measure the untouched block into a
 * map, then decide and repair in a second pass. Pixels whose window would cross the border keep
 * their values, and the cleaners return how many pixels they replaced.
 */
#include "filters/operations.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace quenvale::filters {

namespace {

void Report(const ProgressCallback& progress, double fraction)
{
    if (progress)
        progress(static_cast<float>(fraction));
}

// Sorts the caller's array, so pass scratch values. With an odd n the middle is exact: index 4 of
// 9, 12 of 25.
std::uint8_t MedianOfBytes(std::uint8_t* values, int n)
{
    std::sort(values, values + n);
    return values[n / 2];
}

int Sum3(const std::uint8_t* p) { return p[0] + p[1] + p[2]; }

// Half the difference of the mean brightnesses. Dividing by 6 keeps it within -127..127, since 765
// / 6 is 127, and drops sum differences below 6.
int BrightnessDiff(const std::uint8_t* p, const std::uint8_t* q) { return (Sum3(p) - Sum3(q)) / 6; }

int ColorDistanceSq(const std::uint8_t* p, const std::uint8_t* q)
{
    int d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The buffers hold 25 values per channel, so r may be at most 2. Channels are sorted separately,
// so the new colour need not occur in the window.
void ReplaceByWindowMedian(std::uint8_t* block, int w, int h, int x, int y, int r)
{
    if (x - r < 0 || y - r < 0 || x + r >= w || y + r >= h)
        return;
    std::uint8_t values[3][25];
    int n = 0;
    for (int j = y - r; j <= y + r; ++j)
        for (int i = x - r; i <= x + r; ++i, ++n)
            for (int c = 0; c < 3; ++c)
                values[c][n] = block[3 * (std::size_t(j) * w + i) + c];
    for (int c = 0; c < 3; ++c)
        block[3 * (std::size_t(y) * w + x) + c] = MedianOfBytes(values[c], n);
}

int CleanHotOrDark(std::uint8_t* block, int w, int h, int nStrictness, bool hot,
                   const ProgressCallback& progress)
{
    // Signed bytes suffice: eight differences of at most 127 sum to 1016, and a ninth of that is
    // 112.
    std::vector<std::int8_t> map(std::size_t(w) * h);
    auto px = [&](int x, int y) { return block + 3 * (std::size_t(y) * w + x); };
    for (int y = 1; y <= h - 2; ++y) {
        Report(progress, 0.5 * y / (h - 1));
        for (int x = 1; x <= w - 2; ++x) {
            int sum = 0;
            for (int j = y - 1; j <= y + 1; ++j)
                for (int i = x - 1; i <= x + 1; ++i)
                    sum += BrightnessDiff(px(x, y), px(i, j));
            map[std::size_t(y) * w + x] = static_cast<std::int8_t>(sum / 9);
        }
    }
    int found = 0;
    for (int y = 2; y <= h - 3; ++y) {
        Report(progress, 0.5 * y / (h - 2) + 0.5);
        for (int x = 2; x <= w - 3; ++x) {
            int g = map[std::size_t(y) * w + x];
            // The two limits are not symmetric: strictness 19 needs g of at least 5 for hot, but
            // -24 or lower for dark. A grey 200 among 100s has eight differences of 50, so g is
            // 400 / 9 = 44 and it counts as hot.
            bool replace = hot ? g > 0.25 * nStrictness : g < -1.25 * nStrictness;
            if (replace) {
                ++found;
                // The loop bounds already keep the 5 x 5 window inside the picture, so every pixel
                // counted is also replaced.
                ReplaceByWindowMedian(block, w, h, x, y, 2);
            }
        }
    }
    return found;
}

}  // namespace

int CleanBadPixels(std::uint8_t* block, int w, int h, int nStrictness,
                   const ProgressCallback& progress)
{
    // A squared colour distance, at most 3 * 255 * 255 = 195075. Strictness 0 asks for more than
    // 100000 and 99 for more than 194050; from 101 on nothing can qualify.
    const int threshold = 950 * nStrictness + 100000;
    int found = 0;
    auto px = [&](int x, int y) { return block + 3 * (std::size_t(y) * w + x); };
    for (int y = 1; y <= h - 2; ++y) {
        Report(progress, double(y) / h);
        for (int x = 1; x <= w - 2; ++x) {
            std::uint8_t* c = px(x, y);
            // Bad means far from all eight neighbours. One similar neighbour ends the search, so
            // two adjacent defects of like colour protect each other.
            bool bad = true;
            for (int j = y - 1; j <= y + 1 && bad; ++j)
                for (int i = x - 1; i <= x + 1 && bad; ++i)
                    if ((i != x || j != y) && ColorDistanceSq(c, px(i, j)) <= threshold)
                        bad = false;
            if (!bad)
                continue;
            // The pixel itself is left out of the mean, which would otherwise keep part of the
            // defect.
            for (int ch = 0; ch < 3; ++ch) {
                int sum = 0;
                for (int j = y - 1; j <= y + 1; ++j)
                    for (int i = x - 1; i <= x + 1; ++i)
                        if (i != x || j != y)
                            sum += px(i, j)[ch];
                c[ch] = static_cast<std::uint8_t>(sum / 8);
            }
            ++found;
        }
    }
    return found;
}

int CleanHotPixels(std::uint8_t* block, int w, int h, int nStrictness,
                   const ProgressCallback& progress)
{
    return CleanHotOrDark(block, w, h, nStrictness, true, progress);
}

int CleanDarkPixels(std::uint8_t* block, int w, int h, int nStrictness,
                    const ProgressCallback& progress)
{
    return CleanHotOrDark(block, w, h, nStrictness, false, progress);
}

int CleanPurpleFringing(std::uint8_t* block, int w, int h, int nStrictness, int nEdgeStrictness,
                        const ProgressCallback& progress)
{
    auto px = [&](int x, int y) { return block + 3 * (std::size_t(y) * w + x); };
    auto bright = [&](int x, int y) { return Sum3(px(x, y)) / 3; };
    std::vector<int> distance(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        Report(progress, 0.5 * y / h);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* c = px(x, y);
            // Distance from full first and third bytes with an empty second one, which is magenta
            // whether the order is BGR or RGB.
            int d0 = 255 - c[0], d1 = c[1], d2 = 255 - c[2];
            distance[std::size_t(y) * w + x] =
                static_cast<int>(std::floor(std::sqrt(double(d0 * d0 + d1 * d1 + d2 * d2))));
        }
    }
    int found = 0;
    // Rows need five neighbours above and below; this also keeps the divisor h - 10 below
    // positive.
    if (h <= 10)
        return found;
    // Strictness 19 accepts distances below 212, 99 only those below 52, and 125 or more none.
    const int purpleLimit = 2 * (125 - nStrictness);
    const int edgeLimit = 20 * nEdgeStrictness;
    for (int y = 5; y <= h - 6; ++y) {
        Report(progress, 0.5 * y / (h - 10) + 0.5);
        if (w <= 10)
            continue;
        for (int x = 5; x <= w - 6; ++x) {
            // Signed sums of one side minus the other, so a step in brightness adds up while a
            // thin line with equal sides cancels out. A step from 200 to 100 gives about 500, well
            // over the limit of 200 at edge strictness 10.
            int hs = 0, vs = 0;
            for (int k = 1; k <= 5; ++k) {
                hs += bright(x - k, y) - bright(x + k, y);
                vs += bright(x, y - k) - bright(x, y + k);
            }
            int edge = std::abs(hs) + std::abs(vs);
            if (distance[std::size_t(y) * w + x] < purpleLimit && edge > edgeLimit) {
                std::uint8_t* c = px(x, y);
                // Shrinks the colour to a third around a grey weighted towards the middle byte:
                // 240, 60, 210 gives u = 95 and becomes 175, 115, 165. The largest result is 85 +
                // 170 = 255, so the byte cannot overflow.
                int u = (c[0] + 2 * c[1] + c[2]) / 6;
                for (int ch = 0; ch < 3; ++ch)
                    c[ch] = static_cast<std::uint8_t>(c[ch] / 3 + u);
                ++found;
            }
        }
    }
    return found;
}

void MedianFilter3x3(std::uint8_t* block, int w, int h, const ProgressCallback& progress)
{
    for (int y = 1; y <= h - 2; ++y) {
        Report(progress, double(y) / (h - 1));
        for (int x = 1; x <= w - 2; ++x) {
            std::uint8_t values[3][9];
            int n = 0;
            for (int j = y - 1; j <= y + 1; ++j)
                for (int i = x - 1; i <= x + 1; ++i, ++n)
                    for (int c = 0; c < 3; ++c)
                        values[c][n] = block[3 * (std::size_t(j) * w + i) + c];
            // Written only after the whole window is copied, but the next window reads this new
            // value.
            for (int c = 0; c < 3; ++c)
                block[3 * (std::size_t(y) * w + x) + c] = MedianOfBytes(values[c], 9);
        }
    }
}

namespace {

// Filters the first and last rows too, as no window leaves its row; r may be at most 2. With r = 1
// the row 10 90 20 30 40 becomes 10 20 20 30 40, each median feeding the next window.
void HorizontalMedian(std::uint8_t* block, int w, int h, int r, const ProgressCallback& progress)
{
    for (int y = 0; y < h; ++y) {
        Report(progress, double(y) / h);
        std::uint8_t* row = block + 3 * std::size_t(y) * w;
        for (int x = r; x <= w - 1 - r; ++x) {
            std::uint8_t values[3][5];
            int n = 0;
            for (int i = x - r; i <= x + r; ++i, ++n)
                for (int c = 0; c < 3; ++c)
                    values[c][n] = row[3 * i + c];
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = MedianOfBytes(values[c], n);
        }
    }
}

}  // namespace

void MedianFilter1x5(std::uint8_t* block, int w, int h, const ProgressCallback& progress)
{
    HorizontalMedian(block, w, h, 2, progress);
}

void MedianFilter1x3(std::uint8_t* block, int w, int h, const ProgressCallback& progress)
{
    HorizontalMedian(block, w, h, 1, progress);
}

}  // namespace quenvale::filters
