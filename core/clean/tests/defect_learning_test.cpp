// Learning from photo files and finding the map a photo is cleaned with.
#include "core/clean/defect_photos.h"
#include "core/clean/defect_learning.h"

#include "core/testing/outcome_assertions.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/synthetic_series.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

namespace quenvale::defects {
namespace {

using testing::ExifFields;

// Gives each test its own folder and points XDG_DATA_HOME into it, so maps learned without an
// explicit path land there and not among the user's own. GoogleTest builds a new fixture object
// for each test, so no test finds a map another one learned.
class DefectPhotos : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_DATA_HOME", m_folder.File("data").c_str(), 1); }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    // Frame f of the synthetic camera, written with the given EXIF fields.
    std::filesystem::path Photo(const std::string& name, int f, const ExifFields& exif,
                                int width = 160, int height = 120)
    {
        // The camera is built with the same last two arguments on every call, so photos of one
        // size share their defects while f changes the scene. Photos of different bodies come from
        // this same camera too; only their EXIF fields tell them apart.
        testing::SyntheticCamera camera(width, height, 12, 99);
        const auto pixels = camera.WithDefects(camera.Scene(f), f);
        auto jpeg = testing::EncodeBgrJpeg(pixels.data(), width, height, 90);
        // With neither make nor model the file gets no EXIF data, which is how the tests make a
        // photo that records no camera.
        if (!exif.make.empty() || !exif.model.empty())
            jpeg = testing::WithExif(jpeg, exif);
        const std::string path = m_folder.File(name);
        testing::WriteBytes(path, jpeg);
        return path;
    }

    // The date is written with colons, as EXIF has it, while maps hold it with dashes: day 10
    // becomes 2026:02:10 here and 2026-02-10 in a defect's firstSeen.
    static ExifFields Body(const std::string& serial, int day)
    {
        char date[32];
        std::snprintf(date, sizeof date, "2026:02:%02d 09:30:00", day);
        return {"Quenvale", "Test Body", serial, date, 0, {}};
    }

    testing::TempFolder m_folder;
};

// Eight good photos are mixed with four that must be left out, each for another reason: another
// body, no camera, another size and a picture that cannot be decoded. The map is then read back
// from disk and extended by a second series.
TEST_F(DefectPhotos, LearnsOneCameraLeavesOutOthersAndMerges)
{
    std::vector<std::filesystem::path> photos;
    // These photos carry the days 10 to 17, which leaves earlier days free for the second series.
    for (int f = 0; f < 8; ++f)
        photos.push_back(Photo("a" + std::to_string(f) + ".jpg", f, Body("A-1", 10 + f)));
    photos.push_back(Photo("other.jpg", 8, Body("B-2", 1)));
    photos.push_back(Photo("none.jpg", 9, {}));
    photos.push_back(Photo("small.jpg", 10, Body("A-1", 1), 80, 60));
    {
        // Its camera is readable, its picture is not: the scan marker is an end marker.
        auto bytes = testing::WithExif(testing::GradientJpeg(16, 16), Body("A-1", 2));
        // Starting at size - 2 keeps bytes[i + 1] inside the file. Searching from the end meets
        // the scan marker before any equal pair of bytes in the headers; within compressed data an
        // FF byte is followed by 00 or a restart marker, so it cannot pass for one.
        for (std::size_t i = bytes.size() - 2; i > 0; --i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
                bytes[i + 1] = 0xD9;
                break;
            }
        }
        testing::WriteBytes(m_folder.File("broken.jpg"), bytes);
    }
    photos.push_back(m_folder.File("broken.jpg"));

    // An empty path means the map is kept in the camera's own file under the data folder, as the
    // mapPath check below shows.
    const LearnReport first = LearnDefectMap(photos, {});
    ASSERT_TRUE(quenvale::testing::Done(first.outcome));
    EXPECT_EQ(first.camera, (CameraIdentity{"Quenvale", "Test Body", "A-1"}));
    EXPECT_EQ(first.mapPath, m_folder.Path() / "data/quenvale/defects/Quenvale_Test_Body_A-1.txt");
    EXPECT_FALSE(first.hadMap);
    EXPECT_EQ(first.photosUsed, 8);
    ASSERT_EQ(first.leftOut.size(), 4u);
    // Keyed by file name, so the checks do not depend on the order in which photos were left out.
    std::map<std::string, std::string> reasons;
    for (const LeftOutPhoto& p : first.leftOut)
        reasons[p.path.filename().string()] = p.reason;
    EXPECT_EQ(reasons["other.jpg"], "taken by Quenvale Test Body, serial B-2");
    EXPECT_EQ(reasons["none.jpg"], "records no camera");
    EXPECT_EQ(reasons["small.jpg"], "is 80 x 60 pixels, not 160 x 120");
    EXPECT_EQ(reasons["broken.jpg"], "Can not find image data.");
    EXPECT_GT(first.defects, 6);
    // There was no map before, so every defect found is a new one.
    EXPECT_EQ(first.added, first.defects);
    EXPECT_EQ(LearnSummaryLine(first),
              "Quenvale Test Body, serial A-1: 8 photos used, 4 left out; " +
                  std::to_string(first.defects) + " defects, " + std::to_string(first.added) +
                  " new; map " + first.mapPath.string());

