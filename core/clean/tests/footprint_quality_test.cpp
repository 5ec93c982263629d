// Defects as a camera writes them: each on one photosite of a colour-filter
// sensor, spread by demosaicing and sharpening into a coloured blob, and by
// JPEG's 4:2:0 further. The learned map against the known truth; the repair of
// frames not learned from, as the program saves it (its default save and a save
// keeping the encoding), against the frame a perfect sensor would have made;
// and a tripod series of one night sky that must teach nothing.
#include "core/clean/defect_cleaning.h"
#include "core/clean/defect_photos.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_saving.h"
#include "core/jpeg/picture_source.h"
#include "core/testing/outcome_assertions.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/synthetic_series.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace quenvale::defects {
namespace {

using testing::SensorModel;
using testing::SyntheticCamera;

constexpr int kWidth = 640, kHeight = 480;
constexpr int kLearnFrames = 20;
constexpr int kHeldOutFrames = 4;
constexpr int kWindow = 2;     // the 5 x 5 window around each defect is judged
constexpr int kVisible = 12;   // levels beyond the JPEG's own noise that show
constexpr int kRepaired = 4;   // levels beyond it that still count as repaired
constexpr int kFar = 6;        // pixels farther than this from every defect never change
constexpr int kFarKept = 4;  // levels a kept file may move a far pixel by unnoticed

int LargestDifference(const std::uint8_t* a, const std::uint8_t* b)
{
    int d = 0;
    for (int c = 0; c < 3; ++c)
        d = std::max(d, std::abs(int(a[c]) - int(b[c])));
    return d;
}

std::size_t At(int x, int y) { return (std::size_t(kWidth) * y + x) * 3; }

// The largest difference between two frames over the window around (x, y).
int WindowDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                     int x0, int y0)
{
    int d = 0;
    for (int y = y0 - kWindow; y <= y0 + kWindow; ++y)
        for (int x = x0 - kWindow; x <= x0 + kWindow; ++x)
            d = std::max(d, LargestDifference(&a[At(x, y)], &b[At(x, y)]));
    return d;
}

std::vector<std::uint8_t> Jpeg(const SyntheticCamera& camera, int frame,
                               const std::vector<std::uint8_t>& bgr)
{
    return testing::EncodeBgrJpeg(bgr.data(), kWidth, kHeight, camera.Quality(frame));
}

// working saved over the photo at sourcePath the way the program saves
// (keeping its encoding or not), as read back.
std::vector<std::uint8_t> SavedAndRead(const std::string& sourcePath,
                                       const std::vector<std::uint8_t>& working,
                                       const std::string& out, bool keepEncoding)
{
    CBitmap original;
    PictureSourcePtr source;
    if (LoadPictureFile(sourcePath, original, source) != DecodeStatus::Ok)
        return {};
    CBitmap grid;
    grid.Create(kWidth, kHeight);
    grid.SetBitmapBits(working.size(), working.data());
    SaveOptions options;
    options.keepEncoding = keepEncoding;
    SaveResult result;
    if (!SavePicture(grid, &original, source.get(), out, options, result).Ok() ||
        result.keptEncoding != keepEncoding)
        return {};
    return testing::DecodeBgrJpeg(testing::ReadBytes(out));
}

class Footprints : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override { setenv("XDG_DATA_HOME", m_folder.File("data").c_str(), 1); }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    std::string Write(const std::string& name, int frame, const std::vector<std::uint8_t>& jpeg)
    {
        char date[32];
        std::snprintf(date, sizeof date, "2026:03:%02d 10:00:00", frame % 28 + 1);
        const std::string path = m_folder.File(name);
        testing::WriteBytes(path, testing::WithExif(jpeg, {"Quenvale", "Mosaic Body", "QV-M" +
                                                                  std::to_string(GetParam()),
                                                              date, 0, {}}));
        return path;
    }

    testing::TempFolder m_folder;
};

