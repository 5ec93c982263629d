/*
 * Compares two pictures of the same size in one pass over their rows, which counts changed pixels,
 * fills the half-size mask and difference, and gathers each row's changed pixels into horizontal
 * runs. Runs that touch runs of the row above are joined through parent, a forest of run indices
 * kept parallel to runs. A second pass turns each tree into one cluster, and ViewPyramid then
 * extends the half-size grids to the smaller levels. The two region functions work apart from all
 * this: they recompute the full-size mask or difference of a rectangle straight from the pictures.
 */
#include "core/view/picture_changes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace quenvale {
namespace {

// A difference of 10 gives 80; from 32 on the product passes 255 and is held there, since the cast
// alone would wrap 256 to 0.
std::uint8_t Amplified(int a, int b)
{
    return std::uint8_t(std::min(255, std::abs(a - b) * kDifferenceGain));
}

// One row's runs of changed pixels, [x0, x1] inclusive.
struct Run {
    int y;
    int x0;
    int x1;
};

// Returns the root of run i, the run that is its own parent. Each step also points i at its
// grandparent, so long chains shorten as they are walked.
int Find(std::vector<int>& parent, int i)
{
    while (parent[std::size_t(i)] != i) {
        parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
        i = parent[std::size_t(i)];
    }
    return i;
}

void Join(std::vector<int>& parent, int a, int b)
{
    a = Find(parent, a);
    b = Find(parent, b);
    // The earlier run stays the root, so a group's root is its first run.
    if (a < b)
        parent[std::size_t(b)] = a;
    else if (b < a)
        parent[std::size_t(a)] = b;
}

}  // namespace

