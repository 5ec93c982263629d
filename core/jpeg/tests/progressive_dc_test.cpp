// The eighth-size decoder of progressive files, against libjpeg's own decode
// at an eighth, on real photos and on written files of every layout it takes.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_loading.h"
#include "core/jpeg/progressive_dc.h"
#include "core/testing/crafted_files.h"
#include "core/testing/test_files.h"
#include "core/thumbs/thumbnail_loading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <jpeglib.h>

namespace quenvale {
namespace {

using testing::Photo;
using testing::ReadBytes;

struct Layout {
    const char* name;
    int width, height;
    int components;      // 1 grey, 3 colour
    int lumaH, lumaV;    // sampling of the first component
    bool progressive;
    int restartInterval;  // in MCU
    bool adobeRgb;       // three components stored as RGB
    bool smooth = false;  // no texture and no wrapping: colour changes slowly
};

// Writes a picture with smooth gradients and some texture into memory.
std::vector<std::uint8_t> WriteJpeg(const Layout& layout)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(layout.width);
    cinfo.image_height = JDIMENSION(layout.height);
    cinfo.input_components = layout.components;
    cinfo.in_color_space = layout.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (layout.adobeRgb)
        jpeg_set_colorspace(&cinfo, JCS_RGB);
    if (layout.components == 3) {
        cinfo.comp_info[0].h_samp_factor = layout.lumaH;
        cinfo.comp_info[0].v_samp_factor = layout.lumaV;
    }
    cinfo.restart_interval = unsigned(layout.restartInterval);
    if (layout.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(std::size_t(layout.width) * layout.components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < layout.width; ++x) {
            for (int c = 0; c < layout.components; ++c) {
                const int value =
                    layout.smooth
                        ? 40 + (x * (c + 1) * 50) / layout.width + (y * (3 - c) * 50) / layout.height
                        : (x * (c + 1) * 255) / layout.width + (y * (3 - c) * 255) / layout.height
                              + ((x / 3 + y / 5) % 7) * 9;
                row[std::size_t(x * layout.components + c)] = std::uint8_t(value % 256);
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// The largest difference of any byte, and the mean difference.
std::pair<int, double> Compare(const CBitmap& a, const CBitmap& b)
{
    int largest = 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.ByteCount(); ++i) {
        const int d = std::abs(int(a.Bits()[i]) - int(b.Bits()[i]));
        largest = std::max(largest, d);
        sum += d;
    }
    return {largest, sum / double(a.ByteCount())};
}

void ExpectLikeLibjpeg(const std::vector<std::uint8_t>& bytes, bool exact, const char* what)
{
    CBitmap ours;
    ASSERT_TRUE(DecodeProgressiveEighth(bytes.data(), bytes.size(), ours)) << what;
    CBitmap reference;
    DecodeOptions options;
    options.scaleDenominator = 8;
    ASSERT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), reference, nullptr, options),
              DecodeStatus::Ok);
    ASSERT_EQ(ours.Width(), reference.Width()) << what;
    ASSERT_EQ(ours.Height(), reference.Height()) << what;
    const auto [largest, mean] = Compare(ours, reference);
    if (exact) {
        EXPECT_EQ(largest, 0) << what;
    } else {
        // Colour subsampled both ways: libjpeg gives the colour planes a 2 x 2
        // transform (three more coefficients), where this decoder repeats the
        // block mean. They differ at sharp colour edges only; a block put in
        // the wrong place would differ everywhere.
        EXPECT_LT(mean, 4.0) << what;
    }
}

TEST(ProgressiveEighth, RealPhotosMatchLibjpeg)
{
    ExpectLikeLibjpeg(ReadBytes(Photo("Flow.jpg")), true, "Flow");  // 4:4:4
    ExpectLikeLibjpeg(ReadBytes(Photo("FreshFlower.jpg")), false, "FreshFlower");
    ExpectLikeLibjpeg(ReadBytes(Photo("GreenMeadow.jpg")), false, "GreenMeadow");
    ExpectLikeLibjpeg(ReadBytes(Photo("ColorfulCups.jpg")), false, "ColorfulCups");
}

TEST(ProgressiveEighth, WrittenLayoutsMatchLibjpeg)
{
    const Layout layouts[] = {
        {"grey", 203, 117, 1, 1, 1, true, 0, false},
        {"444 restarts", 150, 97, 3, 1, 1, true, 2, false},
        {"grey restarts", 77, 51, 1, 1, 1, true, 1, false},
        {"rgb", 64, 40, 3, 1, 1, true, 0, true},
        // Subsampled one way only: libjpeg repeats the colour samples as well.
        {"422", 120, 90, 3, 2, 1, true, 1, false},
        {"440", 90, 130, 3, 1, 2, true, 0, false},
    };
    for (const Layout& layout : layouts)
        ExpectLikeLibjpeg(WriteJpeg(layout), true, layout.name);
    const Layout subsampled[] = {
        {"420", 203, 117, 3, 2, 2, true, 0, false, true},
        {"420 restarts", 161, 99, 3, 2, 2, true, 3, false, true},
    };
    for (const Layout& layout : subsampled)
        ExpectLikeLibjpeg(WriteJpeg(layout), false, layout.name);
}

TEST(ProgressiveEighth, LeavesEverythingElseToLibjpeg)
{
    CBitmap target;
    const std::vector<std::uint8_t> baseline =
        WriteJpeg({"baseline", 64, 48, 3, 2, 2, false, 0, false});
    EXPECT_FALSE(DecodeProgressiveEighth(baseline.data(), baseline.size(), target));
    EXPECT_FALSE(DecodeProgressiveEighth(ReadBytes(Photo("Wood.jpg")).data(),
                                         ReadBytes(Photo("Wood.jpg")).size(), target));
    const std::vector<std::uint8_t> junk{0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3};
    EXPECT_FALSE(DecodeProgressiveEighth(junk.data(), junk.size(), target));
    std::vector<std::uint8_t> cut = ReadBytes(Photo("Flow.jpg"));
    cut.resize(2000);  // ends before the DC scans are complete
    EXPECT_FALSE(DecodeProgressiveEighth(cut.data(), cut.size(), target));
    EXPECT_FALSE(DecodeProgressiveEighth(nullptr, 0, target));
    EXPECT_TRUE(target.IsEmpty());
}

// DC refinements that refine nothing never complete the picture: past the
// scan limit the reader gives up and libjpeg (which refuses them) decides.
// Below the limit the file's real refinement still completes it.
TEST(ProgressiveEighth, GivesUpOnEndlessScans)
{
    const std::vector<std::uint8_t> plain = testing::ProgressiveGrey(64, 48);
    const std::vector<std::uint8_t> within =
        testing::WithEndlessDcRefinements(plain, 64, 48, kMaxScans - 100);
    const std::vector<std::uint8_t> bomb =
        testing::WithEndlessDcRefinements(plain, 64, 48, kMaxScans + 100);
    CBitmap target;
    EXPECT_TRUE(DecodeProgressiveEighth(within.data(), within.size(), target));
    EXPECT_EQ(target.Width(), 8);
    CBitmap refused;
    EXPECT_FALSE(DecodeProgressiveEighth(bomb.data(), bomb.size(), refused));
    EXPECT_TRUE(refused.IsEmpty());
}

// A DC scan with less data than a bit a block, and a frame the file is far
// too small for, are left to libjpeg without a pass over the blocks.
TEST(ProgressiveEighth, LeavesScansAndFramesTooShortForTheirBlocks)
{
    std::vector<std::uint8_t> claiming = testing::ProgressiveGrey(64, 48);
    for (std::size_t i = 0; i + 8 < claiming.size(); ++i) {
        if (claiming[i] == 0xFF && claiming[i + 1] == 0xC2) {
            claiming[i + 5] = 0x27, claiming[i + 6] = 0x10;  // 10000 rows
            claiming[i + 7] = 0x27, claiming[i + 8] = 0x10;  // 10000 columns
            break;
        }
    }
    CBitmap target;
    EXPECT_FALSE(DecodeProgressiveEighth(claiming.data(), claiming.size(), target));
    // The refinements' data cut to a byte each: 48 blocks need six.
    std::vector<std::uint8_t> shortScans = testing::WithEndlessDcRefinements(
        testing::ProgressiveGrey(64, 48), 8, 8, 3);
    EXPECT_FALSE(DecodeProgressiveEighth(shortScans.data(), shortScans.size(), target));
    EXPECT_TRUE(target.IsEmpty());
}

// Inputs the fuzzer found, kept as regression files: what the reader accepts
// comes out at libjpeg's eighth of the frame libjpeg reads.
TEST(ProgressiveEighth, FuzzerFindingsStayFixed)
{
    const std::filesystem::path folder =
        std::filesystem::path(QUENVALE_PHOTOS).parent_path() / "fuzz-findings/progressive_dc";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        const std::vector<std::uint8_t> bytes = ReadBytes(entry.path().string());
        CBitmap eighth;
        PictureHeader header;
        if (!DecodeProgressiveEighth(bytes.data(), bytes.size(), eighth)
            || ReadPictureHeader(bytes.data(), bytes.size(), header) != DecodeStatus::Ok)
            continue;
        EXPECT_EQ(eighth.Width(), (header.width + 7) / 8) << entry.path();
        EXPECT_EQ(eighth.Height(), (header.height + 7) / 8) << entry.path();
    }
    EXPECT_GT(files, 0);
}