    DefectMap map;
    ASSERT_TRUE(quenvale::testing::Done(ReadDefectMap(first.mapPath, map)));
    EXPECT_EQ(map.photos, 8);
    EXPECT_EQ(map.width, 160);
    // Dates written year first with fixed widths compare as text in the order of the days. None
    // can be earlier than the 10th, the day of the first photo used.
    for (const Defect& d : map.defects)
        EXPECT_GE(d.firstSeen, "2026-02-10");

    // Learning again from older photos of the same body: nothing new, the
    // dates move back to the first day a defect was seen, the count grows.
    std::vector<std::filesystem::path> older;
    // Frames 20 to 27 are new scenes of the same camera, dated the 1st to the 8th, so every one is
    // older than the whole first series.
    for (int f = 0; f < 8; ++f)
        older.push_back(Photo("o" + std::to_string(f) + ".jpg", 20 + f, Body("A-1", 1 + f)));
    const LearnReport second = LearnDefectMap(older, {});
    ASSERT_TRUE(quenvale::testing::Done(second.outcome));
    EXPECT_TRUE(second.hadMap);
    DefectMap merged;
    ASSERT_TRUE(quenvale::testing::Done(ReadDefectMap(second.mapPath, merged)));
    // Photo counts add up across runs: 8 + 8 = 16.
    EXPECT_EQ(merged.photos, 16);
    // Merging keeps the defects already in the map, even those the second series did not show, and
    // adds only the new ones.
    EXPECT_EQ(int(merged.defects.size()), first.defects + second.added);
    // The second series has other scenes, so a defect or two that the first one missed may still
    // turn up.
    EXPECT_LE(second.added, 2);
    int movedBack = 0;
    for (const Defect& d : merged.defects)
        movedBack += d.firstSeen < "2026-02-10";
    // Requires a good part of the defects to be recognised again at their old positions; a merge
    // that kept the old dates would count none of them here.
    EXPECT_GT(movedBack, first.defects / 2);
}

TEST_F(DefectPhotos, RefusesWhatCannotBeLearned)
{
    // Three photos, but only two are of body A-1. The one of B-2 does not help to reach the
    // minimum of three, and the message counts just the two.
    std::vector<std::filesystem::path> two = {Photo("a.jpg", 0, Body("A-1", 1)),
                                              Photo("b.jpg", 1, Body("A-1", 2)),
                                              Photo("c.jpg", 2, Body("B-2", 2))};
    LearnReport report = LearnDefectMap(two, {});
    EXPECT_EQ(report.outcome.Kind(), OutcomeKind::Refused);
    EXPECT_EQ(report.outcome.Text(), "At least 3 photos of Quenvale Test Body, serial A-1 are "
                                     "needed to learn its defects; 2 could be used.");
    // The refusal comes before anything is written: not even the folder for maps has been made.
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path() / "data"));

    report = LearnDefectMap({Photo("n.jpg", 0, {})}, {});
    EXPECT_EQ(report.outcome.Kind(), OutcomeKind::Refused);
    EXPECT_EQ(report.outcome.Text(), "None of the photos records the camera that took it.");

    // A map a person broke is reported, never written over.
    const std::string mapPath = m_folder.File("hand.txt");
    testing::WriteBytes(mapPath, {'#', ' ', 's', 'i', 'z', 'e', ':', ' ', '1', '\n', 'x', '\n'});
    // Two usable photos would be too few as well, yet the unreadable map is what gets reported.
    report = LearnDefectMap(two, mapPath);
    EXPECT_EQ(report.outcome.Text(), mapPath + ": line 1: the picture size is not WIDTH x HEIGHT");
    // The twelve bytes written above are still all there is.
    EXPECT_EQ(testing::ReadBytes(mapPath).size(), 12u);
}

