// The browser's plain rules: listing, tree paths, thumbnail sizes and loading,
// the panel's grid and the window's layout.
#include "core/base/paths.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/jpeg/picture_loading.h"
#include "core/testing/test_files.h"
#include "core/thumbs/folder_listing.h"
#include "core/thumbs/thumbnail_loading.h"
#include "core/view/panel_geometry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using quenvale::testing::Photo;
using quenvale::testing::TempFolder;
using quenvale::testing::WriteBytes;

namespace quenvale {
namespace {

// Drops the paths, so a test can compare the order of a listing with a plain list of names.
std::vector<std::string> Names(const std::vector<ListedFile>& files)
{
    std::vector<std::string> names;
    for (const ListedFile& file : files)
        names.push_back(file.name);
    return names;
}

// Three bytes that are no JPEG are enough here: the listing goes by name and file type and does
// not open the file.
void Touch(const TempFolder& folder, const std::string& name)
{
    WriteBytes(folder.File(name), {1, 2, 3});
}

// The names probe both ends of the suffix rule: "x.jpg.txt" has the suffix in the middle and
// "photo.jpgx" runs on past it, so neither is listed. "a.jpeg" comes after "D.JPG" because the two
// suffixes are sorted as separate groups.
TEST(FolderListing, JpgMatchesBeforeJpegEachSortedIgnoringCase)
{
    TempFolder folder;
    for (const char* name : {"b.jpg", "a.jpeg", "c.jpg", "D.JPG", "e.JpEg", "notes.txt",
                             "x.jpg.txt", "photo.jpgx"})
        Touch(folder, name);
    // Two folders and a pipe carry matching names, so only the file type check can keep them out
    // of the list.
    fs::create_directory(folder.Path() / "x.jpg");
    fs::create_directory(folder.Path() / "y.JPEG");
    ASSERT_EQ(::mkfifo(folder.File("pipe.jpg").c_str(), 0600), 0);

    const std::vector<ListedFile> files = ListPictureFiles(folder.Path().string());
    EXPECT_EQ(Names(files),
              (std::vector<std::string>{"b.jpg", "c.jpg", "D.JPG", "a.jpeg", "e.JpEg"}));
    EXPECT_EQ(files.front().path, folder.File("b.jpg"));
}

// A folder without entries, a path that does not exist and an empty string all give the same empty
// list, so a caller cannot tell them apart by the result.
TEST(FolderListing, EmptyMissingAndRootFolders)
{
    TempFolder folder;
    EXPECT_TRUE(ListPictureFiles(folder.Path().string()).empty());
    EXPECT_TRUE(ListPictureFiles(folder.File("gone")).empty());
    EXPECT_TRUE(ListPictureFiles("").empty());
    // ListedFile paths are built with JoinPath, which must add a slash only where the folder lacks
    // one; the root and a folder with a trailing slash are the cases that would double it.
    EXPECT_EQ(JoinPath("/", "a.jpg"), "/a.jpg");
    EXPECT_EQ(JoinPath("/photos", "a.jpg"), "/photos/a.jpg");
    EXPECT_EQ(JoinPath("/photos/", "a.jpg"), "/photos/a.jpg");
}

// ".hidden" leads because the dot's byte (46) is below that of the letters. "afile.jpg" lies
// beside the folders to show that files are not listed, and "beta", being empty, has no
// subfolders.
TEST(FolderListing, SubfoldersSortedIgnoringCaseWithHiddenOnesAndNoFiles)
{
    TempFolder folder;
    for (const char* name : {"beta", "Alpha", "gamma", ".hidden"})
        fs::create_directory(folder.Path() / name);
    Touch(folder, "afile.jpg");
    EXPECT_EQ(ListSubfolderNames(folder.Path().string()),
              (std::vector<std::string>{".hidden", "Alpha", "beta", "gamma"}));
    EXPECT_TRUE(HasSubfolders(folder.Path().string()));
    EXPECT_FALSE(HasSubfolders((folder.Path() / "beta").string()));
    EXPECT_FALSE(HasSubfolders(folder.File("gone")));
    EXPECT_TRUE(IsExistingFolder(folder.Path().string()));
    EXPECT_FALSE(IsExistingFolder(folder.File("afile.jpg")));
}

// Ties stay in input order: "b" was given before "B", and "x7" before "x007", although byte order
// would put "x007" first. ListPictureFiles differs here, since it breaks such ties by bytes.
TEST(FolderListing, NaturalOrderKeepsTheOrderOfNamesEqualInIt)
{
    std::vector<std::string> names{"b", "B", "a", "A", "C", "x7", "x007"};
    SortNatural(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "A", "b", "B", "C", "x7", "x007"}));
}

