// The catalogue's texts and arguments.
#include "core/clean/catalogue.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace quenvale {
namespace {

TEST(Catalogue, ArgumentsFromSliders)
{
    // Both arguments run against their sliders. The row for operation 3 gives 99 - 0 = 99 and 20 -
    // 20 = 0; the row for operation 0 gives 99 - 99 = 0 and 20 - 0 = 20.
    struct Case {
        int operation, sensibility, quality, nStrictness, nEdgeStrictness;
    } cases[] = {
        {1, kDefaultSensibility, kDefaultQuality, 19, 10},  // the opening sliders
        {3, 0, 20, 99, 0},
        {0, 99, 0, 0, 20},
        {4, 80, 10, 0, 0},  // the medians get 0 and 0
        {6, 0, 20, 0, 0},
        {7, 0, 20, 0, 0},  // so does the defects operation
    };
    for (const Case& c : cases) {
        const OperationArguments a = ArgumentsFromSliders(c.operation, c.sensibility, c.quality);
        EXPECT_EQ(a.nStrictness, c.nStrictness) << c.operation;
        EXPECT_EQ(a.nEdgeStrictness, c.nEdgeStrictness) << c.operation;
    }
}

TEST(Catalogue, ResultTextsAndStatusLine)
{
    EXPECT_EQ(ResultText(0, 3), "Found bad 3 pixels.");
    EXPECT_EQ(ResultText(2, 0), "Found dark 0 pixels.");
    EXPECT_EQ(ResultText(3, 12), "Found purple 12 pixels.");
    // A median counts nothing, so its text is empty even when a count is passed in.
    EXPECT_EQ(ResultText(5, 7), "");
    EXPECT_EQ(CleanStatusLine("IMG_0003.jpg", 1600, 1200, 1, 4),
              "IMG_0003.jpg W:1600 H:1200 Found hot 4 pixels.");
    // After a median the line ends with the blank behind the height.
    EXPECT_EQ(CleanStatusLine("IMG_0003.jpg", 1600, 1200, 4, 4), "IMG_0003.jpg W:1600 H:1200 ");
    EXPECT_EQ(CleanStatusLine("IMG_0003.jpg", 6000, 4000, 7, 57),
              "IMG_0003.jpg W:6000 H:4000 Found defects 57 pixels.");
}

TEST(Catalogue, ItemTextsInComboOrder)
{
    const char* texts[] = {"Clean Bad Pixel",       "Clean Hot Pixel",    "Clean Dark Pixel",
                           "Clean Purple Fringing", "Median Filter(3*3)", "Median Filter(1*5)",
                           "Median Filter(1*3)",    "Clean Camera Defects"};
    // Stops the build when an operation is added without its text here; the loop below would
    // otherwise index past the end of texts.
    static_assert(std::size(texts) == kOperationCount);
    for (int i = 0; i < kOperationCount; ++i)
        EXPECT_STREQ(kOperations[i].itemText, texts[i]);
}

TEST(Catalogue, OperationFromName)
{
    // An operation can be given by its index or by its short name, and both lead to the same
    // number.
    EXPECT_EQ(OperationFromName("0"), 0);
    EXPECT_EQ(OperationFromName("6"), 6);
    EXPECT_EQ(OperationFromName("hot"), 1);
    EXPECT_EQ(OperationFromName("purple"), 3);
    EXPECT_EQ(OperationFromName("median1x5"), 5);
    EXPECT_EQ(OperationFromName("7"), 7);
    EXPECT_EQ(OperationFromName("defects"), 7);
    // Only an exact match counts: 8 is one past the last index, "Hot" differs in case, "06" has a
    // leading zero and "median" is merely the beginning of a name.
    for (const char* unknown : {"8", "-1", "", "Hot", "06", "median"})
        EXPECT_EQ(OperationFromName(unknown), -1) << unknown;
}

// Every entry is whole: the tests and the benchmark run whatever the table holds.
TEST(Catalogue, EveryEntryHasItsTextsAndKernel)
{
    for (const OperationInfo& entry : kOperations) {
        EXPECT_NE(entry.kernel, nullptr) << entry.itemText;
        // The flag and the format must agree: an entry that counts needs a place for its number,
        // and one that does not count must have none.
        EXPECT_EQ(entry.counts, std::string(entry.resultFormat).find("%d") != std::string::npos)
            << entry.itemText;
        // The distance from the start of the table is the entry's index. Two entries sharing a
        // short name would fail here, since one name can lead to only one index.
        EXPECT_EQ(OperationFromName(entry.shortName), &entry - kOperations.data());
    }
}

}  // namespace
}  // namespace quenvale
