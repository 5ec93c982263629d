// The workbench's first look: which source fills a fitted pane, at which
// level, and whether the grid made from it is the picture it stands for.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/jpeg_fixtures.h"
#include "core/thumbs/first_look.h"
#include "core/thumbs/thumbnail_loading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace quenvale {
namespace {

using testing::EncodeJpeg;
using testing::ExifFields;
using testing::FixtureOptions;
using testing::GradientJpeg;
using testing::MakeJpeg;
using testing::WithExif;

struct File {
    std::vector<std::uint8_t> bytes;
    std::size_t imageSize = 0;  // the main picture; a trailer follows
    FirstLookFacts facts;
};

File Read(std::vector<std::uint8_t> bytes, std::size_t imageSize = 0)
{
    File file;
    file.bytes = std::move(bytes);
    file.imageSize = imageSize ? imageSize : file.bytes.size();
    PictureHeader header;
    EXPECT_EQ(ReadPictureHeader(file.bytes.data(), file.bytes.size(), header), DecodeStatus::Ok);
    file.facts = ReadFirstLookFacts(file.bytes.data(), file.bytes.size(), file.imageSize, header);
    return file;
}

CBitmap Decoded(const std::vector<std::uint8_t>& bytes, int denominator)
{
    CBitmap bitmap;
    DecodeOptions options = PictureOnly();
    options.scaleDenominator = denominator;
    EXPECT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), bitmap, nullptr, options),
              DecodeStatus::Ok);
    return bitmap;
}

std::vector<std::uint8_t> Encoded(const CBitmap& bitmap)
{
    return EncodeJpeg(bitmap.Bits(), bitmap.Width(), bitmap.Height(), JCS_EXT_BGR, 95);
}

// The mean difference of a grid from a decoded picture of the same size.
double MeanDifference(const ByteGrid& grid, const CBitmap& bitmap)
{
    EXPECT_EQ(grid.width, bitmap.Width());
    EXPECT_EQ(grid.height, bitmap.Height());
    if (grid.width != bitmap.Width() || grid.height != bitmap.Height())
        return 255;
    double sum = 0;
    for (std::size_t i = 0; i < grid.bytes.size(); ++i)
        sum += std::abs(int(grid.bytes[i]) - int(bitmap.Bits()[i]));
    return sum / double(grid.bytes.size());
}

// The choice made for pane, which must be made into a grid of its size.
ByteGrid Made(const File& file, int paneWidth, int paneHeight, FirstLookChoice& chosen)
{
    const std::vector<FirstLookChoice> choices =
        ChooseFirstLook(file.facts, paneWidth, paneHeight);
    ByteGrid grid;
    const int made =
        MakeFirstLook(file.bytes.data(), file.bytes.size(), file.facts, choices, grid);
    EXPECT_GE(made, 0);
    if (made < 0)
        return grid;
    chosen = choices[std::size_t(made)];
    EXPECT_EQ(grid.width, chosen.gridWidth);
    EXPECT_EQ(grid.height, chosen.gridHeight);
    return grid;
}

TEST(FirstLook, ProgressiveFileShowsItsDcScan)
{
    FixtureOptions options;
    options.width = 645;  // partial blocks at the edges
    options.height = 483;
    options.hSamp = 1;  // 4:4:4: the DC scan gives libjpeg's eighth exactly
    options.vSamp = 1;
    options.progressive = true;
    const File file = Read(MakeJpeg(options));
    ASSERT_TRUE(file.facts.progressive);
    FirstLookChoice chosen;
    const ByteGrid grid = Made(file, 81, 61, chosen);
    EXPECT_EQ(chosen.source, FirstLookSource::DcScan);
    EXPECT_EQ(chosen.level, 3);
    EXPECT_EQ(grid.width, 81);  // ceil(645 / 8)
    EXPECT_EQ(grid.height, 61);
    EXPECT_EQ(MeanDifference(grid, Decoded(file.bytes, 8)), 0.0);
}

