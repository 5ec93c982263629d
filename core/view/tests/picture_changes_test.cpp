// The change list against a plain flood fill, and the reduced masks against a
// plain "any pixel of the cell", on random pictures of awkward sizes. Core
// only, so it also runs under the sanitizers.
#include "core/view/picture_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

using namespace quenvale;

namespace {

// The groups of marked pixels by flood fill, touching at sides or corners,
// ordered by their first pixel in reading order.
std::vector<ChangeCluster> FloodFill(const std::vector<std::uint8_t>& mask, int w, int h)
{
    std::vector<int> seen(mask.size(), 0);
    std::vector<ChangeCluster> clusters;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t start = std::size_t(y) * w + x;
            // The scan runs in reading order, so the first unseen marked pixel is the first pixel
            // of its group, and the groups come out in the order ComparePictures promises.
            if (!mask[start] || seen[start])
                continue;
            // The box starts as this single pixel; the count starts at 0 because the pixel is
            // counted when it is popped.
            ChangeCluster c{x, y, x, y, x, y, 0};
            std::vector<std::pair<int, int>> stack{{x, y}};
            // Pixels are marked when pushed, not when popped, so none enters the stack twice and
            // pixels stays exact.
            seen[start] = 1;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++c.pixels;
                c.left = std::min(c.left, px);
                c.right = std::max(c.right, px);
                c.top = std::min(c.top, py);
                c.bottom = std::max(c.bottom, py);
                // All eight neighbours are tried; the pixel itself comes up as well but is already
                // seen.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h)
                            continue;
                        const std::size_t i = std::size_t(ny) * w + nx;
                        if (mask[i] && !seen[i]) {
                            seen[i] = 1;
                            stack.push_back({nx, ny});
                        }
                    }
            }
            clusters.push_back(c);
        }
    return clusters;
}

// ChangeCluster has no equality operator, so its seven fields are compared as a tuple.
auto Fields(const ChangeCluster& c)
{
    return std::make_tuple(c.left, c.top, c.right, c.bottom, c.firstX, c.firstY, c.pixels);
}

}  // namespace

TEST(PictureChanges, GroupsAndMasksMatchAPlainReckoning)
{
    // A fixed seed repeats the same pictures on each run of a build, so a failure can be
    // reproduced.
    std::mt19937 random(12);
    // One-pixel sides and odd sides exercise the cells that cover less than a full block.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 17}, {17, 1}, {2, 2},  {31, 7},
                                         {64, 64}, {65, 33}, {129, 3}, {200, 150}};
    for (const auto& [w, h] : sizes)
        for (double density : {0.0, 0.01, 0.2, 0.6, 1.0}) {
            // Density 0.0 leaves the copies equal and 1.0 changes every pixel, which must give a
            // single group.
            std::vector<std::uint8_t> original(std::size_t(w) * h * 3);
            for (auto& byte : original)
                byte = std::uint8_t(random());
            std::vector<std::uint8_t> cleaned = original;
            std::vector<std::uint8_t> mask(std::size_t(w) * h, 0);
            std::bernoulli_distribution change(density);
            for (std::size_t i = 0; i < mask.size(); ++i)
                if (change(random)) {
                    mask[i] = 1;
                    // One channel picked at random is XORed with a value from 1 to 255. As that is
                    // never 0 the byte surely changes, and mask stays the exact truth.
                    cleaned[i * 3 + random() % 3] ^= std::uint8_t(1 + random() % 255);
                }
            PictureChanges changes;
            ASSERT_TRUE(ComparePictures(original.data(), cleaned.data(), w, h, changes));
            const std::int64_t count = std::count(mask.begin(), mask.end(), 1);
            ASSERT_EQ(changes.changed, count) << w << "x" << h << " " << density;

            const std::vector<ChangeCluster> expected = FloodFill(mask, w, h);
            // Checked before the loop, which indexes both lists by the same i.
            ASSERT_EQ(changes.clusters.size(), expected.size()) << w << "x" << h << " " << density;
            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(Fields(changes.clusters[i]), Fields(expected[i])) << i;

            // Without changes no level is built, so there is no last grid to look at below.
            if (count == 0) {
                EXPECT_TRUE(changes.maskLevels.Empty());
                continue;
            }
            // Every level down to one pixel, each cell marked when any pixel of it changed.
            for (int level = 1; level <= changes.maskLevels.LastLevel(); ++level) {
                const ByteGrid* grid = changes.maskLevels.Level(level);
                ASSERT_TRUE(grid);
                // A cell of this level covers side x side pixels of the full picture.
                const int side = 1 << level;
                // Halving with rounding up at every level equals one division rounded up: 129 goes
                // 65, 33, 17, and (129 + 7) / 8 is 17 as well.
                ASSERT_EQ(grid->width, (w + side - 1) / side);
                ASSERT_EQ(grid->height, (h + side - 1) / side);
                for (int cy = 0; cy < grid->height; ++cy)
                    for (int cx = 0; cx < grid->width; ++cx) {
                        bool any = false;
                        // The cells at the right and bottom edges may reach past the picture, so
                        // their ranges are cut at w and h.
                        for (int y = cy * side; y < std::min(h, (cy + 1) * side); ++y)
                            for (int x = cx * side; x < std::min(w, (cx + 1) * side); ++x)
                                any = any || mask[std::size_t(y) * w + x];
                        ASSERT_EQ(grid->Row(cy)[cx] != 0, any) << level << " " << cx << "," << cy;
                    }
            }
            // The chain must end at a single cell, also for the 1 x 1 picture, whose level 1 is
            // already that size.
            const ByteGrid* last = changes.maskLevels.Level(changes.maskLevels.LastLevel());
            EXPECT_EQ(last->width * last->height, 1);
        }
}
