/*
 * Pins down how a series names its files: which characters of a typed template survive, how a
 * number is written after it, how folder and name are joined, and where numbering goes on in a
 * folder that already holds pictures. The names NextSeriesNumber counts have the form that
 * SeriesFileName writes.
 */
#include "core/base/paths.h"
#include "core/batch/series_naming.h"

#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quenvale {
namespace {

struct SanitizeCase {
    const char* typed;
    const char* cleaned;
};

class SanitizeTemplateTest : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeTemplateTest, KeepsOnlyLettersDigitsAndUnderscores)
{
    EXPECT_EQ(SanitizeTemplate(GetParam().typed), GetParam().cleaned);
}

// A template with no usable character left becomes "Fixed", so a file name never consists of the
// number alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeTemplateTest,
    ::testing::Values(SanitizeCase{"20020305", "20020305"},
                      SanitizeCase{"Trip 2002-03!", "Trip200203"},
                      SanitizeCase{"---", "Fixed"},
                      SanitizeCase{"", "Fixed"},
                      SanitizeCase{"Caf\xc3\xa9_Nord", "Caf_Nord"},  // accented letter dropped
                      SanitizeCase{"\xff\x80", "Fixed"},               // bytes above 127
                      SanitizeCase{"../../etc/passwd", "etcpasswd"},   // never a path
                      SanitizeCase{"a.b\\c/d e\tf", "abcdef"},
                      SanitizeCase{"__Az09__", "__Az09__"}));

TEST(SeriesFileName, PadsToFiveDigitsAndEndsInLowerCaseJpg)
{
    // Five digits is a minimum width: 42 is padded to 00042, while 123456 is written whole.
    // Nothing separates template and number, so 2002030500 and 00000 run together.
    EXPECT_EQ(SeriesFileName("2002030500", 0), "200203050000000.jpg");
    EXPECT_EQ(SeriesFileName("T", 42), "T00042.jpg");
    EXPECT_EQ(SeriesFileName("T", 123456), "T123456.jpg");
}

TEST(JoinFolder, AddsOneSeparator)
{
    EXPECT_EQ(JoinPath("/photos", "a.jpg"), "/photos/a.jpg");
    EXPECT_EQ(JoinPath("/photos/", "a.jpg"), "/photos/a.jpg");
    EXPECT_EQ(JoinPath("/", "a.jpg"), "/a.jpg");
}

// Only names the template would write count: its letters exactly, five
// digits or more, ".jpg" in any case; the number after the highest is next.
TEST(NextSeriesNumber, GoesOnAfterTheHighestNumberOfTheTemplate)
{
    testing::TempFolder folder;
    EXPECT_EQ(NextSeriesNumber(folder.Path().string(), "T"), 0);
    // For T only T00003.jpg and T00010.JPG count, which makes 11 the next number. T99999999999.jpg
    // has the right form, but its number does not fit a 32-bit int and is passed over.
    for (const char* name : {"T00003.jpg", "T00010.JPG", "T123456.jpg.txt", "T123.jpg",
                             "Tx00020.jpg", "t00030.jpg", "T0004a.jpg", "T99999999999.jpg",
                             "Trip00040.jpg", "other.jpg"}) {
        std::ofstream(folder.File(name)) << "x";
    }
    EXPECT_EQ(NextSeriesNumber(folder.Path().string(), "T"), 11);
    EXPECT_EQ(NextSeriesNumber(folder.Path().string(), "Trip"), 41);
    EXPECT_EQ(NextSeriesNumber(folder.Path().string(), "Other"), 0);
    // A folder that does not exist is treated like an empty one, not as an error.
    EXPECT_EQ(NextSeriesNumber(folder.File("missing"), "T"), 0);
}

}  // namespace
}  // namespace quenvale
