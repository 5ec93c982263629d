#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/jpeg/keep_encoding.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/crafted_files.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

using namespace quenvale;
using namespace quenvale::testing;

namespace {

struct PhotoCase {
    const char* name;
    int width;
    int height;
};

class DecodePhotoTest : public ::testing::TestWithParam<PhotoCase> {};

// Reads a binary PPM (P6) or PGM (P5) as written by djpeg into a BGR grid.
bool ReadNetpbm(const std::string& path, int& width, int& height, std::vector<std::uint8_t>& bgr)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char magic[3] = {};
    int maxval = 0;
    const bool ok = std::fscanf(f, "%2s %d %d %d", magic, &width, &height, &maxval) == 4;
    std::fgetc(f);
    const int channels = std::string(magic) == "P6" ? 3 : 1;
    std::vector<std::uint8_t> raw(std::size_t(width) * height * channels);
    const bool read = ok && std::fread(raw.data(), 1, raw.size(), f) == raw.size();
    std::fclose(f);
    bgr.resize(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
        const std::uint8_t* p = raw.data() + i * channels;
        bgr[3 * i + 0] = channels == 3 ? p[2] : p[0];
        bgr[3 * i + 1] = channels == 3 ? p[1] : p[0];
        bgr[3 * i + 2] = p[0];
    }
    return read;
}

// The picture as libjpeg decodes it with its own memory manager, warnings
// unshown: the reference for the loader, which takes libjpeg's arrays.
std::vector<std::uint8_t> PlainLibjpegDecode(const std::vector<std::uint8_t>& bytes)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    errors.output_message = [](j_common_ptr) {};
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    std::vector<std::uint8_t> bgr(std::size_t(cinfo.output_width) * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = bgr.data() + std::size_t(cinfo.output_scanline) * cinfo.output_width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return bgr;
}

}  // namespace

TEST_P(DecodePhotoTest, DecodesToTheFullSizeGrid)
{
    CBitmap bitmap;
    DecodedInfo info;
    ASSERT_EQ(DecodePictureFile(Photo(GetParam().name), bitmap, &info), DecodeStatus::Ok);
    EXPECT_EQ(bitmap.Width(), GetParam().width);
    EXPECT_EQ(bitmap.Height(), GetParam().height);
    EXPECT_EQ(info.width, GetParam().width);
    EXPECT_GT(info.fileSize, 0u);
}

TEST_P(DecodePhotoTest, ScaledDecodeKeepsTheFullSizeInInfo)
{
    CBitmap bitmap;
    DecodedInfo info;
    ASSERT_EQ(DecodePictureFile(Photo(GetParam().name), bitmap, &info, DecodeOptions{8}),
              DecodeStatus::Ok);
    EXPECT_EQ(info.width, GetParam().width);
    EXPECT_EQ(info.height, GetParam().height);
    EXPECT_EQ(bitmap.Width(), (GetParam().width + 7) / 8);
    EXPECT_EQ(bitmap.Height(), (GetParam().height + 7) / 8);
}