// As file managers sort: numbers by value, letter case ignored.
TEST(FolderListing, NaturalOrder)
{
    struct Case {
        const char* before;
        const char* after;
    };
    // Each pair is checked in both directions, so a comparison that answered true for everything
    // would fail. "x2y9" before "x10y1" shows that the first differing number decides, and "9"
    // before "0000010" that leading zeros do not count towards the length of a number.
    for (const Case& c : std::vector<Case>{
             {"holiday 9.jpg", "holiday 10.jpg"},
             {"IMG_2.jpg", "img_10.jpg"},
             {"img_10.jpg", "IMG_11.jpg"},
             {"a.jpg", "B.jpg"},
             {"x2y9", "x10y1"},
             {"x2y9", "x2y10"},
             {"photo.jpg", "photo1.jpg"},
             {"99999999999999999999998", "99999999999999999999999"},  // beyond 64 bits
             {"9", "0000010"},
             {"1", "a"},  // digits sort before letters, as their bytes do
         }) {
        // The expectations below are shared by all pairs, so the trace is what names the failing
        // pair.
        SCOPED_TRACE(std::string(c.before) + " < " + c.after);
        EXPECT_TRUE(LessNatural(c.before, c.after));
        EXPECT_FALSE(LessNatural(c.after, c.before));
    }
    // Neither name is less than the other, which is how a less-than reports equality: case is
    // folded and 007 has the value 7.
    EXPECT_FALSE(LessNatural("File7", "file007"));
    EXPECT_FALSE(LessNatural("file007", "File7"));
}

// "Holiday 9.jpg" and "holiday 09.jpg" are equal in natural order, so byte order decides and 'H'
// (72) goes before 'h' (104). "holiday 2.jpeg" still follows "holiday 10.jpg", since the suffix
// groups are not merged.
TEST(FolderListing, PicturesInNaturalOrderJpgBeforeJpeg)
{
    TempFolder folder;
    for (const char* name : {"holiday 10.jpg", "Holiday 9.jpg", "holiday 100.jpeg",
                             "holiday 2.jpeg", "holiday 09.jpg"})
        Touch(folder, name);
    for (const char* name : {"Trip 10", "trip 9", "trip 1"})
        fs::create_directory(folder.Path() / name);
    EXPECT_EQ(Names(ListPictureFiles(folder.Path().string())),
              (std::vector<std::string>{"Holiday 9.jpg", "holiday 09.jpg", "holiday 10.jpg",
                                        "holiday 2.jpeg", "holiday 100.jpeg"}));
    EXPECT_EQ(ListSubfolderNames(folder.Path().string()),
              (std::vector<std::string>{"trip 1", "trip 9", "Trip 10"}));
}

// Joining gives one slash between parts and none after the last, so a path with doubled or
// trailing slashes comes back in a shorter form after a split and a join.
TEST(TreePath, SplitAndJoin)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitTreePath("/"), V{"/"});
    EXPECT_EQ(SplitTreePath("/home/ann/Photos"), (V{"/", "home", "ann", "Photos"}));
    EXPECT_EQ(SplitTreePath("/home//ann/"), (V{"/", "home", "ann"}));
    EXPECT_TRUE(SplitTreePath("home/ann").empty());
    EXPECT_TRUE(SplitTreePath("").empty());
    EXPECT_EQ(JoinTreePath(V{"/"}), "/");
    EXPECT_EQ(JoinTreePath(V{"/", "A", "B"}), "/A/B");
}

// A picture's size, then the thumbnail size expected for it.
struct FitCase {
    int width, height, thumbWidth, thumbHeight;
};

class FitThumbnailTest : public ::testing::TestWithParam<FitCase> {};