TEST(ProgressiveEighth, DamagedFilesNeverReachOutsideTheirData)
{
    // Bytes changed at random: the decoder may fail or give some picture, but
    // it must come back, and a picture it gives is whole.
    const std::vector<std::uint8_t> original = ReadBytes(Photo("ColorfulCups.jpg"));
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes = original;
        const int changes = 1 + int(next() % 8);
        for (int i = 0; i < changes; ++i)
            bytes[next() % std::min<std::size_t>(bytes.size(), 4000)] = std::uint8_t(next());
        if (round % 3 == 0)
            bytes.resize(next() % bytes.size());
        CBitmap target;
        if (DecodeProgressiveEighth(bytes.data(), bytes.size(), target)) {
            EXPECT_GT(target.Width(), 0);
            EXPECT_GT(target.Height(), 0);
            EXPECT_NE(target.Bits(), nullptr);
        }
    }
}

TEST(ProgressiveEighth, ThumbnailsOfProgressiveFilesFallBackWhenNeeded)
{
    // A progressive file cut after its DC scans still makes a thumbnail.
    const std::vector<std::uint8_t> whole = ReadBytes(Photo("Flow.jpg"));
    testing::TempFolder folder;
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
    testing::WriteBytes(folder.File("cut.jpg"), cut);
    const ThumbnailResult result = LoadThumbnail(folder.File("cut.jpg"), 70);
    ASSERT_EQ(result.status, DecodeStatus::Ok);
    EXPECT_EQ(result.thumbnail.Width(), 70);
    EXPECT_EQ(result.thumbnail.Height(), 39);
}

}  // namespace
}  // namespace quenvale