TEST(FirstLook, CameraPreviewOfThePicturesShapeIsShown)
{
    // 640 x 427 is 3:2 rounded; the camera's 160 x 107 preview is its shape.
    const std::vector<std::uint8_t> picture = GradientJpeg(640, 427);
    ExifFields fields;
    fields.thumbnail = Encoded(Decoded(picture, 4));
    ASSERT_EQ(Decoded(fields.thumbnail, 1).Height(), 107);
    const File file = Read(WithExif(picture, fields));
    ASSERT_EQ(file.facts.previews.size(), 1u);
    FirstLookChoice chosen;
    const ByteGrid grid = Made(file, 160, 120, chosen);
    EXPECT_EQ(chosen.source, FirstLookSource::Preview);
    EXPECT_FALSE(chosen.previewUpright);
    EXPECT_EQ(chosen.level, 2);
    EXPECT_LT(MeanDifference(grid, Decoded(file.bytes, 4)), 3.0);

    // A pane the preview falls far short of: the reduced decode.
    EXPECT_EQ(ChooseFirstLook(file.facts, 300, 200).front().source,
              FirstLookSource::ScaledDecode);
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// picture with a multi-picture index after its start marker naming preview,
// written after it, as a picture of type; returns the main picture's length.
std::size_t WithMpfPicture(const std::vector<std::uint8_t>& picture,
                           const std::vector<std::uint8_t>& preview, std::uint32_t type,
                           std::vector<std::uint8_t>& file)
{
    constexpr std::size_t kSegment = 2 + 2 + 4 + 26 + 32;
    const std::size_t imageSize = picture.size() + kSegment;
    const std::size_t tiffAt = 2 + 8;
    std::vector<std::uint8_t> segment = {0xFF, 0xE2, 0, kSegment - 2, 'M', 'P', 'F', 0,
                                         'M',  'M',  0, 0x2A};
    Put32(segment, 8);                          // the first IFD
    segment.insert(segment.end(), {0, 1, 0xB0, 0x02, 0, 7});  // one field: the entries
    Put32(segment, 32);
    Put32(segment, 26);
    Put32(segment, 0);                          // no next IFD
    Put32(segment, 0x20030000);                 // the main picture
    Put32(segment, std::uint32_t(imageSize));
    Put32(segment, 0);
    Put32(segment, 0);
    Put32(segment, type);
    Put32(segment, std::uint32_t(preview.size()));
    Put32(segment, std::uint32_t(imageSize - tiffAt));
    Put32(segment, 0);
    file.assign(picture.begin(), picture.begin() + 2);
    file.insert(file.end(), segment.begin(), segment.end());
    file.insert(file.end(), picture.begin() + 2, picture.end());
    file.insert(file.end(), preview.begin(), preview.end());
    return imageSize;
}

TEST(FirstLook, LargeThumbnailAfterThePictureIsShownOtherPicturesThereAreNot)
{
    const std::vector<std::uint8_t> picture = GradientJpeg(640, 480);
    const std::vector<std::uint8_t> preview = Encoded(Decoded(picture, 4));
    std::vector<std::uint8_t> bytes;
    const std::size_t imageSize = WithMpfPicture(picture, preview, 0x010001, bytes);
    const File file = Read(bytes, imageSize);
    ASSERT_EQ(file.facts.previews.size(), 1u);
    EXPECT_EQ(file.facts.previews[0].offset, imageSize);
    EXPECT_EQ(file.facts.previews[0].width, 160);
    FirstLookChoice chosen;
    const ByteGrid grid = Made(file, 160, 120, chosen);
    EXPECT_EQ(chosen.source, FirstLookSource::Preview);
    EXPECT_LT(MeanDifference(grid, Decoded(picture, 4)), 3.0);

    // A gain map or depth map of the same shape (type 0, "undefined") is not
    // the picture; nor is a picture after the end no index names.
    for (const bool indexed : {true, false}) {
        std::vector<std::uint8_t> other = picture;
        std::size_t otherSize = picture.size();
        const std::vector<std::uint8_t> map = GradientJpeg(160, 120);
        if (indexed)
            otherSize = WithMpfPicture(picture, map, 0, other);
        else
            other.insert(other.end(), map.begin(), map.end());
        EXPECT_TRUE(Read(other, otherSize).facts.previews.empty()) << indexed;
    }
}

TEST(FirstLook, PreviewStoredUprightIsTurnedBackAsThePictureIsStored)
{
    // Stored 640 x 480, shown turned clockwise (orientation 6); the camera
    // wrote the preview already upright, 120 x 160.
    const std::vector<std::uint8_t> picture = GradientJpeg(640, 480);
    CBitmap upright;
    OrientGrid(Decoded(picture, 4), 6, upright);
    ExifFields fields;
    fields.orientation = 6;
    fields.thumbnail = Encoded(upright);
    const File file = Read(WithExif(picture, fields));
    ASSERT_EQ(file.facts.orientation, 6);
    FirstLookChoice chosen;
    // The upright picture is 480 x 640: a 120 x 160 pane fits it at a quarter.
    const ByteGrid grid = Made(file, 120, 160, chosen);
    EXPECT_EQ(chosen.source, FirstLookSource::Preview);
    EXPECT_TRUE(chosen.previewUpright);
    EXPECT_EQ(grid.width, 160);  // stored, as the full picture
    EXPECT_LT(MeanDifference(grid, Decoded(picture, 4)), 3.0);
}

TEST(FirstLook, PreviewOfAnotherShapeOrDamagedIsPassedOver)
{
    const std::vector<std::uint8_t> picture = GradientJpeg(640, 427);
    // Black bars make a 3:2 picture's preview 4:3.
    ExifFields barred;
    barred.thumbnail = GradientJpeg(160, 120);
    const File other = Read(WithExif(picture, barred));
    ASSERT_EQ(other.facts.previews.size(), 1u);
    const std::vector<FirstLookChoice> choices = ChooseFirstLook(other.facts, 160, 120);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].source, FirstLookSource::ScaledDecode);

    // A preview cut short is tried and skipped for the reduced decode.
    std::vector<std::uint8_t> preview = Encoded(Decoded(picture, 4));
    preview.resize(preview.size() * 2 / 3);
    std::vector<std::uint8_t> bytes;
    const std::size_t imageSize = WithMpfPicture(picture, preview, 0x010002, bytes);
    const File cut = Read(bytes, imageSize);
    ASSERT_EQ(cut.facts.previews.size(), 1u);
    ASSERT_EQ(ChooseFirstLook(cut.facts, 160, 120).front().source, FirstLookSource::Preview);
    FirstLookChoice chosen;
    const ByteGrid grid = Made(cut, 160, 120, chosen);
    EXPECT_EQ(chosen.source, FirstLookSource::ScaledDecode);
    EXPECT_LT(MeanDifference(grid, Decoded(picture, 4)), 1.0);
}

