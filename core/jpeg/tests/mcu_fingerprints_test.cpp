// The fingerprints that tell a save which MCUs a cleaning changed: a change
// of any one byte shows in its own MCU's fingerprint and in no other, however
// the rows were handed over.
#include "core/jpeg/mcu_fingerprints.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using quenvale::McuFingerprints;

namespace {

// Picture size and MCU size in pixels; the picture need not be a multiple of the MCU, so 37 x 21
// with 16 x 8 MCUs gives 3 x 3 of them, the last column and row 5 pixels wide and high.
struct Shape {
    const char* name;
    int width, height, mcuWidth, mcuHeight;
};

// Noise from a fixed seed, three bytes a pixel and no row padding, so a failure repeats with the
// same bytes.
std::vector<std::uint8_t> Picture(const Shape& shape)
{
    std::vector<std::uint8_t> bytes(std::size_t(shape.width) * shape.height * 3);
    std::uint32_t state = 12345;
    for (std::uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        b = std::uint8_t(state >> 24);
    }
    return bytes;
}

// Feeds the rows top to bottom, batch at a time; the last call gets what is left, as 21 rows by 16
// go in as 16 and 5.
McuFingerprints Prints(const Shape& shape, const std::vector<std::uint8_t>& bytes, int batch)
{
    McuFingerprints prints(shape.width, shape.height, shape.mcuWidth, shape.mcuHeight);
    const std::size_t stride = std::size_t(shape.width) * 3;
    for (int y = 0; y < shape.height; y += batch)
        prints.AddRows(bytes.data() + stride * y, stride, y, std::min(batch, shape.height - y));
    return prints;
}

// Whole MCUs, and pictures whose last MCUs are cut at the right and bottom.
const Shape kShapes[] = {
    {"whole 4:2:0", 32, 32, 16, 16},
    {"cut 4:2:2", 37, 21, 16, 8},
    {"cut grey", 13, 11, 8, 8},
};

TEST(McuFingerprints, EveryByteShowsInItsOwnMcuOnly)
{
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const std::vector<std::uint8_t> picture = Picture(shape);
        const McuFingerprints before = Prints(shape, picture, 16);
        const std::size_t stride = std::size_t(shape.width) * 3;
        for (std::size_t at = 0; at < picture.size(); ++at) {
            std::vector<std::uint8_t> changed = picture;
            // Flipping the lowest bit is the smallest change, and the byte is sure to differ.
            changed[at] ^= 0x01;
            const McuFingerprints after = Prints(shape, changed, 16);
            // With 37 pixels a row (stride 111), byte 1100 is in row 9, pixel 33, so in MCU 2,1
            // when MCUs are 16 x 8.
            const int x = int(at % stride) / 3, y = int(at / stride);
            for (int my = 0; my < before.Down(); ++my)
                for (int mx = 0; mx < before.Across(); ++mx) {
                    const bool own = mx == x / shape.mcuWidth && my == y / shape.mcuHeight;
                    // Checks both ways: the byte's own MCU must differ, and every other must stay
                    // equal.
                    ASSERT_EQ(before.Row(my)[mx] != after.Row(my)[mx], own)
                        << "byte " << at << ", MCU " << mx << "," << my;
                }
        }
    }
}

TEST(McuFingerprints, RowsGivenInAnyBatchesGiveTheSamePrints)
{
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const std::vector<std::uint8_t> picture = Picture(shape);
        const McuFingerprints whole = Prints(shape, picture, shape.height);
        const std::size_t stride = std::size_t(shape.width) * 3;
        // Batches of 3 straddle MCU rows: with MCUs 8 high, rows 6 to 8 end one and begin the
        // next.
        for (int batch : {1, 3, 16}) {
            const McuFingerprints batched = Prints(shape, picture, batch);
            for (int my = 0; my < whole.Down(); ++my) {
                // The callback is given y counted from the top of the picture, not of the MCU row.
                const std::vector<std::uint64_t> row = whole.RowPrints(
                    my, [&](int y) { return picture.data() + stride * std::size_t(y); });
                for (int mx = 0; mx < whole.Across(); ++mx) {
                    EXPECT_EQ(batched.Row(my)[mx], whole.Row(my)[mx]) << batch;
                    EXPECT_EQ(row[std::size_t(mx)], whole.Row(my)[mx]);
                    // The MCU's top left pixel inside the whole picture, hence the picture's
                    // stride below.
                    const std::uint8_t* corner = picture.data()
                                                 + stride * std::size_t(my * shape.mcuHeight)
                                                 + std::size_t(mx * shape.mcuWidth) * 3;
                    EXPECT_EQ(whole.McuPrint(mx, my, corner, stride), whole.Row(my)[mx]);
                }
            }
        }
    }
}

}  // namespace