// The longer side becomes 70 and the other is scaled by the same ratio and rounded down, but never
// below 1.
TEST_P(FitThumbnailTest, FitsTheSeventyPixelBox)
{
    const FitCase c = GetParam();
    const ThumbnailSize size = FitThumbnail(c.width, c.height, 70);
    EXPECT_EQ(size.width, c.thumbWidth);
    EXPECT_EQ(size.height, c.thumbHeight);
}

// 1600 x 1200 gives 52.5 lines, hence 52, and 1600 x 1203 gives 52.6, still 52, so rounding to
// nearest would fail. 5000 x 10 would give 0.14 lines and is held at 1. 30 x 20 is enlarged: 20 *
// 70 / 30 = 46.7, hence 46.
INSTANTIATE_TEST_SUITE_P(Sizes, FitThumbnailTest,
                         ::testing::Values(FitCase{1600, 1200, 70, 52}, FitCase{1200, 1600, 52, 70},
                                           FitCase{1000, 1000, 70, 70}, FitCase{640, 480, 70, 52},
                                           FitCase{1600, 1203, 70, 52}, FitCase{5120, 2880, 70, 39},
                                           FitCase{1080, 1920, 39, 70}, FitCase{5000, 10, 70, 1},
                                           FitCase{10, 5000, 1, 70}, FitCase{30, 20, 70, 46}));

// The answer is the largest of 8, 4, 2 and 1 at which both reduced sides, rounded up, still reach
// the thumbnail's. For 400 x 250 a scale of 8 leaves 50 columns, fewer than 70, so 4 is chosen.
TEST(ScaleDenominator, LargestScaleThatStillFillsTheThumbnail)
{
    EXPECT_EQ(ChooseScaleDenominator(5120, 2880, {70, 39}), 8);
    EXPECT_EQ(ChooseScaleDenominator(400, 250, {70, 43}), 4);   // 100 x 63
    EXPECT_EQ(ChooseScaleDenominator(140, 100, {70, 50}), 2);   // exactly 70 x 50
    EXPECT_EQ(ChooseScaleDenominator(139, 100, {70, 50}), 2);   // libjpeg rounds 69.5 up
    EXPECT_EQ(ChooseScaleDenominator(137, 100, {70, 50}), 1);   // 69 columns at 2
    EXPECT_EQ(ChooseScaleDenominator(100, 50, {70, 35}), 1);
    EXPECT_EQ(ChooseScaleDenominator(30, 20, {70, 46}), 1);     // enlarged: full size
}

// Builds a picture whose pixels tell where they came from: the first byte is the column, the
// second the line, the third a mix of both. The values wrap at 256, so positions can be read back
// only from pictures up to 256 pixels each way.
CBitmap Gradient(int width, int height)
{
    CBitmap bitmap;
    bitmap.Create(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Lines follow each other without padding, width * 3 bytes apart. The line number is
            // widened first so that the product is not computed in int.
            std::uint8_t* p = bitmap.Bits() + (std::size_t(y) * width + x) * 3;
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            p[2] = std::uint8_t(x * 7 + y * 13);
        }
    }
    return bitmap;
}

// Relies on Gradient: at 100 x 60 no coordinate wraps, so the first two bytes of a result pixel
// name the source column and line it was taken from.
TEST(ScaleNearest, PicksSourcePixelsWithoutBlending)
{
    const CBitmap source = Gradient(100, 60);
    CBitmap same;
    ScaleNearest(source, 100, 60, same);
    // Must hold before the comparison below, which reads as many bytes from the copy as the source
    // has.
    ASSERT_EQ(same.ByteCount(), source.ByteCount());
    EXPECT_TRUE(std::equal(source.Bits(), source.Bits() + source.ByteCount(), same.Bits()));

    CBitmap half;
    ScaleNearest(source, 50, 30, half);
    ASSERT_EQ(half.Width(), 50);
    ASSERT_EQ(half.Height(), 30);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 50; ++x) {
            const std::uint8_t* p = half.Bits() + (std::size_t(y) * 50 + x) * 3;
            // Column 2x + 1 and line 2y + 1: one of the two, never a mean of them.
            EXPECT_EQ(p[0], 2 * x + 1);
            EXPECT_EQ(p[1], 2 * y + 1);
        }
    }
    // Enlarging to twice the size samples at pixel centres: result columns 0, 1 and 2 fall at
    // 0.25, 0.75 and 1.25 in the source, hence columns 0, 0 and 1.
    CBitmap larger;
    ScaleNearest(source, 200, 120, larger);
    EXPECT_EQ(larger.Bits()[0], 0);
    EXPECT_EQ(larger.Bits()[3], 0);  // the first column is repeated
    EXPECT_EQ(larger.Bits()[6], 1);
}