INSTANTIATE_TEST_SUITE_P(Photos, DecodePhotoTest,
                         ::testing::Values(PhotoCase{"ColorfulCups.jpg", 200, 125},
                                           PhotoCase{"FreshFlower.jpg", 200, 151},
                                           PhotoCase{"Grey.jpg", 320, 200},
                                           PhotoCase{"Honeywave.jpg", 135, 240},
                                           PhotoCase{"StormCmyk.jpg", 120, 80},
                                           PhotoCase{"Wood.jpg", 320, 240}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

// The grid holds exactly the pixels djpeg gives with libjpeg's defaults.
TEST(DecodePictureFile, MatchesDjpegPixelForPixel)
{
    if (std::system("command -v djpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "djpeg is not installed";
    TempFolder folder;
    for (const char* name : {"ColorfulCups.jpg", "FreshFlower.jpg", "Grey.jpg", "Shell.jpg"}) {
        const std::string ppm = folder.File("out.pnm");
        const std::string command = "djpeg -pnm -outfile '" + ppm + "' '" + Photo(name) + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        int width = 0, height = 0;
        std::vector<std::uint8_t> expected;
        ASSERT_TRUE(ReadNetpbm(ppm, width, height, expected));
        CBitmap bitmap;
        ASSERT_EQ(DecodePictureFile(Photo(name), bitmap), DecodeStatus::Ok);
        ASSERT_EQ(bitmap.Width(), width);
        ASSERT_EQ(bitmap.Height(), height);
        EXPECT_EQ(0, std::memcmp(bitmap.Bits(), expected.data(), expected.size())) << name;
    }
}

TEST(DecodePictureFile, CmykPhotoDecodesToPlausibleColours)
{
    // The CMYK and the RGB copy show the same scene; their mean colours agree roughly.
    CBitmap cmyk, rgb;
    ASSERT_EQ(DecodePictureFile(Photo("StormCmyk.jpg"), cmyk, nullptr, DecodeOptions{8}),
              DecodeStatus::Ok);
    ASSERT_EQ(DecodePictureFile(Photo("Storm.jpg"), rgb, nullptr, DecodeOptions{8}),
              DecodeStatus::Ok);
    auto mean = [](const CBitmap& b, int channel) {
        double sum = 0;
        for (std::size_t i = channel; i < b.ByteCount(); i += 3)
            sum += b.Bits()[i];
        return sum / (b.ByteCount() / 3);
    };
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(mean(cmyk, c), mean(rgb, c), 40.0) << "channel " << c;
}

namespace {

// A small valid JPEG written by the writer, whose frame header can be patched.
std::vector<std::uint8_t> SmallJpeg(const TempFolder& folder)
{
    CBitmap bitmap;
    bitmap.Create(16, 16);
    std::memset(bitmap.Bits(), 0x80, bitmap.ByteCount());
    const std::string path = folder.File("small.jpg");
    const Outcome written = CJpegWriter::WriteJpegFile(bitmap, 90, path);
    EXPECT_TRUE(written) << written.Text();
    return ReadBytes(path);
}

}  // namespace

TEST(DecodePictureFile, RefusesBadInputWithoutChangingTheTarget)
{
    TempFolder folder;
    const std::vector<std::uint8_t> good = SmallJpeg(folder);
    // The frame header of good, claiming another size.
    const auto claiming = [&good](int width, int height) {
        std::vector<std::uint8_t> bytes = good;
        for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {  // baseline frame header
                bytes[i + 5] = std::uint8_t(height >> 8), bytes[i + 6] = std::uint8_t(height);
                bytes[i + 7] = std::uint8_t(width >> 8), bytes[i + 8] = std::uint8_t(width);
                break;
            }
        }
        return bytes;
    };
    // Beyond the pixel limit, and a tiny file claiming 10000 x 10000.
    const std::vector<std::uint8_t> huge = claiming(60000, 60000);
    const std::vector<std::uint8_t> bomb = claiming(10000, 10000);
    std::vector<std::uint8_t> garbage(5000);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = std::uint8_t(i * 7919 % 251);
    std::vector<std::uint8_t> headerOnly(good.begin(), good.begin() + 40);

    WriteBytes(folder.File("empty.jpg"), {});
    WriteBytes(folder.File("garbage.jpg"), garbage);
    WriteBytes(folder.File("huge.jpg"), huge);
    WriteBytes(folder.File("bomb.jpg"), bomb);
    WriteBytes(folder.File("cut.jpg"), headerOnly);
    std::filesystem::create_directory(folder.File("folder.jpg"));

    const struct {
        const char* name;
        DecodeStatus status;
    } cases[] = {
        {"empty.jpg", DecodeStatus::EmptyFile},      {"garbage.jpg", DecodeStatus::NotAPicture},
        {"huge.jpg", DecodeStatus::NotAPicture},     {"bomb.jpg", DecodeStatus::NotAPicture},
        {"cut.jpg", DecodeStatus::NotAPicture},
        {"missing.jpg", DecodeStatus::CannotOpen},   {"folder.jpg", DecodeStatus::CannotOpen},
    };
    for (const auto& c : cases) {
        CBitmap target;
        target.Create(2, 1);
        std::memset(target.Bits(), 7, target.ByteCount());
        EXPECT_EQ(DecodePictureFile(folder.File(c.name), target), c.status) << c.name;
        EXPECT_EQ(target.Width(), 2) << c.name;
        EXPECT_EQ(target.Bits()[5], 7) << c.name;
    }
}

// A file far too small for the pixels it claims is refused before a pixel is
// decoded, by the look at the file's first bytes as by libjpeg's header;
// a claim the same bytes can hold is not.
TEST(DecodePictureFile, RefusesAFileFarTooSmallForItsSize)
{
    TempFolder folder;
    const std::vector<std::uint8_t> good = SmallJpeg(folder);
    ASSERT_LT(good.size(), 1400u);  // so that a million pixels cannot fit
    const auto claiming = [&good](int width, int height) {
        std::vector<std::uint8_t> bytes = good;
        for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
                bytes[i + 5] = std::uint8_t(height >> 8), bytes[i + 6] = std::uint8_t(height);
                bytes[i + 7] = std::uint8_t(width >> 8), bytes[i + 8] = std::uint8_t(width);
                break;
            }
        }
        return bytes;
    };
    const struct {
        int width, height;
        DecodeStatus status;
    } cases[] = {{200, 200, DecodeStatus::Ok}, {1000, 1000, DecodeStatus::NotAPicture},
                 {10000, 10000, DecodeStatus::NotAPicture}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = claiming(c.width, c.height);
        PictureHeader header;
        EXPECT_EQ(ReadPictureHeader(bytes.data(), bytes.size(), header), c.status) << c.width;
        WriteBytes(folder.File("claim.jpg"), bytes);
        CBitmap bitmap;
        EXPECT_EQ(DecodePictureFile(folder.File("claim.jpg"), bitmap), c.status) << c.width;
    }
    EXPECT_EQ(MinimumCompressedSize(8000, false), 1000u);
    EXPECT_EQ(MinimumCompressedSize(8192 * 3, true), 3u);
}

// The memory bound follows the machine, never below its floor; a picture
// beyond it is refused with its size and need, before the file is read, and
// one that is cleaned once (a single grid) may be larger.
TEST(DecodePictureFile, APictureTooLargeForTheMachineSaysSo)
{
    EXPECT_GE(PictureMemoryBound(), kPictureMemoryFloor);
    struct RestoreBound {
        ~RestoreBound() { SetPictureMemoryBound(0); }
    } restore;
    const std::string wood = Photo("Wood.jpg");  // 320 x 240, baseline
    SetPictureMemoryBound(400 << 10);
    CBitmap bitmap;
    DecodedInfo info;
    ASSERT_EQ(DecodePictureFile(wood, bitmap, &info), DecodeStatus::TooLarge);
    EXPECT_TRUE(bitmap.IsEmpty());
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(DecodeFailureText(DecodeStatus::TooLarge, info),
              "The picture is 320 x 240; opening it needs 1 MiB, more than this computer "
              "allows.");
    EXPECT_EQ(DecodeFailureText(DecodeStatus::NotAPicture, info), kCannotFindImageData);

    EXPECT_EQ(LoadFailureText("/photos/Wood.jpg", DecodeStatus::TooLarge, info),
              "Cannot open Wood.jpg: The picture is 320 x 240; opening it needs 1 MiB, more "
              "than this computer allows.");

    const std::vector<std::uint8_t> bytes = ReadBytes(wood);
    PictureHeader header;
    EXPECT_EQ(ReadPictureHeader(bytes.data(), bytes.size(), header), DecodeStatus::TooLarge);
    EXPECT_GT(header.memoryNeed, std::uint64_t(400 << 10));

    DecodeOptions once;
    once.singleGrid = true;
    EXPECT_EQ(DecodePictureFile(wood, bitmap, &info, once), DecodeStatus::Ok);
    EXPECT_EQ(bitmap.Width(), 320);
}

// The frame is judged from the file's first bytes: a 3 GB file (sparse here)
// whose frame is too large for the bound is refused without being read.
TEST(DecodePictureFile, JudgesTheFrameBeforeReadingTheFile)
{
    TempFolder folder;
    std::vector<std::uint8_t> bytes = SmallJpeg(folder);
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 5] = 20000 >> 8, bytes[i + 6] = 20000 & 0xFF;
            bytes[i + 7] = 20000 >> 8, bytes[i + 8] = 20000 & 0xFF;
            break;
        }
    }
    const std::string path = folder.File("large.jpg");
    WriteBytes(path, bytes);
    std::filesystem::resize_file(path, std::uintmax_t(3) << 30);
    struct RestoreBound {
        ~RestoreBound() { SetPictureMemoryBound(0); }
    } restore;
    SetPictureMemoryBound(std::uint64_t(1) << 30);
    rusage before {};
    ::getrusage(RUSAGE_SELF, &before);
    CBitmap bitmap;
    DecodedInfo info;
    EXPECT_EQ(DecodePictureFile(path, bitmap, &info), DecodeStatus::TooLarge);
    rusage after {};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(info.width, 20000);
    EXPECT_EQ(info.height, 20000);
    EXPECT_GT(info.memoryNeed, std::uint64_t(3) << 30);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);  // KiB: nothing like 3 GB
}