bool ComparePictures(const std::uint8_t* original, const std::uint8_t* cleaned, int width,
                     int height, PictureChanges& changes, const std::function<bool()>& stop)
{
    // Results of an earlier comparison are dropped first, so null or empty input returns true with
    // no changes.
    changes = PictureChanges{};
    if (!original || !cleaned || width <= 0 || height <= 0)
        return true;

    const std::size_t rowBytes = std::size_t(width) * 3;
    // Level 1 of the mask and the difference is made while comparing, so
    // neither is ever held at full size.
    ByteGrid mask1;
    // Rounded up, so the last column or row of an odd side has a cell too: width 5 gives 3 cells,
    // and x = 4 falls in cell 2.
    mask1.width = (width + 1) / 2;
    mask1.height = (height + 1) / 2;
    mask1.channels = 1;
    mask1.bytes.assign(mask1.RowBytes() * std::size_t(mask1.height), 0);
    ByteGrid diff1;
    diff1.width = mask1.width;
    diff1.height = mask1.height;
    diff1.channels = 3;
    diff1.bytes.assign(diff1.RowBytes() * std::size_t(diff1.height), 0);

    std::vector<Run> runs;
    std::vector<int> parent;
    // Indices rather than pointers, because runs may reallocate as it grows.
    std::size_t previousFirst = 0;  // the previous row's first run
    std::size_t previousEnd = 0;
    for (int y = 0; y < height; ++y) {
        // Asked every 64 rows. After an early return changes holds a partial count and no
        // clusters.
        if ((y & 63) == 0 && stop && stop())
            return false;
        const std::uint8_t* a = original + rowBytes * std::size_t(y);
        const std::uint8_t* b = cleaned + rowBytes * std::size_t(y);
        const std::size_t rowFirst = runs.size();
        // Equal rows are passed over whole; they add no runs and leave their cells as they are.
        if (std::memcmp(a, b, rowBytes) != 0) {
            std::uint8_t* m = mask1.Row(y / 2);
            std::uint8_t* d = diff1.Row(y / 2);
            int runStart = -1;
            // One step past the last pixel, where differs stays false, closes a run that reaches
            // the right edge.
            for (int x = 0; x <= width; ++x) {
                bool differs = false;
                if (x < width) {
                    const std::size_t i = std::size_t(x) * 3;
                    differs = a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
                    if (differs) {
                        ++changes.changed;
                        m[x / 2] = 1;
                        for (int c = 0; c < 3; ++c) {
                            std::uint8_t& cell = d[(x / 2) * 3 + c];
                            cell = std::max(cell, Amplified(a[i + c], b[i + c]));
                        }
                    }
                }
                if (differs && runStart < 0)
                    runStart = x;
                if (!differs && runStart >= 0) {
                    runs.push_back({y, runStart, x - 1});
                    // A new run starts as its own root, at the same index as in runs.
                    parent.push_back(int(parent.size()));
                    runStart = -1;
                }
            }
        }
        // Runs touch when they overlap, corners included: x ranges widened by one.
        std::size_t p = previousFirst;
        // Both rows are sorted by x, so p only moves forward. The inner loop uses q because one
        // run above may touch several runs here. With [3, 5] above, [6, 8] is joined through the
        // corner, while [7, 8] is not.
        for (std::size_t r = rowFirst; r < runs.size(); ++r) {
            while (p < previousEnd && runs[p].x1 < runs[r].x0 - 1)
                ++p;
            for (std::size_t q = p; q < previousEnd && runs[q].x0 <= runs[r].x1 + 1; ++q)
                Join(parent, int(q), int(r));
        }
        // Only the row just finished is kept for joining; a row without runs leaves an empty
        // range, so groups cannot join across it.
        previousFirst = rowFirst;
        previousEnd = runs.size();
        if (rowFirst == runs.size())
            previousFirst = previousEnd = runs.size();
    }

    // Runs come in reading order and each group's root is its first run, so
    // numbering the roots as they come orders the groups by their first pixel.
    std::vector<int> clusterOf(runs.size(), -1);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const int root = Find(parent, int(r));
        if (root == int(r)) {
            clusterOf[r] = int(changes.clusters.size());
            ChangeCluster cluster;
            cluster.left = runs[r].x0;
            cluster.right = runs[r].x1;
            cluster.top = cluster.bottom = runs[r].y;
            cluster.firstX = runs[r].x0;
            cluster.firstY = runs[r].y;
            changes.clusters.push_back(cluster);
        } else {
            // A root never has a higher index than its members, so its cluster number is already
            // set.
            clusterOf[r] = clusterOf[std::size_t(root)];
        }
        ChangeCluster& cluster = changes.clusters[std::size_t(clusterOf[r])];
        cluster.left = std::min(cluster.left, runs[r].x0);
        cluster.right = std::max(cluster.right, runs[r].x1);
        // top needs no update, as later runs never lie higher; left does, since a lower row may
        // reach further left than the first pixel.
        cluster.bottom = std::max(cluster.bottom, runs[r].y);
        cluster.pixels += runs[r].x1 - runs[r].x0 + 1;
    }
    if (stop && stop())
        return false;

    if (changes.changed > 0) {
        // Levels 2 and beyond come from level 1; level 1 is put in front.
        ViewPyramid masks(mask1.bytes.data(), mask1.width, mask1.height, 1, Reduction::Maximum);
        ViewPyramid diffs(diff1.bytes.data(), diff1.width, diff1.height, 3, Reduction::Maximum);
        // The grids are moved only now, because both pyramids above were built by reading their
        // bytes.
        changes.maskLevels = ViewPyramid::Prepend(std::move(mask1), std::move(masks));
        changes.differenceLevels = ViewPyramid::Prepend(std::move(diff1), std::move(diffs));
    }
    return true;
}

// The rectangle is not clipped: it must lie inside both pictures, and out must hold w * h bytes.
void MaskOfRegion(const std::uint8_t* original, const std::uint8_t* cleaned, int width, int x,
                  int y, int w, int h, std::uint8_t* out)
{
    const std::size_t rowBytes = std::size_t(width) * 3;
    for (int row = 0; row < h; ++row) {
        const std::size_t start = rowBytes * std::size_t(y + row) + std::size_t(x) * 3;
        const std::uint8_t* a = original + start;
        const std::uint8_t* b = cleaned + start;
        std::uint8_t* o = out + std::size_t(row) * w;
        for (int i = 0; i < w; ++i, a += 3, b += 3)
            o[i] = a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
    }
}

// Same rectangle rules as MaskOfRegion, but out takes 3 * w * h bytes, each channel amplified on
// its own.
void DifferenceOfRegion(const std::uint8_t* original, const std::uint8_t* cleaned, int width,
                        int x, int y, int w, int h, std::uint8_t* out)
{
    const std::size_t rowBytes = std::size_t(width) * 3;
    for (int row = 0; row < h; ++row) {
        const std::size_t start = rowBytes * std::size_t(y + row) + std::size_t(x) * 3;
        const std::uint8_t* a = original + start;
        const std::uint8_t* b = cleaned + start;
        std::uint8_t* o = out + std::size_t(row) * w * 3;
        for (int i = 0; i < 3 * w; ++i)
            o[i] = Amplified(a[i], b[i]);
    }
}

}  // namespace quenvale
