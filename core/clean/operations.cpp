#include "core/clean/operations.h"

#include "core/clean/cleaner_rows.h"
#include "core/clean/median_rows.h"
#include "core/clean/window_median.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

// The operations work row by row: a row's vectorisable part runs over the whole
// row first, and only the part that depends on earlier results of the same row
// runs pixel by pixel. Every shortcut keeps the result of the plain in-place
// raster walk exactly, including what later pixels see of earlier replacements.

namespace quenvale::filters {

namespace {

// The fraction is computed in double and handed over as a 32-bit float.
void Report(const ProgressCallback& progress, double fraction)
{
    if (progress)
        progress(static_cast<float>(fraction));
}

std::uint8_t* RowAt(std::uint8_t* block, int w, int y)
{
    return block + 3 * std::size_t(w) * y;
}

int SquaredDistance(const std::uint8_t* p, const std::uint8_t* q)
{
    const int d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

int CleanHotOrDarkPixels(std::uint8_t* block, int w, int h, int nStrictness, bool hot,
                         const ProgressCallback& progress)
{
    // The map values are integers, so the strict comparison with 0.25 x n
    // (or -1.25 x n) in double is a comparison with an integer bound.
    const double limit = hot ? std::floor(0.25 * nStrictness) + 1.0
                             : std::ceil(-1.25 * double(nStrictness)) - 1.0;
    const int bound = static_cast<int>(std::clamp(limit, -1000.0, 1000.0));

    // First pass, from the unchanged picture. Of the map only the comparison
    // with the bound is ever used, so a bit per pixel is kept, and only for
    // the rows the second pass reads. Each pixel's channel sum is formed once.
    const bool replaces = w >= 5 && h >= 5;
    const int chunks = (std::max(w, 0) + 15) / 16;
    std::vector<std::uint16_t> flags(replaces ? std::size_t(chunks) * h : 0);
    std::unique_ptr<ChannelSumRow> sums[3];
    if (replaces) {
        for (auto& row : sums)
            row = std::make_unique<ChannelSumRow>(w);
        sums[1]->Fill(RowAt(block, w, 1));
        sums[2]->Fill(RowAt(block, w, 2));
    }
    for (int y = 1; y <= h - 2; ++y) {
        Report(progress, 0.5 * y / (h - 1));
        if (!replaces || y < 2 || y > h - 3)
            continue;
        std::rotate(sums, sums + 1, sums + 3);
        sums[2]->Fill(RowAt(block, w, y + 1));
        BrightnessDiffFlags(*sums[0], *sums[1], *sums[2], w, bound, hot,
                            flags.data() + std::size_t(chunks) * y);
    }

    // Second pass: the flagged pixels of columns 2..w-3, in raster order, each
    // replaced on the block as it stands.
    int found = 0;
    for (int y = 2; y <= h - 3; ++y) {
        Report(progress, 0.5 * y / (h - 2) + 0.5);
        if (!replaces)
            continue;
        const std::uint16_t* row = flags.data() + std::size_t(chunks) * y;
        for (int chunk = 0; chunk < chunks; ++chunk) {
            unsigned bits = row[chunk];
            while (bits) {
                const int x = 16 * chunk + __builtin_ctz(bits);
                bits &= bits - 1;
                if (x < 2 || x > w - 3)
                    continue;
                ++found;
                ReplaceByWindowMedian5x5(block, w, x, y);
            }
        }
    }
    return found;
}

}  // namespace

int CleanBadPixels(std::uint8_t* block, int w, int h, int nStrictness,
                   const ProgressCallback& progress)
{
    const long long threshold = 950LL * nStrictness + 100000;
    // The largest per-channel difference k with 3k^2 <= threshold: a pixel that
    // is within k of its upper-left neighbour in every channel is no farther
    // than the threshold from it, so it cannot be bad. k = 255 rules out every
    // pixel, k = -1 none.
    int k = -1;
    while (k < 255 && 3LL * (k + 1) * (k + 1) <= threshold)
        ++k;

    const std::ptrdiff_t stride = 3 * std::ptrdiff_t(w);
    const std::ptrdiff_t neighbours[8] = {-stride - 3, -stride, -stride + 3, -3,
                                          3,           stride - 3, stride, stride + 3};
    std::vector<int> candidates(std::size_t(std::max(w, 0)));
    int found = 0;
    for (int y = 1; y <= h - 2; ++y) {
        Report(progress, double(y) / h);
        if (w < 3 || k >= 255)
            continue;
        // The row above is final and a pixel is unchanged until its own test,
        // so the upper-left comparison made now is the one the test would make.
        std::uint8_t* row = RowAt(block, w, y);
        const int count = FarFromAboveLeft(RowAt(block, w, y - 1), row, w, k, candidates.data());
        for (int n = 0; n < count; ++n) {
            std::uint8_t* c = row + 3 * candidates[n];
            bool bad = true;
            for (std::ptrdiff_t offset : neighbours) {
                if (SquaredDistance(c, c + offset) <= threshold) {
                    bad = false;
                    break;
                }
            }
            if (!bad)
                continue;
            for (int ch = 0; ch < 3; ++ch) {
                int sum = 0;
                for (std::ptrdiff_t offset : neighbours)
                    sum += c[offset + ch];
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
    return CleanHotOrDarkPixels(block, w, h, nStrictness, true, progress);
}

int CleanDarkPixels(std::uint8_t* block, int w, int h, int nStrictness,
                    const ProgressCallback& progress)
{
    return CleanHotOrDarkPixels(block, w, h, nStrictness, false, progress);
}

int CleanPurpleFringing(std::uint8_t* block, int w, int h, int nStrictness, int nEdgeStrictness,
                        const ProgressCallback& progress)
{
    // A pixel's purple distance is read only at its own test, and nothing
    // changes the pixel before that test, so the distance is taken from the
    // pixel then instead of from a map filled in advance. The first pass is
    // left with its progress reports alone.
    for (int y = 0; y <= h - 1; ++y)
        Report(progress, 0.5 * y / h);
    if (h <= 10)
        return 0;

    // floor(sqrt(d)) < P exactly when d < P^2; distances never exceed 360.
    const long long purpleLimit = 2 * (125 - (long long)nStrictness);
    const long long edgeLimit = 20LL * nEdgeStrictness;
    const bool anyPurple = purpleLimit > 0 && w > 10;
    const int limitSq = int(std::min(purpleLimit, 400LL) * std::min(purpleLimit, 400LL));

    // Brightness of every pixel, kept current as pixels are treated.
    std::unique_ptr<std::uint8_t[]> brightness;
    if (anyPurple) {
        brightness.reset(new std::uint8_t[std::size_t(w) * h]);
        for (int y = 0; y < h; ++y)
            PixelBrightnessRow(RowAt(block, w, y), w, brightness.get() + std::size_t(y) * w);
    }
    std::vector<int> candidates(static_cast<std::size_t>(w));
    int found = 0;
    for (int y = 5; y <= h - 6; ++y) {
        Report(progress, 0.5 * y / (h - 10) + 0.5);
        if (!anyPurple)
            continue;
        std::uint8_t* row = RowAt(block, w, y);
        const int count = NearPurple(row, 5, w - 6, limitSq, candidates.data());
        for (int n = 0; n < count; ++n) {
            const int x = candidates[n];
            const std::uint8_t* b = brightness.get() + std::size_t(y) * w + x;
            const std::ptrdiff_t s = w;
            const int horizontal = b[-5] + b[-4] + b[-3] + b[-2] + b[-1]
                                   - b[1] - b[2] - b[3] - b[4] - b[5];
            const int vertical = b[-5 * s] + b[-4 * s] + b[-3 * s] + b[-2 * s] + b[-s]
                                 - b[s] - b[2 * s] - b[3 * s] - b[4 * s] - b[5 * s];
            if (std::abs(horizontal) + std::abs(vertical) <= edgeLimit)
                continue;
            std::uint8_t* p = row + 3 * x;
            const int u = (p[0] + 2 * p[1] + p[2]) / 6;
            p[0] = static_cast<std::uint8_t>(p[0] / 3 + u);
            p[1] = static_cast<std::uint8_t>(p[1] / 3 + u);
            p[2] = static_cast<std::uint8_t>(p[2] / 3 + u);
            const int sum = p[0] + p[1] + p[2];
            brightness[std::size_t(y) * w + x] = static_cast<std::uint8_t>(sum / 3);
            ++found;
        }
    }
    return found;
}

void MedianFilter3x3(std::uint8_t* block, int w, int h, const ProgressCallback& progress)
{
    // One spare byte: the recursion reads the bounds a whole pixel register at a time.
    std::vector<std::uint8_t> low(3 * std::size_t(std::max(w - 2, 0)) + 1);
    std::vector<std::uint8_t> high(low.size());
    for (int y = 1; y <= h - 2; ++y) {
        Report(progress, double(y) / (h - 1));
        if (w < 3)
            continue;
        std::uint8_t* row = RowAt(block, w, y);
        MedianBounds3x3(RowAt(block, w, y - 1), row, RowAt(block, w, y + 1), w, low.data(),
                        high.data());
        ApplyRecursiveBounds(row, w, low.data(), high.data());
    }
}

void MedianFilter1x5(std::uint8_t* block, int w, int h, const ProgressCallback& progress)
{
    const std::size_t n = 3 * std::size_t(std::max(w - 4, 0)) + 1;
    std::vector<std::uint8_t> s0(n), s1(n), s2(n);
    for (int y = 0; y <= h - 1; ++y) {
        Report(progress, double(y) / h);
        if (w < 5)
            continue;
        std::uint8_t* row = RowAt(block, w, y);
        SortedTriples(row, w, s0.data(), s1.data(), s2.data());
        ApplyRecursiveMedian5(row, w, s0.data(), s1.data(), s2.data());
    }
}

void MedianFilter1x3(std::uint8_t* block, int w, int h, const ProgressCallback& progress)
{
    for (int y = 0; y <= h - 1; ++y) {
        Report(progress, double(y) / h);
        if (w >= 3)
            MedianRow1x3(RowAt(block, w, y), w);
    }
}

}  // namespace quenvale::filters
