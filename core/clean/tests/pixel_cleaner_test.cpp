/*
 * Exercises CPixelCleaner on small photos by reading its public members directly: the working and
 * original bitmaps, the size and the found count. Each test builds its own pair, so nothing
 * carries over between tests. The loading tests pin down which half a slot fills, where the size
 * comes from and what survives a failed load. The others run filters on an empty or loaded pair
 * and check the pixels, the count or the progress fractions. SameBits is the shared comparison of
 * two grids.
 */
#include "core/clean/pixel_cleaner.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quenvale;
using namespace quenvale::testing;

namespace {

class PixelCleanerTest : public ::testing::Test {
protected:
    static bool SameBits(const CBitmap& a, const CBitmap& b)
    {
        // The sizes come first and && stops at a difference, so memcmp runs only when both grids
        // hold a.ByteCount() bytes.
        return a.Width() == b.Width() && a.Height() == b.Height() &&
               std::memcmp(a.Bits(), b.Bits(), a.ByteCount()) == 0;
    }
};

}  // namespace

TEST_F(PixelCleanerTest, LoadingBothHalvesGivesIndependentEqualCopies)
{
    CPixelCleaner pair;
    // Both addresses are noted before the first load, to be compared once both loads are done.
    CBitmap* const working = pair.m_pWorking;
    CBitmap* const original = pair.m_pOriginal;
    ASSERT_TRUE(pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_ORIGINAL));
    ASSERT_TRUE(pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_WORKING));
    EXPECT_EQ(pair.m_nWidth, 200);
    EXPECT_EQ(pair.m_nHeight, 125);
    EXPECT_TRUE(SameBits(*pair.m_pWorking, *pair.m_pOriginal));
    // Equal content must sit in two separate buffers, or a filter on the working half would change
    // the original too.
    EXPECT_NE(pair.m_pWorking->Bits(), pair.m_pOriginal->Bits());
    // Loading never replaces the bitmap objects: views keep their pointers.
    EXPECT_EQ(pair.m_pWorking, working);
    EXPECT_EQ(pair.m_pOriginal, original);
}

TEST_F(PixelCleanerTest, SizeIsAlwaysReadFromTheOriginal)
{
    CPixelCleaner pair;
    ASSERT_TRUE(pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_WORKING));
    // A filled working half alone leaves the size at 0 x 0, so a non-empty m_pWorking does not
    // imply a non-zero m_nWidth.
    EXPECT_EQ(pair.m_nWidth, 0);
    EXPECT_EQ(pair.m_nHeight, 0);
    EXPECT_FALSE(pair.m_pWorking->IsEmpty());

    ASSERT_TRUE(pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_ORIGINAL));
    // Another slot decodes, keeps nothing, and reads the size again.
    const std::uint8_t first = pair.m_pOriginal->Bits()[0];
    ASSERT_TRUE(pair.LoadPhoto(Photo("Shell.jpg"), 2));
    EXPECT_EQ(pair.m_nWidth, 200);
    EXPECT_EQ(pair.m_pOriginal->Bits()[0], first);
    EXPECT_EQ(pair.m_pWorking->Width(), 200);
}

TEST_F(PixelCleanerTest, FailedLoadSaysWhyAndKeepsTheEarlierPicture)
{
    CPixelCleaner pair;
    ASSERT_TRUE(pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_ORIGINAL));
    ASSERT_TRUE(pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_WORKING));
    // The second pass starts from the same pair, so it also shows that the first failure left the
    // pair usable.
    for (int slot : {CPixelCleaner::SLOT_ORIGINAL, CPixelCleaner::SLOT_WORKING}) {
        const Outcome failed = pair.LoadPhoto("/nonexistent/picture.jpg", slot);
        EXPECT_FALSE(failed);
        EXPECT_EQ(failed.Kind(), OutcomeKind::Unreadable);
        EXPECT_EQ(failed.Level(), Severity::Error);
        EXPECT_EQ(failed.Text(), "Can not find image data.");
    }
    EXPECT_EQ(pair.m_nWidth, 200);
    EXPECT_FALSE(pair.m_pWorking->IsEmpty());
}

// A picture cleaned once is one grid: a save keeping the encoding decodes
// the original again as it goes (see the faithful saving tests for a file
// that needs the original held).
TEST_F(PixelCleanerTest, LoadingForCleaningHoldsOneGrid)
{
    // A fresh pair for each value of keep, so the second pass cannot succeed on what the first one
    // loaded.
    for (bool keep : {false, true}) {
        CPixelCleaner pair;
        ASSERT_TRUE(pair.LoadForCleaning(Photo("ColorfulCups.jpg"), keep)) << keep;
        EXPECT_EQ(pair.m_nWidth, 200) << keep;
        EXPECT_EQ(pair.m_nHeight, 125) << keep;
        EXPECT_FALSE(pair.m_pWorking->IsEmpty()) << keep;
        EXPECT_TRUE(pair.m_pOriginal->IsEmpty()) << keep;
        ASSERT_NE(pair.Source(), nullptr) << keep;
    }
    CPixelCleaner pair;
    const Outcome failed = pair.LoadForCleaning("/nonexistent/picture.jpg", true);
    EXPECT_EQ(failed.Kind(), OutcomeKind::Unreadable);
    EXPECT_TRUE(pair.m_pWorking->IsEmpty());
}

TEST_F(PixelCleanerTest, EmptyPairOperationsChangeNothing)
{
    CPixelCleaner pair;
    // With nothing loaded, the operations still report success, and the found count stays 0.
    EXPECT_TRUE(pair.Recover());
    EXPECT_TRUE(pair.CleanHotPixels(19, 10));
    EXPECT_TRUE(pair.MedianFilter3x3(0, 0));
    EXPECT_EQ(pair.m_nFound, 0);
    EXPECT_TRUE(pair.m_pWorking->IsEmpty());
    EXPECT_TRUE(pair.m_pOriginal->IsEmpty());
}

TEST_F(PixelCleanerTest, RecoverRestoresTheOriginalAfterOperations)
{
    CPixelCleaner pair;
    ASSERT_TRUE(pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_ORIGINAL));
    ASSERT_TRUE(pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_WORKING));
    pair.MedianFilter3x3(0, 0);
    pair.CleanPurpleFringing(0, 20);
    // Without this difference the comparison after Recover would pass even if Recover did nothing.
    EXPECT_FALSE(SameBits(*pair.m_pWorking, *pair.m_pOriginal));
    // An arbitrary marker: Recover must restore the pixels and leave the count alone.
    pair.m_nFound = 42;
    EXPECT_TRUE(pair.Recover());
    EXPECT_TRUE(SameBits(*pair.m_pWorking, *pair.m_pOriginal));
    EXPECT_EQ(pair.m_nFound, 42);
}

TEST_F(PixelCleanerTest, ProgressReachesTheCallback)
{
    CPixelCleaner pair;
    ASSERT_TRUE(pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_ORIGINAL));
    // Only the original was loaded, so this fills the working half; it runs before the callback is
    // set and adds nothing to fractions.
    pair.Recover();
    std::vector<float> fractions;
    pair.SetProgressCallback([&](float f) { fractions.push_back(f); });
    pair.MedianFilter1x3(0, 0);
    // One call for each of the 125 rows, counted from 0: call 62 reports 62 / 125 = 0.496.
    ASSERT_EQ(fractions.size(), 125u);
    EXPECT_EQ(fractions[0], 0.0f);
    EXPECT_FLOAT_EQ(fractions[62], 62.0f / 125.0f);
}