// Mean absolute difference over all channel bytes, from 0 for equal pictures to 255. The loop runs
// over the bytes of a, so b must hold at least as many, and a must not be empty or the division is
// by zero. Callers compare the sizes first.
double MeanDifference(const CBitmap& a, const CBitmap& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.ByteCount(); ++i)
        sum += std::abs(int(a.Bits()[i]) - int(b.Bits()[i]));
    return sum / double(a.ByteCount());
}

class LoadThumbnailPhotoTest : public ::testing::TestWithParam<const char*> {};

// The thumbnail may come from a reduced decode, yet the result must report the dimensions of the
// full picture. That is checked against a separate full decode of the same file.
TEST_P(LoadThumbnailPhotoTest, ReducedDecodeKeepsFullSizeAndLooksLikeTheFullPicture)
{
    const std::string path = Photo(GetParam());
    const ThumbnailResult result = LoadThumbnail(path, 70);
    ASSERT_EQ(result.status, DecodeStatus::Ok);
    CBitmap full;
    DecodedInfo info;
    ASSERT_EQ(DecodePictureFile(path, full, &info), DecodeStatus::Ok);
    EXPECT_EQ(result.width, full.Width());
    EXPECT_EQ(result.height, full.Height());
    EXPECT_EQ(result.fileSize, fs::file_size(path));
    const ThumbnailSize size = FitThumbnail(full.Width(), full.Height(), 70);
    // Asserted and not just expected: MeanDifference below reads both bitmaps to the same length,
    // so the test must stop here if the sizes differ.
    ASSERT_EQ(result.thumbnail.Width(), size.width);
    ASSERT_EQ(result.thumbnail.Height(), size.height);
    // Against the plain way (full decode, then nearest pick): the same picture,
    // colours in the same channels, only the sampling differs.
    CBitmap reference;
    ScaleNearest(full, size.width, size.height, reference);
    // The limit leaves room for different sampling, as a reduced decode averages where the nearest
    // pick takes single pixels. Swapped colour channels would push a colourful picture's mean up.
    EXPECT_LT(MeanDifference(result.thumbnail, reference), 20.0) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Photos, LoadThumbnailPhotoTest,
                         ::testing::Values("ColorfulCups.jpg", "Flow.jpg", "FreshFlower.jpg",
                                           "Grey.jpg", "Honeywave.jpg", "StormCmyk.jpg",
                                           "Wood.jpg"));

class ProgressiveThumbnailTest : public ::testing::TestWithParam<const char*> {};