// A file cut off in the middle of its picture data loads with what could be
// decoded, as other viewers show it.
TEST(DecodePictureFile, TruncatedPictureLoadsWhatCanBeDecoded)
{
    TempFolder folder;
    std::vector<std::uint8_t> bytes = ReadBytes(Photo("Dune.jpg"));
    std::size_t scan = 0;
    while (scan + 1 < bytes.size() && !(bytes[scan] == 0xFF && bytes[scan + 1] == 0xDA))
        ++scan;
    bytes.resize((scan + bytes.size()) / 2);  // half of the picture data
    WriteBytes(folder.File("half.jpg"), bytes);
    CBitmap bitmap;
    ASSERT_EQ(DecodePictureFile(folder.File("half.jpg"), bitmap), DecodeStatus::Ok);
    EXPECT_EQ(bitmap.Width(), 210);
    EXPECT_EQ(bitmap.Height(), 131);
}

// A progressive file is decoded through arrays the loader has cleared by the
// kernel rather than by libjpeg: whole, and cut short after some of its
// scans or inside one (where the coefficients no scan reached must read as
// zeros), it gives libjpeg's own pixels, also when the memory it gets held
// another picture just before.
TEST(DecodePictureMemory, ProgressiveFilesWholeOrCutGiveLibjpegsPixels)
{
    for (const char* name : {"ColorfulCups.jpg", "FreshFlower.jpg", "GreenMeadow.jpg", "Flow.jpg"}) {
        const std::vector<std::uint8_t> whole = ReadBytes(Photo(name));
        std::size_t scan = 0;
        while (scan + 1 < whole.size() && !(whole[scan] == 0xFF && whole[scan + 1] == 0xDA))
            ++scan;
        for (const int eighths : {8, 6, 3, 1}) {
            std::vector<std::uint8_t> bytes = whole;
            if (eighths < 8)
                bytes.resize(scan + (whole.size() - scan) * std::size_t(eighths) / 8);
            {
                // Leaves memory behind that is not zeros.
                CBitmap before;
                ASSERT_EQ(DecodePictureMemory(whole.data(), whole.size(), before),
                          DecodeStatus::Ok);
                std::memset(before.Bits(), 0xA5, before.ByteCount());
            }
            CBitmap bitmap;
            ASSERT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), bitmap), DecodeStatus::Ok)
                << name << " cut at " << eighths << "/8";
            const std::vector<std::uint8_t> expected = PlainLibjpegDecode(bytes);
            ASSERT_EQ(expected.size(), bitmap.ByteCount());
            EXPECT_EQ(0, std::memcmp(bitmap.Bits(), expected.data(), expected.size()))
                << name << " cut at " << eighths << "/8";
        }
    }
}

