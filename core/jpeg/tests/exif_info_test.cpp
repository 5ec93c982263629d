/*
 * Checks two readers of a JPEG's EXIF block against known values and against each other. The first
 * tests write chosen fields into a generated picture, read them back from memory and from disk,
 * then try absent, out-of-range and cut metadata. The last runs ReadExifBasics and ReadExifInfo
 * over one list of files and compares their answers only where ReadExifBasics reports it is sure.
 * A count at the end keeps those skipped comparisons from hiding a reader that is never sure.
 */
#include "core/jpeg/exif_info.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

using namespace quenvale;
using namespace quenvale::testing;

namespace {

TEST(ExifInfo, ReadsCameraDateOrientationAndPreview)
{
    const auto preview = GradientJpeg(160, 120, 75);
    // The spaces around the make are deliberate: the reader must trim them, while the preview must
    // come back byte for byte.
    ExifFields fields{"  Acme  ", "Pixel One", "SN-0042", "2024:05:06 07:08:09", 6, preview};
    const auto jpeg = WithExif(GradientJpeg(64, 48), fields);

    const ExifInfo info = ReadExifInfo(jpeg.data(), jpeg.size(), true);
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.make, "Acme");
    EXPECT_EQ(info.model, "Pixel One");
    EXPECT_EQ(info.serial, "SN-0042");
    EXPECT_EQ(info.dateTimeOriginal, "2024:05:06 07:08:09");
    EXPECT_EQ(info.orientation, 6);
    EXPECT_TRUE(OrientationSwapsSides(info.orientation));
    EXPECT_EQ(info.thumbnail, preview);

    // Without asking for it, the preview is not copied.
    EXPECT_TRUE(ReadExifInfo(jpeg.data(), jpeg.size()).thumbnail.empty());

    TempFolder folder;
    WriteBytes(folder.File("camera.jpg"), jpeg);
    const ExifInfo fromFile = ReadExifInfoFile(folder.File("camera.jpg"));
    EXPECT_EQ(fromFile.serial, "SN-0042");
    EXPECT_EQ(fromFile.orientation, 6);
}

TEST(ExifInfo, AbsentInvalidOrDamagedMetadataReadsAsAbsent)
{
    const auto plain = GradientJpeg(32, 32);
    const ExifInfo none = ReadExifInfo(plain.data(), plain.size());
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.orientation, 1);

    // One bad field must not discard the block: found stays true, and orientation 9 reads as 1,
    // the same value a file without EXIF gives.
    ExifFields odd;
    odd.make = "Acme";
    odd.orientation = 9;  // outside the eight TIFF orientations
    const auto invalid = WithExif(plain, odd);
    const ExifInfo info = ReadExifInfo(invalid.data(), invalid.size());
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.orientation, 1);
    EXPECT_TRUE(info.serial.empty());

    // Cut inside the EXIF block, and garbage: nothing is read, nothing throws.
    const std::vector<std::uint8_t> cut(invalid.begin(), invalid.begin() + 40);
    EXPECT_FALSE(ReadExifInfo(cut.data(), cut.size()).found);
    const std::vector<std::uint8_t> garbage(100, 0xAB);
    EXPECT_FALSE(ReadExifInfo(garbage.data(), garbage.size()).found);
    EXPECT_FALSE(ReadExifInfo(nullptr, 0).found);
    EXPECT_FALSE(ReadExifInfoFile("/nonexistent/picture.jpg").found);
}

// The direct reading of the TIFF structure tells what Exiv2 tells, on real
// cameras' files (both byte orders, maker notes, previews) and on files
// written here; where it is not sure (a cut or damaged block) it says so.
TEST(ExifInfo, TheDirectReadingTellsWhatExiv2Tells)
{
    std::vector<std::vector<std::uint8_t>> files;
    for (const char* name : {"ColorfulCups.jpg", "Dune.jpg", "Flow.jpg", "FreshFlower.jpg",
                             "GreenMeadow.jpg", "Grey.jpg", "Honeywave.jpg", "Oriented.jpg",
                             "Path.jpg", "Shell.jpg", "Storm.jpg", "StormCmyk.jpg", "Wood.jpg"})
        files.push_back(ReadBytes(Photo(name)));
    const auto plain = GradientJpeg(32, 24);
    files.push_back(plain);
    files.push_back(WithExif(plain, {"  Acme\t", "Pixel One", "SN-0042", "2024:05:06 07:08:09", 8, {}}));
    files.push_back(WithExif(plain, {"Acme", "", "", "", 9, GradientJpeg(40, 30)}));
    // A copy, not a reference: the loop below grows files, which can move its elements while full
    // is still being read.
    const auto full = files.back();
    for (std::size_t cut : {full.size() / 2, std::size_t(60), std::size_t(30)})
        files.emplace_back(full.begin(), full.begin() + std::ptrdiff_t(cut));
    int sureOfCameras = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::vector<std::uint8_t>& bytes = files[i];
        bool sure = false;
        const ExifInfo direct = ReadExifBasics(bytes.data(), bytes.size(), sure);
        const ExifInfo exiv2 = ReadExifInfo(bytes.data(), bytes.size());
        if (!sure)
            continue;
        sureOfCameras += exiv2.found;
        EXPECT_EQ(direct.found, exiv2.found) << i;
        EXPECT_EQ(direct.make, exiv2.make) << i;
        EXPECT_EQ(direct.model, exiv2.model) << i;
        EXPECT_EQ(direct.dateTimeOriginal, exiv2.dateTimeOriginal) << i;
        EXPECT_EQ(direct.orientation, exiv2.orientation) << i;
        // The direct reading may leave the serial empty where Exiv2 finds one, but a serial it
        // does give must match.
        if (!direct.serial.empty()) {
            EXPECT_EQ(direct.serial, exiv2.serial) << i;
        }
    }
    // Every whole file with EXIF was read directly.
    int withExif = 0;
    // Leaves out the three cut files, which must stay last in the list: 13 photos and 3 written
    // here make 16 whole files of 19, so i stops at 15.
    for (std::size_t i = 0; i + 3 < files.size(); ++i)
        withExif += ReadExifInfo(files[i].data(), files[i].size()).found;
    // Being unsure of a whole file with EXIF makes the left side too small.
    EXPECT_EQ(sureOfCameras, withExif);
    // Starts as true so that the call itself has to clear it.
    bool sure = true;
    EXPECT_FALSE(ReadExifBasics(nullptr, 0, sure).found);
    EXPECT_FALSE(sure);
}

}  // namespace