// Learns a map for each of two bodies, then asks for the map of a photo by its camera and by an
// explicit path. Both ways must check that the camera and the picture size fit.
TEST_F(DefectPhotos, MapForPhotoChecksCameraAndSize)
{
    std::vector<std::filesystem::path> photos;
    for (int f = 0; f < 4; ++f)
        photos.push_back(Photo("a" + std::to_string(f) + ".jpg", f, Body("A-1", 1)));
    const LearnReport learned = LearnDefectMap(photos, {});
    ASSERT_TRUE(quenvale::testing::Done(learned.outcome));
    const std::string otherMap = m_folder.File("other.txt");
    // Three photos are just enough to learn from. This map goes to an explicit path, so it can be
    // reached only by naming it.
    ASSERT_TRUE(quenvale::testing::Done(LearnDefectMap({Photo("b0.jpg", 0, Body("B-2", 1)),
                                                        Photo("b1.jpg", 1, Body("B-2", 1)),
                                                        Photo("b2.jpg", 2, Body("B-2", 1))},
                                                       otherMap)
                                            .outcome));

    DefectMap map;
    const auto own = Photo("new.jpg", 30, Body("A-1", 5));
    EXPECT_TRUE(CameraMapExists(own));
    // The empty path looks the map up by the camera in the photo's EXIF data; the call after next
    // names the same file and must succeed too.
    ASSERT_TRUE(quenvale::testing::Done(MapForPhoto(own, {}, 160, 120, map)));
    EXPECT_EQ(int(map.defects.size()), learned.defects);
    ASSERT_TRUE(quenvale::testing::Done(MapForPhoto(own, learned.mapPath, 160, 120, map)));

    struct Case {
        std::filesystem::path photo;
        std::filesystem::path map;
        int width;
        std::string message;
    };
    // The size compared is the one passed in, not one read from the photo: the second case uses
    // the same 160 pixel wide file and only claims a width of 170. The last two cases show that a
    // photo without a camera is refused both with and without a map path.
    const Case cases[] = {
        {own, otherMap, 160,
         "The photo was taken by Quenvale Test Body, serial A-1, but the defect map " + otherMap +
             " is of Quenvale Test Body, serial B-2."},
        {own, {}, 170,
         "The photo is 170 x 120 pixels, but the defect map of Quenvale Test Body, serial A-1 "
         "was learned from photos of 160 x 120 pixels."},
        {Photo("c.jpg", 3, Body("C-3", 1)), {}, 160,
         "There is no defect map of Quenvale Test Body, serial C-3 yet: learn one from a "
         "series of its photos."},
        {Photo("n.jpg", 3, {}), {}, 160, "The photo records no camera, so it has no defect map."},
        {Photo("n2.jpg", 3, {}), learned.mapPath, 160,
         "The photo was taken by an unknown camera, but the defect map " +
             learned.mapPath.string() + " is of Quenvale Test Body, serial A-1."},
    };
    for (const Case& c : cases) {
        const Outcome refused = MapForPhoto(c.photo, c.map, c.width, 120, map);
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.Text(), c.message);
    }
    // The photo of body C-3, for which nothing was learned.
    EXPECT_FALSE(CameraMapExists(cases[2].photo));
}

TEST(StandOutRow, FlagsBrightDarkAndWhereADefectCouldShow)
{
    // Five rows two apart matter: the middle one and the rows two above and below.
    const int w = 9;
    // Each pixel takes three bytes in the order blue, green, red, so 3 * 4 + 2 is the red of pixel
    // 4 and 3 * 5 + 0 the blue of pixel 5.
    std::vector<std::uint8_t> up(3 * w, 100), mid(3 * w, 100), down(3 * w, 100), flags(3 * w);
    mid[3 * 4 + 2] = 200;  // red stands out
    mid[3 * 5 + 0] = 20;   // blue sinks
    StandOutRow(up.data(), mid.data(), down.data(), w, flags.data());
    // Masked, because the flags for where a defect could show share the same byte.
    EXPECT_EQ(flags[3 * 4 + 2] & kStandsOutBright, kStandsOutBright);
    // Each channel is judged by itself: the green of pixel 4 stays unmarked although its red
    // stands out.
    EXPECT_EQ(flags[3 * 4 + 1] & (kStandsOutBright | kStandsOutDark), 0);
    EXPECT_EQ(flags[3 * 5 + 0] & kStandsOutDark, kStandsOutDark);
    EXPECT_EQ(flags[3 * 3 + 1], kCouldShowBright | kCouldShowDark);
    // These bytes belong to pixels 0, 1, 7 and 8. The outer two pixels on each side lack a
    // neighbour two steps away and get no flags at all.
    for (int i : {0, 3, 5, 3 * 7, 3 * 8 + 2})
        EXPECT_EQ(flags[i], 0) << i;
    // In a black sky nothing can sink; in a white one nothing can rise.
    std::vector<std::uint8_t> black(3 * w, 2), white(3 * w, 255);
    StandOutRow(black.data(), black.data(), black.data(), w, flags.data());
    // Compared without a mask, so this also shows that a flat row marks nothing as standing out.
    EXPECT_EQ(flags[3 * 4], kCouldShowBright);
    StandOutRow(white.data(), white.data(), white.data(), w, flags.data());
    EXPECT_EQ(flags[3 * 4], kCouldShowDark);
}

}  // namespace
}  // namespace quenvale::defects