// Progressive files at a reduced size are made from their first scans alone:
// the pixels must be those of libjpeg's full decode at that scale (exactly,
// but for colour subsampled both ways, whose planes libjpeg transforms at 2 x 2).
TEST_P(ProgressiveThumbnailTest, FirstScansAloneGiveTheFullDecodesPixels)
{
    const std::string path = Photo(GetParam());
    const ThumbnailResult result = LoadThumbnail(path, 70);
    ASSERT_EQ(result.status, DecodeStatus::Ok);
    CBitmap eighth;
    DecodeOptions options;
    // Works out the denominator from the full size and the thumbnail size the loader reported, so
    // that the reference is decoded at the scale ChooseScaleDenominator gives for them, and then
    // reduced by the same nearest pick.
    options.scaleDenominator =
        ChooseScaleDenominator(result.width, result.height,
                               {result.thumbnail.Width(), result.thumbnail.Height()});
    ASSERT_EQ(DecodePictureFile(path, eighth, nullptr, options), DecodeStatus::Ok);
    CBitmap reference;
    ScaleNearest(eighth, result.thumbnail.Width(), result.thumbnail.Height(), reference);
    ASSERT_EQ(reference.ByteCount(), result.thumbnail.ByteCount());
    const std::string name = GetParam();
    // These two files must match byte for byte. The others get a mean tolerance of 4 levels out of
    // 255, for the difference in how subsampled colour is transformed.
    if (name == "Flow.jpg" || name == "ColorfulCups.jpg") {
        EXPECT_TRUE(std::equal(reference.Bits(), reference.Bits() + reference.ByteCount(),
                               result.thumbnail.Bits()));
    } else {
        EXPECT_LT(MeanDifference(reference, result.thumbnail), 4.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, ProgressiveThumbnailTest,
                         ::testing::Values("Flow.jpg", "FreshFlower.jpg", "GreenMeadow.jpg",
                                           "ColorfulCups.jpg"));

// Goes through the real writer and back, so the expected sizes hold for files on disk and not only
// for FitThumbnail's arithmetic.
TEST(LoadThumbnail, WrittenPicturesGetTheDescribedSizes)
{
    TempFolder folder;
    const struct {
        int width, height, thumbWidth, thumbHeight;
    } cases[] = {{1600, 1200, 70, 52}, {1200, 1600, 52, 70}, {1000, 1000, 70, 70},
                 {640, 480, 70, 52}};
    for (const auto& c : cases) {
        // Named by width alone, which is enough because the four widths differ; a further case
        // with a repeated width would overwrite an earlier file.
        const std::string path = folder.File("p" + std::to_string(c.width) + ".jpg");
        const Outcome written = CJpegWriter::WriteJpegFile(Gradient(c.width, c.height), 90, path);
        ASSERT_TRUE(written) << written.Text();
        const ThumbnailResult result = LoadThumbnail(path, 70);
        ASSERT_EQ(result.status, DecodeStatus::Ok);
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(result.height, c.height);
        EXPECT_EQ(result.thumbnail.Width(), c.thumbWidth);
        EXPECT_EQ(result.thumbnail.Height(), c.thumbHeight);
    }
}

// Walks the failures from a missing file to a picture that is too large. For each it checks how
// much of the result is still filled in and whether FailureShowsMessage asks for a message. The
// memory bound is lowered last, so the earlier cases run under the usual one.
TEST(LoadThumbnail, FailuresKeepSizesAndSayWhetherTheUserHears)
{
    TempFolder folder;
    WriteBytes(folder.File("empty.jpg"), {});
    WriteBytes(folder.File("junk.jpg"), {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'g'});
    std::vector<std::uint8_t> truncated = quenvale::testing::ReadBytes(Photo("Wood.jpg"));
    truncated.resize(300);  // cut inside the header
    WriteBytes(folder.File("cut.jpg"), truncated);

    const ThumbnailResult missing = LoadThumbnail(folder.File("gone.jpg"), 70);
    EXPECT_EQ(missing.status, DecodeStatus::CannotOpen);
    EXPECT_FALSE(missing.fileOpened);
    EXPECT_TRUE(FailureShowsMessage(missing.status));

    // An empty file is told apart from a missing one: it was opened and its size is a true 0. It
    // is also the one failure here that shows no message.
    const ThumbnailResult empty = LoadThumbnail(folder.File("empty.jpg"), 70);
    EXPECT_EQ(empty.status, DecodeStatus::EmptyFile);
    EXPECT_TRUE(empty.fileOpened);
    EXPECT_EQ(empty.fileSize, 0u);
    EXPECT_FALSE(FailureShowsMessage(empty.status));

    // Both files open and have bytes, so the size on disk is reported, while the width stays 0
    // because no usable header was read.
    for (const char* name : {"junk.jpg", "cut.jpg"}) {
        const ThumbnailResult bad = LoadThumbnail(folder.File(name), 70);
        EXPECT_EQ(bad.status, DecodeStatus::NotAPicture) << name;
        EXPECT_TRUE(bad.fileOpened);
        EXPECT_GT(bad.fileSize, 0u);
        EXPECT_EQ(bad.width, 0);
        EXPECT_TRUE(bad.thumbnail.IsEmpty());
        EXPECT_TRUE(FailureShowsMessage(bad.status));
    }
    // The path exists but is a folder, and it is reported like a file that cannot be opened.
    const ThumbnailResult folderItself = LoadThumbnail(folder.Path().string(), 70);
    EXPECT_EQ(folderItself.status, DecodeStatus::CannotOpen);

    // A picture beyond the memory bound is named with its size and need.
    struct RestoreBound {
        // The bound is not held by any object of this test, so it would outlast it. Resetting it
        // in a destructor covers every way out of the scope and keeps later tests from running
        // under the small bound.
        ~RestoreBound() { SetPictureMemoryBound(0); }
    } restore;
    // 409600 bytes. The finished pixels of 320 x 240 take only 230400, so the refusal shows that
    // the need counted is more than the final bitmap.
    SetPictureMemoryBound(400 << 10);
    const ThumbnailResult large = LoadThumbnail(Photo("Wood.jpg"), 70);
    EXPECT_EQ(large.status, DecodeStatus::TooLarge);
    EXPECT_TRUE(FailureShowsMessage(large.status));
    EXPECT_TRUE(large.thumbnail.IsEmpty());
    // The size in the text comes from the failed result itself, so a refused picture must still
    // carry its dimensions although its thumbnail is empty.
    EXPECT_EQ(ThumbnailFailureText(large),
              "The picture is 320 x 240; opening it needs 1 MiB, more than this computer "
              "allows.");
}

// Checks the loader against direct calls of LoadThumbnail, place by place, so a result stored
// under the wrong index shows up even when every file loads.
TEST(ThumbnailLoader, WorkersGiveWhatOneByOneLoadingGivesInEveryPlace)
{
    TempFolder folder;
    std::vector<std::string> paths;
    const char* photos[] = {"Flow.jpg", "ColorfulCups.jpg", "Honeywave.jpg", "StormCmyk.jpg",
                            "Grey.jpg"};
    for (int i = 0; i < 15; ++i) {
        // The two failures sit among good files, so a worker must carry on after them and keep
        // later places aligned. Places 4 and 9 would both have been "Grey.jpg", which therefore
        // appears only at place 14.
        if (i == 4) {
            WriteBytes(folder.File("junk.jpg"), {1, 2, 3});
            paths.push_back(folder.File("junk.jpg"));
        } else if (i == 9) {
            paths.push_back(folder.File("gone.jpg"));
        } else {
            paths.push_back(Photo(photos[i % 5]));
        }
    }
    ThumbnailLoader loader(paths, 70, 2);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ThumbnailResult result;
        // The time limit turns a result that never arrives into a failure at this line instead of
        // an endless wait.
        ASSERT_TRUE(loader.WaitFor(i, result, std::chrono::seconds(60)));
        const ThumbnailResult expected = LoadThumbnail(paths[i], 70);
        EXPECT_EQ(result.status, expected.status) << i;
        EXPECT_EQ(result.width, expected.width) << i;
        EXPECT_EQ(result.fileSize, expected.fileSize) << i;
        ASSERT_EQ(result.thumbnail.ByteCount(), expected.thumbnail.ByteCount()) << i;
        // The two failing places have empty thumbnails with no pixels to compare; the equal byte
        // counts asserted above already cover them.
        if (!result.thumbnail.IsEmpty()) {
            EXPECT_TRUE(std::equal(result.thumbnail.Bits(),
                                   result.thumbnail.Bits() + result.thumbnail.ByteCount(),
                                   expected.thumbnail.Bits()))
                << i;
        }
    }
}

// A light decode holds the gate while a second thread asks for a heavy one, which may enter only
// after the light one has left.
TEST(DecodeGate, HeavyDecodeWaitsUntilItRunsAlone)
{
    DecodeGate gate;
    gate.Enter(false);
    // Atomic because this thread reads it while the other may be writing it.
    std::atomic<bool> heavyIn{false};
    std::thread heavy([&] {
        gate.Enter(true);
        heavyIn = true;
        gate.Leave(true);
    });
    // Gives the other thread time to reach the gate. If it starts late the flag is still false, so
    // a slow machine cannot make the check below fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(heavyIn.load());  // a light decode is still running
    gate.Leave(false);
    heavy.join();
    EXPECT_TRUE(heavyIn.load());
    // Two light decodes may be inside together. Had the heavy one left its claim on the gate, the
    // first Enter would block here.
    gate.Enter(false);  // nothing left behind
    gate.Enter(false);
    gate.Leave(false);
    gate.Leave(false);
}

// Twenty entries with only the first waited for, so there is likely work outstanding when the
// loader goes out of scope. The test passes by returning at all.
TEST(ThumbnailLoader, StopsCleanlyWhenDroppedEarly)
{
    std::vector<std::string> paths(20, Photo("Flow.jpg"));
    ThumbnailLoader loader(paths, 70, 2);
    ThumbnailResult first;
    EXPECT_TRUE(loader.WaitFor(0, first, std::chrono::seconds(60)));
}  // the destructor joins the workers without loading the rest

// --- the panel's grid --------------------------------------------------------

TEST(PanelGeometry, FourHundredSquareHoldsFourColumnsAndThreeRows)
{
    // Cells repeat every 90 pixels across and 105 down from a margin of 5. A fifth column would
    // start at 365 and end at 445, outside the 400 pixels.
    const PanelGrid grid = GridForClient(400, 400, 80);
    EXPECT_EQ(grid.columns, 4);
    EXPECT_EQ(grid.rows, 3);
    const int xs[] = {5, 95, 185, 275};
    const int ys[] = {5, 110, 215};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(CellOrigin(i, 4, 0, 80), (PixelPoint{xs[i % 4], ys[i / 4]})) << i;
    // The smallest client area that holds one cell of 80 is 100 x 105; one pixel less either way
    // leaves no column or no row, and the grid is empty.
    EXPECT_TRUE(GridForClient(99, 400, 80).IsEmpty());
    EXPECT_FALSE(GridForClient(100, 105, 80).IsEmpty());
    EXPECT_TRUE(GridForClient(400, 104, 80).IsEmpty());
}

// The item count and the wanted first row, then the view expected for them: items [first, end),
// the row drawn at the top and the number of rows to scroll.
struct ViewCase {
    int count, firstRow, first, end, topRow, hiddenRows;
};

class PanelViewTest : public ::testing::TestWithParam<ViewCase> {};

// With 4 columns and 3 rows, first is topRow * 4 and end is at most 12 further, cut at the count:
// 14 items from row 1 give 4 to 14.
TEST_P(PanelViewTest, DrawnRangeAndScrollRange)
{
    const ViewCase c = GetParam();
    const PanelView view = ViewForItems(GridForClient(400, 400, 80), c.count, c.firstRow);
    EXPECT_EQ(view.first, c.first);
    EXPECT_EQ(view.end, c.end);
    EXPECT_EQ(view.topRow, c.topRow);
    EXPECT_EQ(view.hiddenRows, c.hiddenRows);
}

// Hidden rows are the items beyond 12 divided by 4, rounded down, plus one: 14 items give 0 + 1 =
// 1 and 16 give 1 + 1 = 2. With 12 or fewer it is 0, and the wanted row is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanelViewTest,
    ::testing::Values(ViewCase{14, 0, 0, 12, 0, 1},   // one row hidden
                      ViewCase{14, 1, 4, 14, 1, 1},   // scrolled: item 4 at the top
                      ViewCase{16, 2, 8, 16, 2, 2},   // whole overflow row counts one extra
                      ViewCase{12, 2, 0, 12, 0, 0},   // all fit: drawn from the top
                      ViewCase{0, 0, 0, 0, 0, 0},
                      ViewCase{14, 2, 8, 14, 2, 1},   // left over from an earlier folder
                      ViewCase{14, 5, 20, 20, 5, 1})); // beyond the last item: nothing drawn

