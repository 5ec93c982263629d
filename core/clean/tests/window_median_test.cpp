// Both forms of the 5 x 5 window median against sorting each channel.
#include "core/clean/window_median.h"
#include "core/testing/reference_operations.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quenvale::filters {
namespace {

using Replace = void (*)(std::uint8_t*, int, int, int);

void Simd(std::uint8_t* block, int w, int x, int y)
{
    if (!ReplaceByWindowMedian5x5Simd(block, w, x, y))
        ReplaceByWindowMedian5x5Portable(block, w, x, y);
}

class WindowMedian : public ::testing::TestWithParam<Replace> {};

TEST_P(WindowMedian, EqualsTheLiteralReplacement)
{
    std::mt19937 random(17);
    // Few distinct values give many ties; the full range exercises every bit.
    for (int range : {1, 2, 4, 255}) {
        for (int trial = 0; trial < 400; ++trial) {
            // The window sits in each corner of a block with no byte to spare,
            // so a read outside it would show under a memory checker.
            const int w = 5 + trial % 3, h = 5 + trial % 2;
            const int x = 2 + (trial / 3) % (w - 4), y = 2 + (trial / 5) % (h - 4);
            std::vector<std::uint8_t> block(3 * std::size_t(w) * h);
            for (std::uint8_t& b : block)
                b = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, range)(random)
                                              * (255 / range));
            std::vector<std::uint8_t> expected = block;
            ASSERT_TRUE(reference::ReplaceByWindowMedian(expected.data(), w, h, x, y, 2));
            GetParam()(block.data(), w, x, y);
            ASSERT_EQ(block, expected) << "range " << range << " trial " << trial;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, WindowMedian,
                         ::testing::Values(&ReplaceByWindowMedian5x5Portable, &Simd,
                                           &ReplaceByWindowMedian5x5));

}  // namespace
}  // namespace quenvale::filters
