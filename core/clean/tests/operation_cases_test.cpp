// The cases the operations are described by, run on the fast forms (which the
// match tests tie to the literal forms).
#include "core/clean/defect_map.h"
#include "core/testing/filter_fixtures.h"

#include "core/clean/catalogue.h"
#include "core/clean/pixel_cleaner.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quenvale::filtertest {
namespace {

// Runs the cleaning operations on small pictures made by hand and compares the count, the bytes
// and the progress fractions with values worked out beforehand. Most tests look an operation up by
// name and pass its fast form to Apply, which returns all three results. The later tests go
// through RunOperation on a CPixelCleaner instead, where the working and the original bitmap and
// the count outlive a single run.
Picture Field(int w, int h, std::uint8_t fill) { return Picture(w, h, fill); }

// Takes the picture by value, so marking a pixel leaves shared fields such as kBlack as they were.
Picture WithPixel(Picture picture, int x, int y, std::uint8_t value)
{
    picture.Set(x, y, value, value, value);
    return picture;
}

// The picture is compared whole, so a case also fails when a pixel other than the marked one
// changes.
struct DefectCase {
    const char* operation;
    Picture picture;
    int nStrictness;
    int expectedFound;
    Picture expected;
};

class DescribedDefects : public ::testing::TestWithParam<DefectCase> {};

TEST_P(DescribedDefects, FindAndReplace)
{
    const DefectCase& c = GetParam();
    const RunResult result = Apply(Operation(c.operation).fast, c.picture, c.nStrictness, 10);
    EXPECT_EQ(result.found, c.expectedFound);
    EXPECT_EQ(result.bytes, c.expected.bytes);
}

// At 9 x 9 the centre (4, 4) has four pixels on every side, clear of the borders that the
// operations leave out.
const Picture kBlack = Field(9, 9, 0);
const Picture kWhite = Field(9, 9, 255);

// The distance 195075 is 3 x 255 x 255, the largest squared distance two colours can have, so even
// strictness 99 finds the pixel. Where nothing may be replaced, the expected picture keeps its
// marked pixel. The small fields mark the size limits: two columns are too few for "bad", four
// columns or rows too few for "hot" and "dark".
INSTANTIATE_TEST_SUITE_P(
    Cases, DescribedDefects,
    ::testing::Values(
        // A white pixel in black: every distance is 195075.
        DefectCase{"bad", WithPixel(kBlack, 4, 4, 255), 19, 1, kBlack},
        DefectCase{"bad", WithPixel(kBlack, 4, 4, 255), 99, 1, kBlack},
        // Map value 112 > 4.75; its neighbours get -14.
        DefectCase{"hot", WithPixel(kBlack, 4, 4, 255), 19, 1, kBlack},
        // Map value -112 < -23.75.
        DefectCase{"dark", WithPixel(kWhite, 4, 4, 0), 19, 1, kWhite},
        // The eight neighbours of a black pixel read 14: counted, yet unchanged.
        DefectCase{"hot", WithPixel(kWhite, 4, 4, 0), 19, 8, WithPixel(kWhite, 4, 4, 0)},
        // The outermost row and column are never tested.
        DefectCase{"bad", WithPixel(kBlack, 0, 4, 255), 19, 0, WithPixel(kBlack, 0, 4, 255)},
        // The two outermost rows and columns are never replaced.
        DefectCase{"hot", WithPixel(kBlack, 1, 4, 255), 19, 0, WithPixel(kBlack, 1, 4, 255)},
        // Too small: nothing changes, nothing is counted.
        DefectCase{"bad", WithPixel(Field(2, 5, 0), 1, 2, 255), 19, 0,
                   WithPixel(Field(2, 5, 0), 1, 2, 255)},
        DefectCase{"hot", WithPixel(Field(4, 9, 0), 2, 4, 255), 19, 0,
                   WithPixel(Field(4, 9, 0), 2, 4, 255)},
        DefectCase{"dark", WithPixel(Field(9, 4, 255), 4, 2, 0), 19, 0,
                   WithPixel(Field(9, 4, 255), 4, 2, 0)}));

TEST(BadPixels, InTheSecondRowAreTestedAgainstTheUnchangedFirstRow)
{
    // The first row is white, so the white pixel below it has near neighbours.
    Picture picture = Field(7, 7, 0);
    for (int x = 0; x < 7; ++x)
        picture.Set(x, 0, 255, 255, 255);
    // Three of its eight neighbours, (2, 0), (3, 0) and (4, 0), are white too and at distance 0,
    // which is enough to keep it.
    picture.Set(3, 1, 255, 255, 255);
    EXPECT_EQ(Apply(Operation("bad").fast, picture, 19, 0).found, 0);
    // A black first row leaves the same pixel far from all eight.
    Picture isolated = WithPixel(Field(7, 7, 0), 3, 1, 255);
    // The eight neighbours are black, so their mean is 0 and the whole field turns black.
    const RunResult result = Apply(Operation("bad").fast, isolated, 19, 0);
    EXPECT_EQ(result.found, 1);
    EXPECT_EQ(result.bytes, Field(7, 7, 0).bytes);
}

TEST(BadPixels, ReplaceByTheMeanOfTheNeighboursRoundedDown)
{
    // In a 3 x 3 picture only the centre is tested, and its colour starts at byte (1 * 3 + 1) * 3
    // = 12.
    Picture picture = Field(3, 3, 0);
    // Each channel adds up to 14 over the ring, and 14 / 8 = 1.75. Rounding to the nearest would
    // give 2, so the expected 1 tells the two apart.
    const std::uint8_t ring[8][3] = {{10, 0, 0}, {0, 10, 0}, {0, 0, 10}, {3, 0, 0},
                                     {0, 3, 0}, {0, 0, 3}, {1, 1, 1}, {0, 0, 0}};
    // The ring positions row by row, with the centre (1, 1) left out.
    const int xs[8] = {0, 1, 2, 0, 2, 0, 1, 2};
    const int ys[8] = {0, 0, 0, 1, 1, 2, 2, 2};
    for (int k = 0; k < 8; ++k)
        picture.Set(xs[k], ys[k], ring[k][0], ring[k][1], ring[k][2]);
    picture.Set(1, 1, 255, 255, 255);
    const RunResult result = Apply(Operation("bad").fast, picture, 0, 0);
    EXPECT_EQ(result.found, 1);
    // (10 + 3 + 1) / 8, (10 + 3 + 1) / 8, (10 + 3 + 1) / 8
    EXPECT_EQ(result.bytes[12], 1);
    EXPECT_EQ(result.bytes[13], 1);
    EXPECT_EQ(result.bytes[14], 1);
}

// Columns 0..9 white, 10..20 black.
Picture HalfWhite(int size)
{
    // Half of an odd size rounds down: for 21 the white ends at column 9, and column 10, where the
    // purple pixel goes, is the first black one.
    Picture picture(size, size, 0);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size / 2; ++x)
            picture.Set(x, y, 255, 255, 255);
    return picture;
}