// A fifo named like a picture must not hold the loader waiting for a writer.
TEST(ReadPictureFile, RefusesAFifoWithoutWaiting)
{
    TempFolder folder;
    ASSERT_EQ(::mkfifo(folder.File("pipe.jpg").c_str(), 0600), 0);
    CBitmap bitmap;
    DecodedInfo info;
    EXPECT_EQ(DecodePictureFile(folder.File("pipe.jpg"), bitmap, &info), DecodeStatus::CannotOpen);
    EXPECT_FALSE(info.fileOpened);
    EXPECT_TRUE(bitmap.IsEmpty());
}

TEST(ReadPictureFile, RecordsTheSizeOfWhatItRead)
{
    PictureFileBytes bytes;
    DecodedInfo info;
    ASSERT_EQ(ReadPictureFile(Photo("Storm.jpg"), bytes, info), DecodeStatus::Ok);
    EXPECT_TRUE(info.fileOpened);
    EXPECT_EQ(info.fileSize, ReadBytes(Photo("Storm.jpg")).size());
    EXPECT_EQ(bytes.size, info.fileSize);
    EXPECT_EQ(bytes.imageSize, info.fileSize);
}

// A small picture followed by far more than its frame can use (a damaged
// download, a disk image renamed): the file is read no further than the
// picture's bound. The long tail is a hole (ftruncate), so it costs nothing.
TEST(ReadPictureFile, ReadsNoMoreOfAHugeFileThanItsFrameCanUse)
{
    const std::vector<std::uint8_t> small = GradientJpeg(11, 11);
    std::size_t sos = 0;
    while (sos + 1 < small.size() && !(small[sos] == 0xFF && small[sos + 1] == 0xDA))
        ++sos;
    constexpr off_t kHuge = off_t(800) << 20;
    const std::uint64_t trailer = TrailerBound(small.size());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> start;  // the file's first bytes; zeros up to kHuge follow
        bool withTrailer;
        std::uint64_t atMost;             // of the file read
        std::size_t imageSize;            // 0: found no end-of-image marker
    } cases[] = {
        // The picture is complete: its trailer is read up to its bound, or not at all.
        {"complete", small, true, small.size() + trailer, small.size()},
        {"complete, no trailer", small, false, small.size(), small.size()},
        // The end-of-image marker was lost: the zeros are its scan's data, read
        // up to what an 11 x 11 frame can need.
        {"cut", {small.begin(), small.end() - 2}, true,
         small.size() + kScanTablesAllowance + 6 * kEntropyBytesPerBlock + (1 << 20), 0},
        // A header alone, its scan's data all zeros.
        {"header", {small.begin(), small.begin() + std::ptrdiff_t(sos) + 14}, false,
         small.size() + kScanTablesAllowance + 6 * kEntropyBytesPerBlock + (1 << 20), 0},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const std::string path = folder.File("huge.jpg");
        WriteBytes(path, c.start);
        ASSERT_EQ(::truncate(path.c_str(), kHuge), 0);
        PictureFileBytes bytes;
        DecodedInfo info;
        DecodeOptions options;
        options.withTrailer = c.withTrailer;
        const DecodeStatus status = ReadPictureFile(path, bytes, info, options);
        EXPECT_EQ(info.fileSize, std::uint64_t(kHuge)) << c.name;
        ASSERT_EQ(status, DecodeStatus::Ok) << c.name;
        EXPECT_LE(bytes.size, c.atMost) << c.name;
        EXPECT_EQ(0, std::memcmp(bytes.data.get(), c.start.data(), c.start.size())) << c.name;
        if (c.imageSize) {
            EXPECT_EQ(bytes.imageSize, c.imageSize) << c.name;
            EXPECT_EQ(bytes.size, c.withTrailer ? c.imageSize + trailer : c.imageSize) << c.name;
        } else {
            EXPECT_EQ(bytes.imageSize, bytes.size) << c.name;
        }
        // What was read decodes as the picture it is, complete or cut short.
        CBitmap bitmap;
        EXPECT_EQ(DecodePictureMemory(bytes.data.get(), bytes.size, bitmap), DecodeStatus::Ok)
            << c.name;
        EXPECT_EQ(bitmap.Width(), 11) << c.name;
    }
}