TEST(FirstLook, BaselineFileWithoutPreviewShowsTheSmallestReducedDecodeThatFills)
{
    const File file = Read(GradientJpeg(640, 480));
    EXPECT_FALSE(file.facts.progressive);
    EXPECT_TRUE(file.facts.previews.empty());
    struct Case {
        int paneWidth, paneHeight, denominator;
    };
    for (const Case c : {Case{80, 60, 8}, Case{100, 400, 4}, Case{200, 140, 2},
                         Case{320, 240, 2}, Case{70, 60, 8}}) {
        SCOPED_TRACE(::testing::Message() << c.paneWidth << " x " << c.paneHeight);
        FirstLookChoice chosen;
        const ByteGrid grid = Made(file, c.paneWidth, c.paneHeight, chosen);
        EXPECT_EQ(chosen.source, FirstLookSource::ScaledDecode);
        EXPECT_EQ(chosen.scaleDenominator, c.denominator);
        EXPECT_EQ(1 << chosen.level, c.denominator);
        EXPECT_LT(MeanDifference(grid, Decoded(file.bytes, c.denominator)), 0.5);
    }
}

TEST(FirstLook, PaneLargerThanHalfThePictureWaitsForTheFullDecode)
{
    FixtureOptions options;
    options.width = 640;
    options.height = 480;
    options.progressive = true;
    const File file = Read(MakeJpeg(options));
    for (const auto& [w, h] : {std::pair{321, 400}, std::pair{400, 300}, std::pair{2000, 2000}})
        EXPECT_TRUE(ChooseFirstLook(file.facts, w, h).empty()) << w << " x " << h;
    // The DC scan only where it comes near the fitted size; a quarter otherwise.
    EXPECT_EQ(ChooseFirstLook(file.facts, 90, 68).front().source, FirstLookSource::DcScan);
    const FirstLookChoice quarter = ChooseFirstLook(file.facts, 100, 75).front();
    EXPECT_EQ(quarter.source, FirstLookSource::ScaledDecode);
    EXPECT_EQ(quarter.scaleDenominator, 4);
}

// The rule on the facts alone: shapes within a pixel of rounding, turned
// previews, previews too large to be cheap.
TEST(FirstLook, WhichPreviewsServe)
{
    struct Case {
        int width, height, orientation, previewWidth, previewHeight;
        bool used, upright;
    };
    const Case cases[] = {
        {6000, 4000, 1, 1620, 1080, true, false},
        {6000, 4000, 1, 1620, 1081, true, false},   // rounded the other way
        {6000, 4000, 1, 1620, 1083, false, false},  // not the shape
        {6000, 4000, 1, 1440, 1080, false, false},  // 4:3 with bars
        {6000, 4000, 6, 1080, 1620, true, true},    // stored upright
        {6000, 4000, 1, 1080, 1620, false, false},  // upright, but the picture is not turned
        {6000, 4000, 1, 3000, 2000, true, false},   // a quarter of the pixels
        {6000, 4000, 1, 4000, 2667, false, false},  // a second picture, as dear as the first
        {6000, 4000, 1, 160, 107, false, false},    // too small for the pane
    };
    for (const Case& c : cases) {
        FirstLookFacts facts;
        facts.width = c.width;
        facts.height = c.height;
        facts.orientation = c.orientation;
        EmbeddedPreview preview;
        preview.width = c.previewWidth;
        preview.height = c.previewHeight;
        facts.previews.push_back(preview);
        const bool turned = c.orientation >= 5;
        const std::vector<FirstLookChoice> choices =
            ChooseFirstLook(facts, turned ? 900 : 1350, turned ? 1350 : 900);
        SCOPED_TRACE(::testing::Message() << c.previewWidth << " x " << c.previewHeight << " o"
                                        << c.orientation);
        ASSERT_FALSE(choices.empty());
        EXPECT_EQ(choices.front().source == FirstLookSource::Preview, c.used);
        if (c.used) {
            EXPECT_EQ(choices.front().previewUpright, c.upright);
            EXPECT_EQ(choices.front().level, 2);  // 1500 x 1000 holds the fitted 1350 x 900
            EXPECT_EQ(choices.front().gridWidth, 1500);
        }
        EXPECT_EQ(choices.back().source, FirstLookSource::ScaledDecode);
    }
}

}  // namespace
}  // namespace quenvale