TEST(PurpleFringing, PullsAPurplePixelOnAnEdgeTowardsGrey)
{
    Picture picture = HalfWhite(21);
    picture.Set(10, 10, 255, 0, 255);
    const RunResult result = Apply(Operation("purple").fast, picture, 19, 10);
    EXPECT_EQ(result.found, 1);
    Picture expected = HalfWhite(21);
    // The gap between green and the other two channels shrinks from 255 to 85; the pixel does not
    // become fully grey. All other pixels along the edge must stay as they were.
    expected.Set(10, 10, 170, 85, 170);
    EXPECT_EQ(result.bytes, expected.bytes);
}

// Each half leaves out one of the two conditions: first purple without an edge, then an edge
// without purple. Edge strictness 0 is used in both, so the edge limit is as low as it gets here.
TEST(PurpleFringing, LeavesPurpleWithoutAnEdgeAndWhiteAtAnyStrictness)
{
    Picture purpleInBlack = Field(21, 21, 0);
    purpleInBlack.Set(10, 10, 255, 0, 255);
    // Edge strength 0 is not greater than 0.
    EXPECT_EQ(Apply(Operation("purple").fast, purpleInBlack, 19, 0).found, 0);
    // Purple limit 250: white (distance 255) never qualifies.
    const RunResult edges = Apply(Operation("purple").fast, HalfWhite(21), 0, 0);
    EXPECT_EQ(edges.found, 0);
    EXPECT_EQ(edges.bytes, HalfWhite(21).bytes);
}

