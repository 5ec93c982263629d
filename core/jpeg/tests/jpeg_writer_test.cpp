/*
 * Checks CJpegWriter from both ends: the conversion of DIB rows to RGB samples, compared value by
 * value before any compression, and whole files, written to a temporary folder and decoded again.
 * Since JPEG coding loses detail, colours in decoded files are compared only with loose limits.
 * Failures are checked for their kind and text and for what they leave on disk. The last test
 * saves through CPixelCleaner and expects the same error text to reach its caller.
 */
#include "core/clean/pixel_cleaner.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/dib.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quenvale;
using namespace quenvale::testing;

namespace {

using quenvale::testing::Solid;

// Converts a DIB into sample rows held by the test.
std::vector<std::uint8_t> Rows(const Dib& dib, std::string& error, bool* ok = nullptr)
{
    // The height sizes the buffer and the row list directly, so the header must have a positive
    // biHeight. Output rows are packed at width * 3 bytes, without the padding a DIB row has.
    const BitmapInfoHeader& h = DibHeader(dib);
    std::vector<std::uint8_t> samples(std::size_t(h.biWidth) * 3 * h.biHeight);
    std::vector<JSAMPROW> rows(h.biHeight);
    for (int y = 0; y < h.biHeight; ++y)
        rows[y] = samples.data() + std::size_t(y) * h.biWidth * 3;
    const bool result = CJpegWriter::DibToRgbRows(&dib, h.biWidth * 3, rows.data(), &error);
    // The samples are returned even when the conversion fails, so a test that expects failure must
    // pass ok.
    if (ok)
        *ok = result;
    return samples;
}

}  // namespace

TEST(JpegWriter, QualityLimitsAndPathChecks)
{
    TempFolder folder;
    const CBitmap bitmap = Solid(8, 8, 10, 20, 30);
    // Both ends of the quality range, 0 and 100, are accepted. An empty path is refused as bad
    // input, while a path in a missing folder is a file error that names the path.
    const struct {
        int quality;
        std::string path;
        OutcomeKind kind;
        std::string text;
    } cases[] = {
        {0, folder.File("q0.jpg"), OutcomeKind::Done, ""},
        {100, folder.File("q100.jpg"), OutcomeKind::Done, ""},
        {-1, folder.File("low.jpg"), OutcomeKind::Refused, "Invalid input data"},
        {101, folder.File("high.jpg"), OutcomeKind::Refused, "Invalid input data"},
        {99, "", OutcomeKind::Refused, "Invalid input data"},
        {99, folder.File("no/such/folder/x.jpg"), OutcomeKind::FileError,
         "Cannot open " + folder.File("no/such/folder/x.jpg")},
    };
    for (const auto& c : cases) {
        const Outcome written = CJpegWriter::WriteJpegFile(bitmap, c.quality, c.path);
        EXPECT_EQ(written.Kind(), c.kind) << c.quality;
        EXPECT_EQ(written.Text(), c.text) << c.quality << " " << c.path;
    }
    // A refused quality must not leave even an empty file at the path.
    EXPECT_FALSE(std::filesystem::exists(folder.File("low.jpg")));
    const Dib dib = MakeDib(4, 4, 24);
    // This overload needs somewhere to put its error text: with null it returns false, though the
    // quality and path are acceptable.
    EXPECT_FALSE(CJpegWriter::WriteJpegFile(&dib, 99, folder.File("x.jpg"), nullptr));
    const Outcome empty = CJpegWriter::WriteJpegFile(CBitmap(), 99, folder.File("x.jpg"));
    EXPECT_EQ(empty.Text(), "Invalid input data");
}