TEST(ReadPictureHeader, TellsTheKindOfPicture)
{
    const struct {
        const char* name;
        bool progressive;
        bool colour;
        bool heavy;
    } cases[] = {
        {"Flow.jpg", true, true, true},
        {"Storm.jpg", false, true, false},
        {"StormCmyk.jpg", false, false, false},
        {"Grey.jpg", false, true, false},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = ReadBytes(Photo(c.name));
        PictureHeader header;
        ASSERT_EQ(ReadPictureHeader(bytes.data(), bytes.size(), header), DecodeStatus::Ok)
            << c.name;
        CBitmap full;
        ASSERT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), full), DecodeStatus::Ok);
        EXPECT_EQ(header.width, full.Width()) << c.name;
        EXPECT_EQ(header.height, full.Height()) << c.name;
        EXPECT_EQ(header.progressive, c.progressive) << c.name;
        EXPECT_EQ(header.colour, c.colour) << c.name;
        EXPECT_EQ(header.heavy, c.heavy) << c.name;
    }
    const std::vector<std::uint8_t> garbage(300, 0x5A);
    PictureHeader header;
    EXPECT_EQ(ReadPictureHeader(garbage.data(), garbage.size(), header),
              DecodeStatus::NotAPicture);
}

// Stopping a progressive file once the coefficients the scale reads are
// complete must not change a pixel of the reduced decode.
TEST(DecodePictureMemory, NeededScansOnlyGiveTheCompleteDecodesPixels)
{
    for (const char* name : {"Flow.jpg", "ColorfulCups.jpg"}) {
        const std::vector<std::uint8_t> bytes = ReadBytes(Photo(name));
        for (int scale : {2, 4, 8}) {
            CBitmap complete, needed;
            DecodeOptions options{scale};
            ASSERT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), complete, nullptr, options),
                      DecodeStatus::Ok);
            options.neededScansOnly = true;
            ASSERT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), needed, nullptr, options),
                      DecodeStatus::Ok);
            ASSERT_EQ(needed.Width(), complete.Width()) << name << " " << scale;
            ASSERT_EQ(needed.Height(), complete.Height()) << name << " " << scale;
            EXPECT_EQ(std::memcmp(needed.Bits(), complete.Bits(), complete.ByteCount()), 0)
                << name << " " << scale;
        }
    }
}