// Drawing and hit testing must use the same top row, or a click would pick an item from another
// row than the one seen.
TEST(PanelGeometry, ScrolledItemSitsAtTheTopAndHitsWhereDrawn)
{
    const PanelGrid grid = GridForClient(400, 400, 80);
    const PanelView view = ViewForItems(grid, 14, 1);
    EXPECT_EQ(CellOrigin(4, grid.columns, view.topRow, 80), (PixelPoint{5, 5}));
    EXPECT_EQ(HitTest(grid, view, 80, 10, 10), 4);
    // The point lies in column 1 (from x 95) and drawn row 1 (from y 110), so the item is 4 + 1 *
    // 4 + 1 = 9.
    EXPECT_EQ(HitTest(grid, view, 80, 100, 120), 9);
}

TEST(PanelGeometry, HitRectangleEndsTwentyOnePixelsBelowTheSquare)
{
    const PanelGrid grid = GridForClient(400, 400, 80);
    const PanelView view = ViewForItems(grid, 12, 0);
    EXPECT_EQ(HitRect({5, 5}, 80), (PixelRect{5, 5, 80, 101}));
    EXPECT_EQ(CaptionBand({5, 5}, 80), (PixelRect{6, 85, 79, 25}));
    EXPECT_EQ(HitTest(grid, view, 80, 5, 5), 0);
    EXPECT_EQ(HitTest(grid, view, 80, 84, 105), 0);   // last row of the hit rectangle
    EXPECT_EQ(HitTest(grid, view, 80, 85, 50), -1);   // right edge excluded: the gap
    EXPECT_EQ(HitTest(grid, view, 80, 50, 106), -1);  // caption band, 21 below the square
    EXPECT_EQ(HitTest(grid, view, 80, 50, 109), -1);  // the band's lowest pixel row
    EXPECT_EQ(HitTest(grid, view, 80, 4, 50), -1);    // the margin
    EXPECT_EQ(HitTest(grid, view, 80, 95, 110), 5);
    // The same point hits item 5 when there are 12 items; with 5 items the last index is 4, so the
    // cell is empty.
    EXPECT_EQ(HitTest(grid, ViewForItems(grid, 5, 0), 80, 95, 110), -1);  // empty cell
    // A client 90 wide has no columns. The answer must be -1 even though the view passed in, made
    // for another grid, still names items.
    EXPECT_EQ(HitTest(GridForClient(90, 400, 80), view, 80, 10, 10), -1);
}