TEST(PurpleFringing, SmallPicturesAreOnlyMeasured)
{
    // Too low, too narrow, and both. The second pass leaves out five rows and five columns on each
    // side, so a side of 10 leaves no pixel to replace.
    for (auto [w, h] : {std::pair{21, 10}, std::pair{10, 21}, std::pair{10, 10}}) {
        Picture small(w, h, 255);
        for (int y = 0; y < h; ++y)
            for (int x = w / 2; x < w; ++x)
                small.Set(x, y, 0, 0, 0);
        // Purple and right on the edge, so only the size of the picture keeps it from being
        // replaced.
        small.Set(w / 2, h / 2, 255, 0, 255);
        const RunResult result = Apply(Operation("purple").fast, small, 19, 0);
        EXPECT_EQ(result.found, 0);
        EXPECT_EQ(result.bytes, small.bytes);
        // h rows of the first pass, h - 10 of the second when there is one.
        EXPECT_EQ(result.progress.size(), std::size_t(h > 10 ? h + h - 10 : h));
    }
}

// A median reads values already replaced to its left. Column 1 becomes 0, so column 2 sees 0, 0,
// 255 and stays 0; from the unchanged row it would see 255, 0, 255 and become 255. Columns 0 and 4
// lack a neighbour and keep their values.
TEST(MedianFilters, AreRecursive)
{
    Picture row(5, 1);
    const std::uint8_t values[] = {0, 255, 0, 255, 255};
    for (int x = 0; x < 5; ++x)
        row.Set(x, 0, values[x], values[x], values[x]);
    const RunResult result = Apply(Operation("median1x3").fast, row, 0, 0);
    const std::uint8_t expected[] = {0, 0, 0, 255, 255};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(result.bytes[3 * x], expected[x]) << "column " << x;
}

struct WhitePixelCase {
    const char* operation;
    int w, h, x, y;
    bool disappears;
};

class MedianWhitePixel : public ::testing::TestWithParam<WhitePixelCase> {};

// A single white pixel is outvoted by the black ones around it wherever the median is taken, so
// one that survives shows a position the filter does not visit.
TEST_P(MedianWhitePixel, DisappearsWhereVisited)
{
    const WhitePixelCase& c = GetParam();
    const Picture picture = WithPixel(Field(c.w, c.h, 0), c.x, c.y, 255);
    const RunResult result = Apply(Operation(c.operation).fast, picture, 0, 0);
    EXPECT_EQ(result.bytes, c.disappears ? Field(c.w, c.h, 0).bytes : picture.bytes);
}

// median3x3 leaves out the outermost rows and columns. The one-row medians visit every row, even
// the only one of a 7 x 1 picture, and leave out columns at the sides alone: one each for
// median1x3, two each for median1x5, which leaves none in a picture 4 wide.
INSTANTIATE_TEST_SUITE_P(
    Cases, MedianWhitePixel,
    ::testing::Values(WhitePixelCase{"median3x3", 7, 7, 3, 3, true},
                      WhitePixelCase{"median3x3", 7, 7, 3, 0, false},
                      WhitePixelCase{"median3x3", 7, 7, 6, 3, false},
                      WhitePixelCase{"median1x5", 7, 7, 3, 0, true},
                      WhitePixelCase{"median1x5", 7, 7, 1, 3, false},
                      WhitePixelCase{"median1x5", 4, 3, 2, 1, false},
                      WhitePixelCase{"median1x5", 7, 1, 2, 0, true},
                      WhitePixelCase{"median1x3", 7, 7, 1, 6, true},
                      WhitePixelCase{"median1x3", 7, 7, 0, 3, false},
                      WhitePixelCase{"median3x3", 2, 7, 1, 3, false},
                      WhitePixelCase{"median3x3", 7, 2, 3, 1, false}));

struct ProgressCase {
    const char* operation;
    int w, h;
    std::vector<float> expected;
};

class ProgressReports : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressReports, BeforeEachVisitedRow)
{
    const ProgressCase& c = GetParam();
    // A flat field will do, as only the reported fractions are compared.
    const RunResult result = Apply(Operation(c.operation).fast, Field(c.w, c.h, 7), 19, 10);
    EXPECT_EQ(result.progress, c.expected);
}

// Fractions as described: computed in double, handed over as float.
std::vector<float> Fractions(std::initializer_list<double> values)
{
    // The comparison is exact, so the rounding to float must happen once, at the end; dividing in
    // float could differ in the last bit.
    std::vector<float> fractions;
    for (double v : values)
        fractions.push_back(static_cast<float>(v));
    return fractions;
}

