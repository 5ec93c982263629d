// The fast operations against their literal form: same block, same count, same
// progress fractions, on pictures of every awkward size and on a real photo.
#include "core/testing/filter_fixtures.h"

#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_loading.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <utility>

namespace quenvale::filtertest {
namespace {

// Arguments for each kind of operation: the slider range ends, the defaults,
// and values outside the sliders' range.
std::vector<std::pair<int, int>> ArgumentsFor(const OperationForms& op)
{
    if (op.catalogueIndex >= 4)
        return {{0, 0}};
    std::vector<std::pair<int, int>> arguments;
    for (int n : {0, 19, 50, 99, -7, 130})
        arguments.push_back({n, 10});
    if (op.catalogueIndex == 3) {
        for (int n : {0, 19, 99})
            for (int e : {0, 20, -3, 130})
                arguments.push_back({n, e});
    }
    return arguments;
}

// Counts the runs of one operation in which something was actually replaced,
// so that a comparison which never triggers a cleaner cannot pass unnoticed.
struct Activity {
    int runs = 0;
    int runsWithFinds = 0;
};

void ExpectSameRun(const OperationForms& op, const Picture& picture, Activity* activity)
{
    for (auto [n, e] : ArgumentsFor(op)) {
        SCOPED_TRACE(::testing::Message() << op.name << " " << picture.w << "x" << picture.h
                                        << " nStrictness " << n << " nEdgeStrictness " << e);
        const RunResult expected = Apply(op.literal, picture, n, e);
        const RunResult actual = Apply(op.fast, picture, n, e);
        EXPECT_EQ(actual.found, expected.found);
        ASSERT_EQ(actual.bytes.size(), expected.bytes.size());
        if (actual.bytes != expected.bytes) {
            std::size_t at = 0;
            while (actual.bytes[at] == expected.bytes[at])
                ++at;
            ADD_FAILURE() << "first differing byte " << at << " (pixel " << at / 3 % picture.w
                          << ", " << at / 3 / std::max(picture.w, 1) << ")";
        }
        ASSERT_EQ(actual.progress.size(), expected.progress.size());
        for (std::size_t i = 0; i < actual.progress.size(); ++i) {
            EXPECT_EQ(std::memcmp(&actual.progress[i], &expected.progress[i], sizeof(float)), 0)
                << "progress " << i << ": " << actual.progress[i] << " != "
                << expected.progress[i];
        }
        ++activity->runs;
        if (expected.found > 0 || expected.bytes != picture.bytes)
            ++activity->runsWithFinds;
    }
}

using SizeAndContent = std::tuple<std::pair<int, int>, Content>;

class OperationsMatchLiteral : public ::testing::TestWithParam<SizeAndContent> {};

TEST_P(OperationsMatchLiteral, OnRandomPictures)
{
    const auto [size, content] = GetParam();
    for (std::uint32_t seed : {1u, 2u}) {
        const Picture picture = MakePicture(size.first, size.second, content,
                                            seed * 7919 + size.first * 31 + size.second);
        for (const OperationForms& op : AllOperations()) {
            Activity activity;
            ExpectSameRun(op, picture, &activity);
            // Well beyond the size limits every operation must act at least once
            // (noise leaves no pixel far enough from all its neighbours to be bad).
            const bool mayFindNothing = content == Content::Noise && op.catalogueIndex == 0;
            if (size.first >= 31 && size.second >= 23 && !mayFindNothing) {
                EXPECT_GT(activity.runsWithFinds, 0) << op.name;
            }
        }
    }
}

const std::pair<int, int> kSizes[] = {
    {0, 0},  {1, 1},  {2, 7},   {7, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 5},
    {10, 10}, {11, 11}, {10, 23}, {23, 10}, {11, 12}, {17, 9}, {31, 23}, {64, 40},
    {13, 64}, {1, 20},  {20, 1},  {0, 5},   {5, 0},
};

INSTANTIATE_TEST_SUITE_P(Sizes, OperationsMatchLiteral,
                         ::testing::Combine(::testing::ValuesIn(kSizes),
                                            ::testing::Values(Content::Noise,
                                                              Content::FewValues,
                                                              Content::Structured)));

TEST(OperationsMatchLiteral, OnARealPhoto)
{
    CBitmap bitmap;
    ASSERT_EQ(DecodePictureFile(QUENVALE_PHOTOS "/ColorfulCups.jpg", bitmap), DecodeStatus::Ok);
    Picture picture(bitmap.Width(), bitmap.Height());
    std::memcpy(picture.bytes.data(), bitmap.Bits(), picture.bytes.size());
    // A sensor's defects on top: stuck bright and dead pixels.
    std::mt19937 random(3);
    for (int k = 0; k < 200; ++k) {
        const int x = std::uniform_int_distribution<int>(0, picture.w - 1)(random);
        const int y = std::uniform_int_distribution<int>(0, picture.h - 1)(random);
        const std::uint8_t* p = picture.At(x, y);
        const std::uint8_t value = p[0] + p[1] + p[2] > 384 ? 0 : 255;
        picture.Set(x, y, value, value, value);
    }
    for (const OperationForms& op : AllOperations()) {
        Activity activity;
        ExpectSameRun(op, picture, &activity);
        EXPECT_GT(activity.runsWithFinds, 0) << op.name;
    }
}

// Each operation applied to the result of every other, so that one operation
// meets the kind of picture another one leaves behind.
TEST(OperationsMatchLiteral, InSequence)
{
    Picture picture = MakePicture(48, 37, Content::Structured, 99);
    Activity activity;
    for (const OperationForms& first : AllOperations()) {
        Picture after = picture;
        after.bytes = Apply(first.literal, picture, 19, 10).bytes;
        for (const OperationForms& op : AllOperations())
            ExpectSameRun(op, after, &activity);
    }
}

}  // namespace
}  // namespace quenvale::filtertest
