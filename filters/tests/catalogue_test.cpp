// The catalogue's texts and arguments.
#include "filters/catalogue.h"

#include <gtest/gtest.h>

namespace quenvale {
namespace {

// The rows put each slider at both of its ends, where a result of 0 or the full maximum shows that
// the scale is reversed. The medians get nonzero sliders, so their zeros can only come from the
// counts flag.
TEST(Catalogue, ArgumentsFromSliders)
{
    struct Case {
        int operation, sensibility, quality, nStrictness, nEdgeStrictness;
    } cases[] = {
        {1, kDefaultSensibility, kDefaultQuality, 19, 10},  // the opening sliders
        {3, 0, 20, 99, 0},
        {0, 99, 0, 0, 20},
        {4, 80, 10, 0, 0},  // the medians get 0 and 0
        {6, 0, 20, 0, 0},
    };
    for (const Case& c : cases) {
        // Each row has a different operation, so the number printed on failure identifies the row.
        const OperationArguments a = ArgumentsFromSliders(c.operation, c.sensibility, c.quality);
        EXPECT_EQ(a.nStrictness, c.nStrictness) << c.operation;
        EXPECT_EQ(a.nEdgeStrictness, c.nEdgeStrictness) << c.operation;
    }
}

// A count of 0 still makes a sentence, while a median's text stays empty even when a count is
// passed.
TEST(Catalogue, ResultTextsAndStatusLine)
{
    EXPECT_EQ(ResultText(0, 3), "Found bad 3 pixels.");
    EXPECT_EQ(ResultText(2, 0), "Found dark 0 pixels.");
    EXPECT_EQ(ResultText(3, 12), "Found purple 12 pixels.");
    EXPECT_EQ(ResultText(5, 7), "");
    EXPECT_EQ(CleanStatusLine("IMG_0003.jpg", 1600, 1200, 1, 4),
              "IMG_0003.jpg W:1600 H:1200 Found hot 4 pixels.");
    // After a median the line ends with the blank behind the height.
    EXPECT_EQ(CleanStatusLine("IMG_0003.jpg", 1600, 1200, 4, 4), "IMG_0003.jpg W:1600 H:1200 ");
}

TEST(Catalogue, ItemTextsInComboOrder)
{
    const char* texts[] = {"Clean Bad Pixel",       "Clean Hot Pixel",    "Clean Dark Pixel",
                           "Clean Purple Fringing", "Median Filter(3*3)", "Median Filter(1*5)",
                           "Median Filter(1*3)"};
    // The loop runs to kOperationCount, so a new operation needs its text added above or this
    // reads past the array.
    for (int i = 0; i < kOperationCount; ++i)
        EXPECT_STREQ(kOperations[i].itemText, texts[i]);
}

TEST(Catalogue, OperationFromName)
{
    EXPECT_EQ(OperationFromName("0"), 0);
    EXPECT_EQ(OperationFromName("6"), 6);
    EXPECT_EQ(OperationFromName("hot"), 1);
    EXPECT_EQ(OperationFromName("purple"), 3);
    EXPECT_EQ(OperationFromName("median1x5"), 5);
    // These sit just outside what is accepted: the digit after the last operation, a two-character
    // number, other capitals and a mere prefix.
    for (const char* unknown : {"7", "-1", "", "Hot", "06", "median"})
        EXPECT_EQ(OperationFromName(unknown), -1) << unknown;
}

}  // namespace
}  // namespace quenvale