TEST(JpegWriter, WrittenPictureKeepsChannelOrderAndRows)
{
    TempFolder folder;
    // Three pixels wide (9 bytes a row, 12 in a DIB); top half red, bottom half blue.
    CBitmap bitmap = Solid(3, 16, 0, 0, 255);
    for (int y = 8; y < 16; ++y)
        for (int x = 0; x < 3; ++x) {
            // Bitmap rows are packed, so pixel (x, y) starts at 3 * (y * 3 + x), with blue first
            // and red third.
            std::uint8_t* p = bitmap.Bits() + 3 * (y * 3 + x);
            p[0] = 255, p[2] = 0;
        }
    const Dib dib = BitmapToDib(bitmap);
    ASSERT_FALSE(dib.empty());
    // A row of 9 bytes is padded to a multiple of 4, which makes 12, and there are 16 rows.
    EXPECT_EQ(DibHeader(dib).biSizeImage, 12u * 16u);
    std::string error;
    ASSERT_TRUE(CJpegWriter::WriteJpegFile(&dib, 100, folder.File("dib.jpg"), &error)) << error;
    CBitmap back;
    ASSERT_EQ(DecodePictureFile(folder.File("dib.jpg"), back), DecodeStatus::Ok);
    ASSERT_EQ(back.Width(), 3);
    // Rows 1 and 14 lie well away from the colour change between rows 7 and 8, where coding may
    // blend the two. Swapped channels or rows written upside down would miss the limits below by
    // far.
    const std::uint8_t* top = back.Bits() + 3 * (1 * 3 + 1);
    const std::uint8_t* bottom = back.Bits() + 3 * (14 * 3 + 1);
    EXPECT_GT(top[2], 200);  // red stays red
    EXPECT_LT(top[0], 60);
    EXPECT_GT(bottom[0], 200);  // blue stays blue
    EXPECT_LT(bottom[2], 60);
}

TEST(JpegWriter, DibRowsOfEveryDepth)
{
    std::string error;
    // 1 bit, 10 pixels wide: 8 pixels from the first byte, 2 from the second.
    Dib mono = MakeDib(10, 1, 1);
    // Table entries take 4 bytes each, so entry 1 starts at offset 4.
    std::uint8_t* table = DibColourTable(mono);
    table[4] = 255, table[5] = 128, table[6] = 1;  // entry 1: blue 255, green 128, red 1
    // The highest bit is the leftmost pixel: the first byte sets pixels 0 and 2, and the second
    // sets pixel 8 + 1 = 9.
    DibRow(mono, 0)[0] = 0b10100000;
    DibRow(mono, 0)[1] = 0b01000000;
    std::vector<std::uint8_t> rgb = Rows(mono, error);
    const int ones[] = {0, 2, 9};
    for (int x = 0; x < 10; ++x) {
        const bool one = std::find(std::begin(ones), std::end(ones), x) != std::end(ones);
        // The samples come out red first, so the table's red of 1 lands at offset 0 and its blue
        // of 255 at offset 2.
        EXPECT_EQ(rgb[3 * x], one ? 1 : 0) << x;
        EXPECT_EQ(rgb[3 * x + 2], one ? 255 : 0) << x;
    }

    // 16 bits, odd width, two rows: the padding of each row is skipped.
    Dib wide = MakeDib(3, 2, 16);
    // Stores a 16-bit pixel low byte first, whatever the byte order of the machine.
    auto put = [&](int x, int y, std::uint16_t v) {
        DibRow(wide, y)[2 * x] = std::uint8_t(v), DibRow(wide, y)[2 * x + 1] = std::uint8_t(v >> 8);
    };
    put(0, 0, 0x7FFF);
    // Three pixels take 6 bytes, padded to 8, so this one sits at byte 12. A reader that ignored
    // the padding would look for it at byte 10 and find black.
    put(2, 1, 0x001F);
    rgb = Rows(wide, error);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 255);
    EXPECT_EQ(rgb[3 * 5 + 2], 255);  // row 1, column 2: blue only
    EXPECT_EQ(rgb[3 * 5 + 0], 0);
    EXPECT_EQ(rgb[3 * 3 + 2], 0);

    // 32 bits: the fourth byte is ignored.
    Dib deep = MakeDib(1, 1, 32);
    DibRow(deep, 0)[0] = 1, DibRow(deep, 0)[1] = 2, DibRow(deep, 0)[2] = 3, DibRow(deep, 0)[3] = 9;
    rgb = Rows(deep, error);
    EXPECT_EQ((std::vector<std::uint8_t>{3, 2, 1}), rgb);

    // 4 bits: high nibble first, each nibble a colour table entry.
    Dib nibbles = MakeDib(3, 1, 4);
    // The offset 4 * 5 + 2 is the red byte of entry 5, which shows up as the first sample of a
    // pixel.
    DibColourTable(nibbles)[4 * 5 + 2] = 50;
    DibColourTable(nibbles)[4 * 10 + 2] = 100;
    DibRow(nibbles, 0)[0] = 0x5A;
    // Only the high nibble is a pixel here; the low one lies past the width of 3.
    DibRow(nibbles, 0)[1] = 0x50;
    rgb = Rows(nibbles, error);
    EXPECT_EQ(rgb[0], 50);
    EXPECT_EQ(rgb[3], 100);
    EXPECT_EQ(rgb[6], 50);
    // The string is shared by the conversions above, so this must come before the failing one
    // below fills it.
    EXPECT_TRUE(error.empty());

    Dib odd = MakeDib(2, 2, 24);
    // The depth is changed only in the header, after the buffer was laid out for 24 bits.
    DibHeader(odd).biBitCount = 12;
    bool ok = true;
    Rows(odd, error, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Invalid bitmap bit count");
}