// The divisors differ: "bad" divides the row by h, "median3x3" by h - 1. In "purple" at 12 x 11
// the second pass visits row 5 alone and divides by h - 10 = 1, which gives 0.5 * 5 / 1 + 0.5 = 3.
// "dark" at 4 x 3 is too narrow for a second pass and reports its first only.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressReports,
    ::testing::Values(
        ProgressCase{"bad", 6, 2, {}},
        ProgressCase{"median3x3", 6, 2, {}},
        ProgressCase{"median1x5", 6, 2, Fractions({0.0, 0.5})},
        ProgressCase{"median1x3", 6, 2, Fractions({0.0, 0.5})},
        ProgressCase{"bad", 3, 4, Fractions({1.0 / 4, 2.0 / 4})},
        ProgressCase{"median3x3", 3, 5, Fractions({1.0 / 4, 2.0 / 4, 3.0 / 4})},
        // First pass 0.5 y / (h - 1) for y = 1..3, second 0.5 y / (h - 2) + 0.5 for y = 2.
        ProgressCase{"hot", 5, 5,
                     Fractions({0.5 * 1 / 4, 0.5 * 2 / 4, 0.5 * 3 / 4, 0.5 * 2 / 3 + 0.5})},
        ProgressCase{"dark", 4, 3, Fractions({0.5 * 1 / 2})},
        ProgressCase{"purple", 12, 10,
                     Fractions({0.5 * 0 / 10, 0.5 * 1 / 10, 0.5 * 2 / 10, 0.5 * 3 / 10,
                                0.5 * 4 / 10, 0.5 * 5 / 10, 0.5 * 6 / 10, 0.5 * 7 / 10,
                                0.5 * 8 / 10, 0.5 * 9 / 10})},
        ProgressCase{"purple", 12, 11,
                     Fractions({0.5 * 0 / 11, 0.5 * 1 / 11, 0.5 * 2 / 11, 0.5 * 3 / 11,
                                0.5 * 4 / 11, 0.5 * 5 / 11, 0.5 * 6 / 11, 0.5 * 7 / 11,
                                0.5 * 8 / 11, 0.5 * 9 / 11, 0.5 * 10 / 11,
                                0.5 * 5 / 1 + 0.5})}));

// The second pass divides the row number, which includes the five rows left out at the top, by the
// 90 rows it visits. Its last row is 94, so it ends at about 1.022, and whoever shows the progress
// must accept values above 1.
TEST(ProgressReports, PurpleFractionsGoBeyondOne)
{
    const RunResult result = Apply(Operation("purple").fast, Field(12, 100, 0), 19, 10);
    // 100 rows of the first pass and 90 of the second. Asserted, because back() on an empty list
    // would be undefined.
    ASSERT_EQ(result.progress.size(), 190u);
    EXPECT_EQ(result.progress.back(), float(0.5 * 94 / 90 + 0.5));
    EXPECT_GT(result.progress.back(), 1.02f);
}

TEST(ProgressReports, AnEmptyCallbackIsNeverCalled)
{
    Picture picture = MakePicture(20, 20, Content::Structured, 5);
    for (const OperationForms& op : AllOperations()) {
        // A fresh copy for each operation, so none starts from the result of the one before.
        std::vector<std::uint8_t> bytes = picture.bytes;
        op.fast(bytes.data(), picture.w, picture.h, 19, 10, ProgressCallback());
        EXPECT_EQ(bytes, Apply(op.fast, picture, 19, 10).bytes) << op.name;
    }
}

// The photo pair's methods: the working copy changes, the original never, and
// a median leaves the last count in place.
class PairOperations : public ::testing::Test {
protected:
    // Also called by hand between operations to put both bitmaps back to the same start.
    void SetUp() override
    {
        picture = WithPixel(Field(9, 9, 0), 4, 4, 255);
        for (CBitmap* bitmap : {pair.m_pWorking, pair.m_pOriginal}) {
            bitmap->Create(picture.w, picture.h);
            // One copy for all rows works only while the bitmap stores them without padding, as
            // Picture does: 9 pixels make 27 bytes a row.
            std::memcpy(bitmap->Bits(), picture.bytes.data(), picture.bytes.size());
        }
        pair.m_nWidth = picture.w;
        pair.m_nHeight = picture.h;
    }
    std::vector<std::uint8_t> Working() const
    {
        return {pair.m_pWorking->Bits(), pair.m_pWorking->Bits() + picture.bytes.size()};
    }
    std::vector<std::uint8_t> Original() const
    {
        return {pair.m_pOriginal->Bits(), pair.m_pOriginal->Bits() + picture.bytes.size()};
    }