namespace quenvale::defects {
namespace {

// Learning searches a photo's halves on two threads at once: whatever row
// the photo is cut at (on a defect's row, just above or below it), the
// counters come out as one search from the top makes them.
TEST(DefectLearner, SearchingRowsSideBySideLearnsWhatOnePassFinds)
{
    // The reference learner takes whole frames through AddFrame; the others go through BeginFrame
    // and two SearchRows calls per frame, which must add up to the same counters.
    const int w = 160, h = 120;
    const testing::SyntheticCamera camera(w, h, 12, 99);
    std::vector<std::vector<std::uint8_t>> frames;
    for (int f = 0; f < 8; ++f)
        frames.push_back(camera.WithDefects(camera.Scene(f), f));
    auto date = [](int f) { return "2026-02-" + std::to_string(10 + f); };
    DefectLearner whole(w, h);
    for (int f = 0; f < 8; ++f)
        whole.AddFrame(frames[std::size_t(f)].data(), date(f));
    const std::vector<Defect> expected = whole.Defects();
    // Makes sure there are enough defects for the comparison to mean something.
    ASSERT_GE(expected.size(), 8u);

    // The rows searched run from 2 up to but not including h - 2, since each is compared with the
    // rows two above and below. Cutting at either end leaves one half empty, which must do no
    // harm.
    std::vector<int> cuts = {2, h / 2, h - 2};
    // For a defect on row 40 this cuts at 38, 40, 41 and 43: a cut at 40 makes its row the first
    // of the lower half, one at 41 the last of the upper half.
    for (const Defect& d : expected)
        cuts.insert(cuts.end(), {d.y - 2, d.y, d.y + 1, d.y + 3});
    for (const int cut : cuts) {
        DefectLearner halves(w, h);
        for (int f = 0; f < 8; ++f) {
            // Must come before either search, as it opens the frame that both halves then count
            // into.
            ASSERT_TRUE(halves.BeginFrame(date(f)));
            const std::uint8_t* bgr = frames[std::size_t(f)].data();
            std::thread lower([&] { halves.SearchRows(bgr, cut, h - 2); });
            halves.SearchRows(bgr, 2, cut);
            // Both halves have to be finished before the next frame begins or the defects are
            // read. The thread also refers to bgr, which goes out of scope at the end of this
            // pass.
            lower.join();
        }
        const std::vector<Defect> found = halves.Defects();
        // Ends the test on a mismatch, because the loop below indexes both lists by the same i.
        ASSERT_EQ(found.size(), expected.size()) << "cut at row " << cut;
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].x, expected[i].x) << cut;
            EXPECT_EQ(found[i].y, expected[i].y) << cut;
            EXPECT_EQ(found[i].kind, expected[i].kind) << cut;
            EXPECT_EQ(found[i].firstSeen, expected[i].firstSeen) << cut;
        }
    }
}

