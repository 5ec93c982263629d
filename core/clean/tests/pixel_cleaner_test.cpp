#include "core/base/messages.h"
#include "core/clean/pixel_cleaner.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace quenvale;
using namespace quenvale::testing;

namespace {

// Captures the core's messages for the life of a test.
class PixelCleanerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = SetMessageHandler([this](const std::string& t) { m_messages.push_back(t); });
    }
    void TearDown() override { SetMessageHandler(m_previous); }

    static bool SameBits(const CBitmap& a, const CBitmap& b)
    {
        return a.Width() == b.Width() && a.Height() == b.Height() &&
               std::memcmp(a.Bits(), b.Bits(), a.ByteCount()) == 0;
    }

    std::vector<std::string> m_messages;
    MessageHandler m_previous;
};

}  // namespace

TEST_F(PixelCleanerTest, LoadingBothHalvesGivesIndependentEqualCopies)
{
    CPixelCleaner pair;
    CBitmap* const working = pair.m_pWorking;
    CBitmap* const original = pair.m_pOriginal;
    pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_ORIGINAL);
    pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_WORKING);
    EXPECT_EQ(pair.m_nWidth, 200);
    EXPECT_EQ(pair.m_nHeight, 125);
    EXPECT_TRUE(SameBits(*pair.m_pWorking, *pair.m_pOriginal));
    EXPECT_NE(pair.m_pWorking->Bits(), pair.m_pOriginal->Bits());
    // Loading never replaces the bitmap objects: views keep their pointers.
    EXPECT_EQ(pair.m_pWorking, working);
    EXPECT_EQ(pair.m_pOriginal, original);
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(PixelCleanerTest, SizeIsAlwaysReadFromTheOriginal)
{
    CPixelCleaner pair;
    pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_WORKING);
    EXPECT_EQ(pair.m_nWidth, 0);
    EXPECT_EQ(pair.m_nHeight, 0);
    EXPECT_FALSE(pair.m_pWorking->IsEmpty());

    pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_ORIGINAL);
    // Another slot decodes, keeps nothing, and reads the size again.
    const std::uint8_t first = pair.m_pOriginal->Bits()[0];
    pair.LoadPhoto(Photo("Shell.jpg"), 2);
    EXPECT_EQ(pair.m_nWidth, 200);
    EXPECT_EQ(pair.m_pOriginal->Bits()[0], first);
    EXPECT_EQ(pair.m_pWorking->Width(), 200);
}

TEST_F(PixelCleanerTest, FailedLoadShowsTheMessageAndKeepsTheEarlierPicture)
{
    CPixelCleaner pair;
    pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_ORIGINAL);
    pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_WORKING);
    pair.LoadPhoto("/nonexistent/picture.jpg", CPixelCleaner::SLOT_ORIGINAL);
    pair.LoadPhoto("/nonexistent/picture.jpg", CPixelCleaner::SLOT_WORKING);
    ASSERT_EQ(m_messages.size(), 2u);
    EXPECT_EQ(m_messages[0], "Can not find image data.");
    EXPECT_EQ(pair.m_nWidth, 200);
    EXPECT_FALSE(pair.m_pWorking->IsEmpty());
}

TEST_F(PixelCleanerTest, EmptyPairOperationsChangeNothing)
{
    CPixelCleaner pair;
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
    pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_ORIGINAL);
    pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_WORKING);
    pair.MedianFilter3x3(0, 0);
    pair.CleanPurpleFringing(0, 20);
    EXPECT_FALSE(SameBits(*pair.m_pWorking, *pair.m_pOriginal));
    pair.m_nFound = 42;
    EXPECT_TRUE(pair.Recover());
    EXPECT_TRUE(SameBits(*pair.m_pWorking, *pair.m_pOriginal));
    EXPECT_EQ(pair.m_nFound, 42);
}

TEST_F(PixelCleanerTest, ProgressReachesTheCallback)
{
    CPixelCleaner pair;
    pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_ORIGINAL);
    pair.Recover();
    std::vector<float> fractions;
    pair.SetProgressCallback([&](float f) { fractions.push_back(f); });
    pair.MedianFilter1x3(0, 0);
    ASSERT_EQ(fractions.size(), 125u);
    EXPECT_EQ(fractions[0], 0.0f);
    EXPECT_FLOAT_EQ(fractions[62], 62.0f / 125.0f);
}