// Half of the space left over goes before the thumbnail, rounded down: (80 - 39) / 2 = 20.5 gives
// 20, so an odd pixel falls on the far side.
TEST(PanelGeometry, ThumbnailCentredInTheSquare)
{
    EXPECT_EQ(ThumbnailOffset(80, 70, 52), (PixelPoint{5, 14}));
    EXPECT_EQ(ThumbnailOffset(80, 39, 70), (PixelPoint{20, 5}));
}

// --- the browser window's layout ---------------------------------------------

TEST(BrowserLayout, EightHundredBySixHundredEighty)
{
    // A quarter of 800 is 200, the unit the columns are built from. The tree ends at 205, the
    // panel starts 5 further on and ends at 770, where the scroll bar begins.
    const BrowserLayout layout = LayoutBrowser(800, 580);
    EXPECT_EQ(layout.tree, (PixelRect{5, 5, 200, 527}));
    EXPECT_EQ(layout.panel, (PixelRect{210, 5, 560, 527}));
    EXPECT_EQ(layout.scrollBar, (PixelRect{770, 5, 20, 527}));
    // Spans the panel and the scroll bar together: 560 + 20 = 580.
    EXPECT_EQ(layout.status, (PixelRect{210, 535, 580, 35}));
    // The two buttons share the tree's width with a gap of 2: 99 + 2 + 99 = 200. The help button
    // lies one pixel below them and ends at 570, level with the status area.
    EXPECT_EQ(layout.unselectAll, (PixelRect{5, 535, 99, 17}));
    EXPECT_EQ(layout.selectAll, (PixelRect{106, 535, 99, 17}));
    EXPECT_EQ(layout.help, (PixelRect{5, 553, 200, 17}));
}

TEST(BrowserLayout, QuarterRoundedDownToFive)
{
    // 810 / 4 is 202.5, which goes down to the multiple of 5 below it, 200.
    EXPECT_EQ(LayoutBrowser(810, 580).tree.width, 200);
    const BrowserLayout layout = LayoutBrowser(820, 580);
    EXPECT_EQ(layout.tree.width, 205);
    // The 203 pixels left beside the gap do not halve evenly, so the second button takes the odd
    // one: 101 + 2 + 102 = 205, and the pair still ends level with the tree.
    EXPECT_EQ(layout.unselectAll.width, 101);
    EXPECT_EQ(layout.selectAll.x, 108);
    EXPECT_EQ(layout.selectAll.width, 102);
    // The right edge follows the rounded quarter and not the client width, so at widths such as
    // 810 the rounding remainder stays free on the right.
    EXPECT_EQ(layout.scrollBar.x + layout.scrollBar.width, 4 * 205 - 10);
}

}  // namespace
}  // namespace quenvale