// A defect whose strength changes from photo to photo, over scenes with
// texture of their own: the learned pattern is its shape at its typical
// strength, read in the footprint's order, within a couple of levels.
TEST(FootprintLearner, LearnsTheDefectsPatternAtItsTypicalStrength)
{
    const int w = 64, h = 48, x0 = 30, y0 = 20;
    // Lopsided in every direction and channel, as a demosaiced photosite is.
    auto shape = [](int dx, int dy, int c) {
        // Zero outside 5 x 5 pixels, so the checks at the end expect next to nothing from a
        // footprint that reaches further.
        if (std::abs(dx) > 2 || std::abs(dy) > 2)
            return 0.0;
        // At the centre core is 60, giving red 60, green 20 and blue -12. Two pixels to the right
        // core is 60 / 5 = 12 and red 12 + 6 = 18; two to the left red is 12 - 6 = 6.
        const double core = 60.0 / (1 + dx * dx + 2 * dy * dy);
        return c == 2 ? core + 3 * dx : c == 1 ? core / 3 - 2 * dy : -core / 5;
    };
    // Both the mean and the median of these are 1.0, so the pattern to expect is the shape itself,
    // unscaled.
    const double strengths[] = {0.6, 1.3, 0.8, 1.0, 1.4, 0.7, 1.2, 0.9, 1.1, 1.0, 0.75, 1.25};
    std::mt19937 random(17);
    // Only the position and kind are given; the footprint and the pattern have to come from the
    // photos.
    FootprintLearner learner(w, h, {{x0, y0, "2026-01-01", DefectKind::Hot}});
    for (const double strength : strengths) {
        // Each photo another scene: its own level and slope, and fine texture.
        const int level = 60 + int(random() % 100);
        // The cast comes before the subtraction because the generator's numbers are unsigned and
        // would wrap below zero. The slope lies between -1.25 and 1.25 levels per pixel.
        const double slope = (int(random() % 11) - 5) / 4.0;
        std::vector<std::uint8_t> bgr(std::size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const double v = level + slope * (x - x0) + int(random() % 5) - 2 +
                                     strength * shape(x - x0, y - y0, c);
                    // The limits do not cut into the defect: at its centre red reaches at most 159
                    // + 2 + 1.4 * 60 = 245. Clipped values would pull the learned pattern below
                    // the shape.
                    bgr[(std::size_t(y) * w + x) * 3 + c] =
                        std::uint8_t(std::clamp(int(std::lround(v)), 0, 255));
                }
        learner.AddFrame(bgr.data());
    }
    const ConfirmedDefects found = learner.Result();
    ASSERT_EQ(found.defects.size(), 1u);
    const Defect& d = found.defects[0];
    // Checked first, since the loop below reads the pattern by index.
    ASSERT_TRUE(HasPattern(d));
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            EXPECT_TRUE(InFootprint(d, dx, dy)) << dx << "," << dy;
    std::size_t at = 0;
    // Walks the whole reach and not just 5 x 5, because the pattern holds three values for each
    // footprint pixel, row by row. Were a pixel of a wider footprint passed over, every later
    // value would be read from the wrong place.
    for (int dy = -kFootprintReach; dy <= kFootprintReach; ++dy)
        for (int dx = -kFootprintReach; dx <= kFootprintReach; ++dx) {
            // A pixel outside the footprint has no values in the pattern, so at must not move on.
            if (!InFootprint(d, dx, dy))
                continue;
            for (int c = 0; c < 3; ++c, ++at)
                EXPECT_NEAR(d.pattern[at], shape(dx, dy, c), 2.0)
                    << dx << "," << dy << " channel " << c;
        }
}

TEST(StandOutRow, FastFormMatchesThePlainOne)
{
    std::mt19937 random(3);
    // Five is the narrowest row with a pixel that has two neighbours on each side. The others mix
    // lengths that divide into 16-byte blocks, as 16 pixels or 48 bytes do, with lengths that
    // leave a rest, as 17 pixels or 51 bytes do.
    for (int width : {5, 6, 7, 11, 16, 17, 33, 101, 640}) {
        for (int kind = 0; kind < 3; ++kind) {
            // Random bytes, a smooth row with spikes, and near-clipped values.
            std::vector<std::uint8_t> rows[3];
            for (auto& row : rows) {
                row.resize(3 * std::size_t(width));
                for (std::size_t i = 0; i < row.size(); ++i) {
                    const int r = int(random() % 256);
                    // Kind 1 gives values from 100 to 104 with a spike in about 1 of 32 bytes, at
                    // multiples of 32 from 0 to 224. Kind 2 gives only 0 to 5 and 250 to 255,
                    // close to where nothing can sink or rise any further.
                    row[i] = std::uint8_t(kind == 0   ? r
                                          : kind == 1 ? (r < 8 ? r * 32 : 100 + r % 5)
                                                      : (r < 128 ? r % 6 : 250 + r % 6));
                }
            }
            // Filled differently on purpose: a byte that both forms left unwritten would differ,
            // so equality also shows that the flags of the outer pixels are set.
            std::vector<std::uint8_t> fast(rows[1].size(), 0xAA), plain(rows[1].size(), 0x55);
            StandOutRow(rows[0].data(), rows[1].data(), rows[2].data(), width, fast.data());
            StandOutRowPlain(rows[0].data(), rows[1].data(), rows[2].data(), width, plain.data());
            EXPECT_EQ(fast, plain) << width << " " << kind;
        }
    }
}

}  // namespace
}  // namespace quenvale::defects