TEST_P(Footprints, LearnedBlobsAreRepairedWholeAndTheirKindsNamed)
{
    const SyntheticCamera camera(kWidth, kHeight, 140, GetParam(), SensorModel::GradientMosaic);
    std::vector<std::filesystem::path> photos;
    std::vector<std::string> paths;
    // Per frame: the frame a perfect sensor makes, as developed and as its
    // JPEG, and the camera's own file decoded.
    std::vector<std::vector<std::uint8_t>> truth, truthJpeg, sensed;
    for (int f = 0; f < kLearnFrames + kHeldOutFrames; ++f) {
        const auto scene = camera.Scene(f);
        const auto jpeg = Jpeg(camera, f, camera.WithDefects(scene, f));
        const std::string path = Write("frame" + std::to_string(f) + ".jpg", f, jpeg);
        paths.push_back(path);
        if (f < kLearnFrames)
            photos.push_back(path);
        truth.push_back(camera.WithoutDefects(scene));
        truthJpeg.push_back(testing::DecodeBgrJpeg(Jpeg(camera, f, truth.back())));
        sensed.push_back(testing::DecodeBgrJpeg(jpeg));
    }
    // A defect shows in a frame when its window is farther from the truth than
    // the JPEG of the truth itself is, by kVisible.
    auto noise = [&](int f, const testing::SensorDefect& d) {
        return WindowDifference(truthJpeg[std::size_t(f)], truth[std::size_t(f)], d.x, d.y);
    };
    auto visible = [&](int f, const testing::SensorDefect& d) {
        return WindowDifference(sensed[std::size_t(f)], truth[std::size_t(f)], d.x, d.y) >
               noise(f, d) + kVisible;
    };

    const LearnReport report = LearnDefectMap(photos, {});
    ASSERT_TRUE(quenvale::testing::Done(report.outcome));
    EXPECT_EQ(report.sameScene, 0);
    DefectMap map;
    ASSERT_TRUE(quenvale::testing::Done(ReadDefectMap(report.mapPath, map)));

    // The map against the truth: an entry within 2 pixels of the photosite counts.
    auto entryOf = [&](const testing::SensorDefect& d) -> const Defect* {
        for (const Defect& m : map.defects)
            if (std::abs(m.x - d.x) <= 2 && std::abs(m.y - d.y) <= 2)
                return &m;
        return nullptr;
    };
    int mostlyVisible = 0, held = 0, kindsRight = 0, withFootprint = 0, withPattern = 0;
    std::map<std::pair<int, int>, int> kinds;  // (true, learned) -> count
    for (const auto& d : camera.Defects()) {
        int frames = 0;
        for (int f = 0; f < kLearnFrames; ++f)
            frames += visible(f, d);
        if (2 * frames <= kLearnFrames)
            continue;
        ++mostlyVisible;
        if (const Defect* m = entryOf(d)) {
            ++held;
            kindsRight += m->kind == d.kind;
            withFootprint += m->footprint != 0;
            withPattern += HasPattern(*m);
            ++kinds[{int(d.kind), int(m->kind)}];
        }
    }
    int falseEntries = 0;
    for (const Defect& m : map.defects)
        falseEntries += std::none_of(camera.Defects().begin(), camera.Defects().end(),
                                     [&](const auto& d) {
                                         return std::abs(m.x - d.x) <= 2 && std::abs(m.y - d.y) <= 2;
                                     });
    std::printf("map: %zu entries, %d false; holds %d of %d defects visible in most frames, "
                "%d with a footprint, %d with a pattern, %d of their kinds right\n",
                map.defects.size(), falseEntries, held, mostlyVisible, withFootprint, withPattern,
                kindsRight);
    for (const auto& [pair, count] : kinds)
        std::printf("  %s learned as %s: %d\n", KindName(DefectKind(pair.first)),
                    KindName(DefectKind(pair.second)), count);
    ASSERT_GT(mostlyVisible, 60);
    EXPECT_GE(held * 100, mostlyVisible * 90) << held << " of " << mostlyVisible;
    EXPECT_LE(falseEntries, 2);
    EXPECT_GE(withFootprint * 100, held * 90);
    EXPECT_GE(withPattern * 100, held * 90);
    // Stuck, partly stuck and hot differ only in how the offset follows the
    // scene and the exposure; a few weak ones are named wrong.
    EXPECT_GE(kindsRight * 100, held * 75);

    // Frames not learned from: the map as learned, and the same map with every
    // footprint taken away (each defect its own pixel, as maps were before).
    DefectMap pointsOnly = map, withoutPatterns = map;
    for (Defect& d : pointsOnly.defects) {
        d.footprint = 0;
        d.pattern.clear();
    }
    for (Defect& d : withoutPatterns.defects)
        d.pattern.clear();
    std::vector<bool> near(std::size_t(kWidth) * kHeight, false);
    for (const auto& d : camera.Defects())
        for (int y = std::max(d.y - kFar, 0); y <= std::min(d.y + kFar, kHeight - 1); ++y)
            for (int x = std::max(d.x - kFar, 0); x <= std::min(d.x + kFar, kWidth - 1); ++x)
                near[std::size_t(kWidth) * y + x] = true;
    int farSaved = 0, shownTotal = 0, savedTotal = 0, keptTotal = 0, gridTotal = 0,
        interpolatedTotal = 0;
    for (int f = kLearnFrames; f < kLearnFrames + kHeldOutFrames; ++f) {
        const std::size_t i = std::size_t(f);
        auto repaired = sensed[i];
        CleanCameraDefects(repaired.data(), kWidth, kHeight, map, {});
        auto points = sensed[i];
        CleanCameraDefects(points.data(), kWidth, kHeight, pointsOnly, {});
        auto interpolated = sensed[i];
        CleanCameraDefects(interpolated.data(), kWidth, kHeight, withoutPatterns, {});
        const std::string name = "out" + std::to_string(f);
        const auto saved = SavedAndRead(paths[i], repaired, m_folder.File(name + ".jpg"), false);
        const auto kept = SavedAndRead(paths[i], repaired, m_folder.File(name + "k.jpg"), true);
        const auto plain = SavedAndRead(paths[i], sensed[i], m_folder.File(name + "p.jpg"), false);
        ASSERT_FALSE(saved.empty() || kept.empty() || plain.empty());
        int shown = 0, fixedBefore = 0, fixedInGrid = 0, fixedSaved = 0, fixedKept = 0,
            worse = 0, far = 0, farInSave = 0, farInKept = 0;
        for (const auto& d : camera.Defects()) {
            if (!visible(f, d))
                continue;
            ++shown;
            const int bar = noise(f, d) + kRepaired;
            auto fixedIn = [&](const std::vector<std::uint8_t>& picture) {
                return WindowDifference(picture, truth[i], d.x, d.y) <= bar;
            };
            fixedBefore += fixedIn(points);
            fixedInGrid += fixedIn(repaired);
            interpolatedTotal += fixedIn(interpolated);
            fixedSaved += fixedIn(saved);
            fixedKept += fixedIn(kept);
            worse += WindowDifference(saved, truth[i], d.x, d.y) >
                     WindowDifference(sensed[i], truth[i], d.x, d.y);
        }
        // What writing at quality 99 alone changes: the most it moves any pixel.
        int writeNoise = 0;
        for (std::size_t p = 0; p < plain.size(); p += 3)
            writeNoise = std::max(writeNoise, LargestDifference(&plain[p], &sensed[i][p]));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                if (near[std::size_t(kWidth) * y + x])
                    continue;
                far += LargestDifference(&repaired[At(x, y)], &sensed[i][At(x, y)]) > 0;
                farInSave += LargestDifference(&saved[At(x, y)], &plain[At(x, y)]) > writeNoise;
                // Keeping the encoding writes the blocks left alone as they were;
                // a re-encoded block moves its untouched pixels a little.
                farInKept += LargestDifference(&kept[At(x, y)], &sensed[i][At(x, y)]) > kFarKept;
            }
        farSaved += farInSave;
        auto share = [&](int n) { return 100.0 * n / std::max(shown, 1); };
        std::printf("frame %d: %d visible defects; repaired in the grid %.1f%%, saved %.1f%%, "
                    "keeping the encoding %.1f%%, pixel by pixel %.1f%%; %d made worse; "
                    "far pixels changed %d in the grid, %d in the saved file, %d keeping the "
                    "encoding\n",
                    f, shown, share(fixedInGrid), share(fixedSaved), share(fixedKept),
                    share(fixedBefore), worse, far, farInSave, farInKept);
        ASSERT_GT(shown, 40);
        EXPECT_EQ(far, 0);
        // Reached on both cameras, short of 95% in some frames: the misses
        // are blobs over heavy texture (a hard edge, a fine grating), where
        // neither a line through the footprint nor the photo less the
        // defect's pattern (which keeps the noise the defect brought into its
        // JPEG blocks) comes within the noise of the truth; keeping the
        // encoding, most misses are within a level of the bar, the file's
        // quantization of the change. Keeping the encoding rounds in floating
        // point: its figures move by a point or two from one build to another.
        EXPECT_EQ(worse, 0) << f;
        EXPECT_GE(fixedSaved * 100, shown * 91) << f;
        EXPECT_GE(fixedKept * 100, shown * 87) << f;
        EXPECT_LE(farInKept, 1000) << f;
        EXPECT_GT(fixedSaved, fixedBefore);
        shownTotal += shown;
        savedTotal += fixedSaved;
        keptTotal += fixedKept;
        gridTotal += fixedInGrid;
    }
    std::printf("over the %d frames: %d visible, saved %.1f%% repaired, keeping the encoding "
                "%.1f%%; %d far pixels changed in the saved files; in the grid %d repaired, "
                "%d without the patterns\n",
                kHeldOutFrames, shownTotal, 100.0 * savedTotal / shownTotal,
                100.0 * keptTotal / shownTotal, farSaved, gridTotal, interpolatedTotal);
    // The patterns give back texture under the blobs that no interpolation has.
    EXPECT_GT(gridTotal, interpolatedTotal);
    EXPECT_GE(savedTotal * 100, shownTotal * 93);
    EXPECT_GE(keptTotal * 100, shownTotal * 89);
    EXPECT_LE(farSaved, 20);
}