// A file of endless scans, each refining bits already refined, is refused once
// its scans cost more than about three real files of its size (long before
// the limit of scans libjpeg's own programs set); a few such scans more than
// a real file has still load, and a thumbnail that needs only the first scans
// does not read the rest.
TEST(DecodePictureMemory, RefusesAScanBombOnceItsWorkPassesAFewRealFiles)
{
    const std::vector<std::uint8_t> plain = ProgressiveGrey(16, 16);
    const struct {
        int repeats;
        DecodeStatus status;
    } cases[] = {{0, DecodeStatus::Ok}, {5, DecodeStatus::Ok}, {10, DecodeStatus::NotAPicture},
                 {kMaxScans + 100, DecodeStatus::NotAPicture}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes = WithLastScanRepeated(plain, c.repeats);
        CBitmap bitmap;
        EXPECT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), bitmap), c.status) << c.repeats;
        EXPECT_EQ(bitmap.Width(), c.status == DecodeStatus::Ok ? 16 : 0) << c.repeats;
    }
    const std::vector<std::uint8_t> bomb = WithLastScanRepeated(plain, kMaxScans + 100);
    // The decode that keeps the coefficients for a save is held the same way.
    CBitmap kept;
    DecodedInfo info;
    EXPECT_NE(DecodeKeepingCoefficients(plain.data(), plain.size(), kept, info), nullptr);
    EXPECT_EQ(DecodeKeepingCoefficients(bomb.data(), bomb.size(), kept, info), nullptr);
    CBitmap eighth;
    DecodeOptions thumbnail;
    thumbnail.scaleDenominator = 8;
    thumbnail.neededScansOnly = true;
    EXPECT_EQ(DecodePictureMemory(bomb.data(), bomb.size(), eighth, nullptr, thumbnail),
              DecodeStatus::Ok);
}