TEST(JpegWriter, Expand555Table)
{
    // Red is in bits 10 to 14, green in 5 to 9 and blue in 0 to 4; the top bit has no effect, as
    // 0xFFFF shows. The non-zero values expected here fit 8 * (v + 1), held to 255: 1 gives 16, 16
    // gives 136, 30 gives 248 and 31 gives 255. Zero stays 0.
    EXPECT_EQ(CJpegWriter::Expand555(0x7FFF), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(CJpegWriter::Expand555(0xFFFF), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(CJpegWriter::Expand555(1), (std::array<std::uint8_t, 3>{0, 0, 16}));
    EXPECT_EQ(CJpegWriter::Expand555(16 << 5), (std::array<std::uint8_t, 3>{0, 136, 0}));
    EXPECT_EQ(CJpegWriter::Expand555(2 << 10), (std::array<std::uint8_t, 3>{24, 0, 0}));
    EXPECT_EQ(CJpegWriter::Expand555(30), (std::array<std::uint8_t, 3>{0, 0, 248}));
}

TEST(JpegWriter, ReplacesAnExistingFileOnlyWhenComplete)
{
    TempFolder folder;
    const std::string path = folder.File("out.jpg");
    // Three bytes that are no picture, so a successful decode afterwards proves the file was
    // replaced.
    WriteBytes(path, {1, 2, 3});
    const Outcome first = CJpegWriter::WriteJpegFile(Solid(20, 10, 1, 2, 3), 99, path);
    ASSERT_TRUE(first) << first.Text();
    CBitmap back;
    EXPECT_EQ(DecodePictureFile(path, back), DecodeStatus::Ok);
    EXPECT_EQ(back.Width(), 20);

    // A failed conversion leaves the earlier file and no temporary behind.
    Dib broken = MakeDib(4, 4, 24);
    DibHeader(broken).biBitCount = 7;
    std::string error;
    EXPECT_FALSE(CJpegWriter::WriteJpegFile(&broken, 99, path, &error));
    EXPECT_EQ(error, "Invalid bitmap bit count");
    EXPECT_EQ(DecodePictureFile(path, back), DecodeStatus::Ok);
    // Counts the entries of the folder: out.jpg alone may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1);

    // Asked not to replace, the writer keeps the file and says so, in words
    // and in a kind a caller can tell from a denied access.
    const Outcome kept = CJpegWriter::WriteJpegFile(Solid(5, 5, 0, 0, 0), 99, path, false);
    EXPECT_EQ(kept.Kind(), OutcomeKind::Exists);
    EXPECT_EQ(kept.Text(), "Access to " + path + " was denied.");
    EXPECT_EQ(DecodePictureFile(path, back), DecodeStatus::Ok);
    // A width of 20, not 5, shows that the first picture is still the one on disk.
    EXPECT_EQ(back.Width(), 20);
}

TEST(JpegWriter, SavePhotoHandsBackTheErrorText)
{
    CPixelCleaner pair;
    ASSERT_TRUE(pair.LoadPhoto(Photo("ColorfulCups.jpg"), CPixelCleaner::SLOT_ORIGINAL));
    pair.Recover();
    const Outcome failed = pair.SavePhoto("/nonexistent-folder/out.jpg", 99);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.Level(), Severity::Error);
    EXPECT_EQ(failed.Text(), "Cannot open /nonexistent-folder/out.jpg");
    TempFolder folder;
    // The same object saves again after the failure, so a failed save must leave its picture
    // usable.
    const Outcome saved = pair.SavePhoto(folder.File("saved.jpg"), 99);
    EXPECT_TRUE(saved);
    EXPECT_EQ(saved.Level(), Severity::Quiet);
    EXPECT_TRUE(saved.Text().empty());
}