    Picture picture;
    CPixelCleaner pair;
};

TEST_F(PairOperations, MedianKeepsTheLastCount)
{
    ASSERT_TRUE(RunOperation(pair, 1, ArgumentsFromSliders(1, kDefaultSensibility, 10)));
    EXPECT_EQ(pair.m_nFound, 1);
    // The medians have the indices 4 to 6. They run on the working copy already cleaned, and the
    // count of 1 must outlast all three.
    for (int median = 4; median <= 6; ++median) {
        ASSERT_TRUE(RunOperation(pair, median, ArgumentsFromSliders(median, 0, 0)));
        EXPECT_EQ(pair.m_nFound, 1);
    }
    EXPECT_EQ(Original(), picture.bytes);
}

TEST_F(PairOperations, DispatchRunsTheOperationOfEachIndex)
{
    for (const OperationForms& op : AllOperations()) {
        // The last operation changed the working copy, while the expected result below is worked
        // out from the untouched picture.
        SetUp();
        // No operation counts to -5, so finding it afterwards shows that the count was not
        // written.
        pair.m_nFound = -5;
        std::vector<float> progress;
        pair.SetProgressCallback([&](float f) { progress.push_back(f); });
        const OperationArguments arguments = ArgumentsFromSliders(op.catalogueIndex, 80, 10);
        ASSERT_TRUE(RunOperation(pair, op.catalogueIndex, arguments));
        // The literal form gives the expected result here, so the dispatch is checked against the
        // description and not against the form it may run itself.
        const RunResult expected =
            Apply(op.literal, picture, arguments.nStrictness, arguments.nEdgeStrictness);
        EXPECT_EQ(Working(), expected.bytes) << op.name;
        // A negative count from Apply marks an operation that counts nothing; the -5 must then
        // still be there.
        EXPECT_EQ(pair.m_nFound, expected.found < 0 ? -5 : expected.found) << op.name;
        EXPECT_EQ(progress, expected.progress) << op.name;
        EXPECT_EQ(Original(), picture.bytes) << op.name;
    }
    // The first index past the end and the one before the start are both refused.
    EXPECT_FALSE(RunOperation(pair, kOperationCount, {}));
    EXPECT_FALSE(RunOperation(pair, -1, {}));
}

TEST_F(PairOperations, DefectsOperationRunsOnlyWithItsMap)
{
    const int defects = OperationFromName("defects");
    pair.m_nFound = -5;
    // Without a map the run is refused before it touches the picture or the count.
    EXPECT_FALSE(RunOperation(pair, defects, ArgumentsFromSliders(defects, 80, 10)));
    EXPECT_EQ(Working(), picture.bytes);
    EXPECT_EQ(pair.m_nFound, -5);
    defects::DefectMap map;
    // The map carries the size of the photos it belongs to, set here to that of the picture.
    map.width = picture.w;
    map.height = picture.h;
    map.defects = {{4, 4, "2026-01-01", defects::DefectKind::Hot}};
    OperationArguments arguments = ArgumentsFromSliders(defects, 80, 10);
    // Only a pointer is handed over, so the map has to outlive the run.
    arguments.defectMap = &map;
    ASSERT_TRUE(RunOperation(pair, defects, arguments));
    EXPECT_EQ(pair.m_nFound, 1);
    EXPECT_EQ(Working(), Field(9, 9, 0).bytes);
    EXPECT_EQ(Original(), picture.bytes);
}

// A pair that holds no photo is no error: each operation reports success and leaves the count at
// 0.
TEST(PairOperationsEmpty, ChangeNothingAndCountNothing)
{
    CPixelCleaner pair;
    const defects::DefectMap map;
    for (int operation = 0; operation < kOperationCount; ++operation) {
        OperationArguments arguments = ArgumentsFromSliders(operation, 80, 10);
        // Set for every index, because the defects operation would otherwise return false.
        arguments.defectMap = &map;
        EXPECT_TRUE(RunOperation(pair, operation, arguments));
        EXPECT_EQ(pair.m_nFound, 0);
        EXPECT_TRUE(pair.m_pWorking->IsEmpty());
    }
}

}  // namespace
}  // namespace quenvale::filtertest