namespace {

// A progressive colour JPEG (libjpeg's own scan script) of noisy stripes, in memory.
std::vector<std::uint8_t> ProgressiveJpeg(int width, int height)
{
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    unsigned seed = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) {
            seed = seed * 1103515245u + 12345u;
            rgb[std::size_t(y) * width * 3 + x] =
                std::uint8_t((x * 7 + y * 3) % 200 + (seed >> 24) % 40);
        }
    return EncodeJpeg(rgb.data(), width, height, JCS_RGB, 90, true);
}

}  // namespace

// A first look stops before the scans that refine the last bits: the same
// size, and pixels close to the complete decode at that scale.
TEST(DecodePictureMemory, FirstLookIsCloseToTheCompleteReducedDecode)
{
    const std::vector<std::uint8_t> bytes = ProgressiveJpeg(203, 131);
    for (int scale : {8, 4}) {
        CBitmap complete, first;
        DecodeOptions options{scale};
        ASSERT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), complete, nullptr, options),
                  DecodeStatus::Ok);
        options.firstLook = true;
        ASSERT_EQ(DecodePictureMemory(bytes.data(), bytes.size(), first, nullptr, options),
                  DecodeStatus::Ok);
        ASSERT_EQ(first.Width(), complete.Width());
        ASSERT_EQ(first.Height(), complete.Height());
        int largest = 0;
        for (std::size_t i = 0; i < complete.ByteCount(); ++i)
            largest = std::max(largest, std::abs(int(first.Bits()[i]) - int(complete.Bits()[i])));
        // At an eighth only the DC coefficient counts, short of one bit; at a
        // quarter some low AC coefficients are short of two.
        EXPECT_LE(largest, scale == 8 ? 12 : 48) << scale;
        EXPECT_GT(largest, 0) << "the test picture should need the refining scans";
    }
}

// Every window names the file, by its own bytes, and why it failed; a file
// that could not be opened is asked again which way it failed.
TEST(LoadFailureText, NamesTheFileAndTheReason)
{
    TempFolder folder;
    const std::string dir = folder.File("pictures.jpg");
    std::filesystem::create_directory(dir);
    std::fclose(std::fopen(folder.File("plain.jpg").c_str(), "wb"));
    struct Case {
        std::string path;
        DecodeStatus status;
        std::string text;
    } cases[] = {
        {folder.File("caf\xe9.jpg"), DecodeStatus::NotAPicture,
         "Cannot open caf\xe9.jpg: Can not find image data."},
        {folder.File("empty.jpg"), DecodeStatus::EmptyFile, "Cannot open empty.jpg: The file is empty."},
        {folder.File("gone.jpg"), DecodeStatus::CannotOpen,
         "Cannot open gone.jpg: The file was not found."},
        {dir, DecodeStatus::CannotOpen, "Cannot open pictures.jpg: It is not a regular file."},
        {folder.File("plain.jpg") + "/x.jpg", DecodeStatus::CannotOpen,
         "Cannot open x.jpg: The path is invalid."},
        {"big.jpg", DecodeStatus::TooLarge,
         "Cannot open big.jpg: It needs more memory than this computer allows."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadFailureText(c.path, c.status), c.text) << c.path;
}