// A tripod series of one night sky, with no sensor defect at all: its stars
// stay put in every frame and must not be taken for defects, and learning says
// why it learned nothing from them.
TEST_P(Footprints, ATripodSeriesOfOneSkyTeachesNoDefects)
{
    const SyntheticCamera camera(kWidth, kHeight, 0, GetParam(), SensorModel::GradientMosaic);
    std::vector<std::filesystem::path> photos;
    for (int f = 0; f < kLearnFrames; ++f)
        photos.push_back(Write("sky" + std::to_string(f) + ".jpg", f,
                               Jpeg(camera, f, camera.WithDefects(camera.StarScene(f), f))));
    const LearnReport report = LearnDefectMap(photos, {});
    ASSERT_TRUE(quenvale::testing::Done(report.outcome));
    std::printf("star series: %d entries; %s\n", report.defects, SameSceneText(report).c_str());
    EXPECT_LE(report.defects, 4);
    EXPECT_EQ(report.sameScene, kLearnFrames);
    EXPECT_EQ(SameSceneText(report),
              "20 of the 20 photos show the same scene; a defect map needs photos of different "
              "scenes.");
    EXPECT_NE(LearnSummaryLine(report).find(SameSceneText(report)), std::string::npos);
}

// The same sky among photos of different scenes: the stars stand out in
// eight photos but in one scene, so none enters the map, while the camera's
// defects still do.
TEST_P(Footprints, StarsOfOneSceneAmongOthersStayOut)
{
    const SyntheticCamera camera(kWidth, kHeight, 60, GetParam(), SensorModel::GradientMosaic);
    std::vector<std::filesystem::path> photos;
    for (int f = 0; f < 12; ++f)
        photos.push_back(Write("day" + std::to_string(f) + ".jpg", f,
                               Jpeg(camera, f, camera.WithDefects(camera.Scene(f), f))));
    for (int f = 0; f < 8; ++f)
        photos.push_back(Write("sky" + std::to_string(f) + ".jpg", 12 + f,
                               Jpeg(camera, 12 + f, camera.WithDefects(camera.StarScene(f), 12 + f))));
    const LearnReport report = LearnDefectMap(photos, {});
    ASSERT_TRUE(quenvale::testing::Done(report.outcome));
    EXPECT_EQ(report.sameScene, 0);  // eight of twenty is not most of them
    DefectMap map;
    ASSERT_TRUE(quenvale::testing::Done(ReadDefectMap(report.mapPath, map)));
    int falseEntries = 0;
    for (const Defect& m : map.defects)
        falseEntries += std::none_of(camera.Defects().begin(), camera.Defects().end(),
                                     [&](const auto& d) {
                                         return std::abs(m.x - d.x) <= 2 && std::abs(m.y - d.y) <= 2;
                                     });
    std::printf("12 scenes and 8 photos of one sky: %zu entries, %d false\n", map.defects.size(),
                falseEntries);
    EXPECT_LE(falseEntries, 2);
    EXPECT_GE(int(map.defects.size()), 30);
}

INSTANTIATE_TEST_SUITE_P(Cameras, Footprints, ::testing::Values(7u, 20261217u));

}  // namespace
}  // namespace quenvale::defects