// A crafted file whose DC differences keep adding up until the predictor
// leaves the int range: refused, so libjpeg decides about the file.
TEST(ProgressiveEighth, RefusesAPredictorThatLeavesTheIntRange)
{
    const int blocksAcross = 256, blocksDown = 257;  // 65792 blocks of +32767 each
    std::vector<std::uint8_t> file = {0xFF, 0xD8};
    const auto segment = [&file](std::uint8_t marker, std::vector<std::uint8_t> body) {
        const std::size_t length = body.size() + 2;
        file.insert(file.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
        file.insert(file.end(), body.begin(), body.end());
    };
    std::vector<std::uint8_t> quantisation(65, 1);
    quantisation[0] = 0;
    segment(0xDB, quantisation);
    const int width = 8 * blocksAcross, height = 8 * blocksDown;
    segment(0xC2, {8, std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8),
                   std::uint8_t(width), 1, 1, 0x11, 0});
    std::vector<std::uint8_t> table = {0x00, 1};  // DC table 0: one code "0" ...
    table.resize(17, 0);
    table.push_back(15);  // ... for differences of 15 bits
    segment(0xC4, table);
    segment(0xDA, {1, 1, 0x00, 0, 0, 0});
    for (int i = 0; i < blocksAcross * blocksDown; ++i)
        file.insert(file.end(), {0x7F, 0xFF, 0x00});  // "0", then 32767; 0xFF is stuffed
    file.insert(file.end(), {0xFF, 0xD9});

    CBitmap target;
    EXPECT_FALSE(quenvale::DecodeProgressiveEighth(file.data(), file.size(), target));
    EXPECT_TRUE(target.IsEmpty());
}
