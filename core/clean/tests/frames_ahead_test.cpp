// Photos decoded ahead: each made once, handed over in order, and a buffer
// never written while the one who took it still reads it.
#include "core/clean/frames_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace quenvale::defects {
namespace {

// Runs FramesAhead with differing numbers of helpers and buffers and checks it from both ends. The
// making callback counts the calls per item and how many run at once, while the test thread takes
// the items in order and reads them slowly. Buffers and counters are declared before FramesAhead,
// since the callback uses them for as long as helpers run.
struct Shape {
    int helpers;
    int ahead;
};

class FramesAheadShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(FramesAheadShapes, EachItemIsMadeOnceAndReadIntactInOrder)
{
    const auto [helpers, ahead] = GetParam();
    constexpr std::size_t kItems = 40;
    std::vector<std::atomic<int>> made(kItems);
    std::atomic<int> busy{0}, mostBusy{0};
    {
        std::vector<FrameBuffer> buffers(std::size_t(std::max(ahead, 1)));
        FramesAhead frames(kItems, helpers, buffers,
                           [&](std::size_t i, FrameBuffer& buffer) {
                               const int now = ++busy;
                               int seen = mostBusy;
                               // A failed exchange reloads seen, so the loop ends once this thread
                               // has stored its count or another has stored one as high.
                               while (now > seen && !mostBusy.compare_exchange_weak(seen, now)) {
                               }
                               ++made[i];
                               ASSERT_TRUE(buffer.Fit(4096));
                               // Item numbers stay below 40, so each fits a byte and no two items
                               // fill a buffer alike.
                               std::fill_n(buffer.Data(), 4096, std::uint8_t(i));
                               std::this_thread::sleep_for(std::chrono::microseconds(200));
                               --busy;
                           });
        for (std::size_t i = 0; i < kItems; ++i) {
            const std::uint8_t* buffer = frames.Take(i).Data();
            // Read slowly: a helper writing into this buffer now would show.
            for (std::size_t b = 0; b < 4096; b += 512) {
                ASSERT_EQ(buffer[b], std::uint8_t(i)) << "item " << i;
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
    }
    for (std::size_t i = 0; i < kItems; ++i)
        EXPECT_EQ(made[i], 1) << "item " << i;
    // An item being made occupies a buffer, so the buffers limit the calls at once: Shape{4, 2}
    // allows two, though there are four helpers.
    EXPECT_LE(mostBusy, std::max(ahead, 1));
}

INSTANTIATE_TEST_SUITE_P(HelpersAndDepths, FramesAheadShapes,
                         ::testing::Values(Shape{0, 1}, Shape{1, 1}, Shape{2, 3}, Shape{4, 2},
                                           Shape{3, 8}));

TEST(FramesAhead, LeavingEarlyWaitsForTheHelpersAndMakesNoMore)
{
    std::atomic<int> made{0};
    {
        std::vector<FrameBuffer> buffers(3);
        FramesAhead frames(100, 2, buffers, [&](std::size_t, FrameBuffer& buffer) {
            ASSERT_TRUE(buffer.Fit(16));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Counted after the sleep, so made holds finished items only.
            ++made;
        });
        (void)frames.Take(0);
        (void)frames.Take(1);
    }
    // Taking item 1 frees item 0's buffer: at most items 0 to 3 were begun.
    EXPECT_GE(made, 2);
    EXPECT_LE(made, 4);
}

}  // namespace
}  // namespace quenvale::defects
