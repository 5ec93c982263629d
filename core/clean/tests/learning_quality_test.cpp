// What a learned map does on a camera's photos, against the known truth of a
// synthetic series, and against the hot-pixel cleaner at its default settings.
#include "core/clean/catalogue.h"
#include "core/clean/defect_cleaning.h"
#include "core/clean/defect_photos.h"
#include "core/clean/operations.h"
#include "core/testing/outcome_assertions.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/synthetic_series.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace quenvale::defects {
namespace {

using testing::SyntheticCamera;

constexpr int kLearnFrames = 20;
constexpr int kHeldOutFrames = 3;  // taken after the learning, never learned from
constexpr int kVisible = 30;    // levels a defect must change a pixel by to be seen
constexpr int kTolerance = 16;  // how close to the true value counts as fixed
constexpr int kNear = 6;        // pixels this close to a defect may change: its footprint

int LargestDifference(const std::uint8_t* a, const std::uint8_t* b)
{
    int d = 0;
    for (int c = 0; c < 3; ++c)
        d = std::max(d, std::abs(int(a[c]) - int(b[c])));
    return d;
}

struct Outcome {
    int visible = 0;
    int fixed = 0;        // back within the tolerance, or among its true neighbours' values
    int fixedStrictly = 0;  // back within the tolerance
    int farChanged = 0;       // in the cleaned grid
    int farChangedSaved = 0;  // in its file, beyond what writing alone changes
};

class LearningQuality : public ::testing::TestWithParam<std::uint32_t> {
protected:
    static constexpr int kWidth = 640, kHeight = 480;

    void SetUp() override
    {
        setenv("XDG_DATA_HOME", m_folder.File("data").c_str(), 1);
        for (int f = 0; f < kLearnFrames + kHeldOutFrames; ++f) {
            const auto scene = m_camera.Scene(f);
            const auto sensed = m_camera.WithDefects(scene, f);
            char date[32];
            std::snprintf(date, sizeof date, "2026:03:%02d 10:00:00", f + 1);
            const auto file = testing::WithExif(
                testing::EncodeBgrJpeg(sensed.data(), kWidth, kHeight, 90),
                {"Quenvale", "Test Body", "QV-0001", date, 0, {}});
            const std::string path = m_folder.File("frame" + std::to_string(f) + ".jpg");
            testing::WriteBytes(path, file);
            if (f < kLearnFrames)
                m_paths.push_back(path);
            m_truth.push_back(
                testing::DecodeBgrJpeg(testing::EncodeBgrJpeg(scene.data(), kWidth, kHeight, 90)));
            m_sensed.push_back(testing::DecodeBgrJpeg(file));
        }
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    std::size_t At(int x, int y) const { return (std::size_t(kWidth) * y + x) * 3; }

    // A defect shows in a frame when it moves its pixel by kVisible levels or
    // more, and by more than the contrast of the true picture around it: in
    // texture of greater contrast no eye finds it.
    bool VisibleIn(int frame, const testing::SensorDefect& d) const
    {
        const std::size_t i = At(d.x, d.y);
        const int change = LargestDifference(&m_sensed[frame][i], &m_truth[frame][i]);
        if (change < kVisible)
            return false;
        for (int c = 0; c < 3; ++c) {
            const auto [low, high] = TrueRange(frame, d.x, d.y, c, 2);
            if (high - low >= change)
                return false;
        }
        return true;
    }

    // The lowest and highest true value of channel c around (x, y), itself left out.
    std::pair<int, int> TrueRange(int frame, int x0, int y0, int c, int radius) const
    {
        int high = 0, low = 255;
        for (int y = y0 - radius; y <= y0 + radius; ++y)
            for (int x = x0 - radius; x <= x0 + radius; ++x)
                if (x != x0 || y != y0) {
                    high = std::max(high, int(m_truth[frame][At(x, y) + c]));
                    low = std::min(low, int(m_truth[frame][At(x, y) + c]));
                }
        return {low, high};
    }

    // How a cleaned copy of frame compares with the truth, and how many pixels
    // far from every defect its file at quality 99 changes beyond the file of
    // the frame as it was.
    Outcome Judge(int frame, const std::vector<std::uint8_t>& cleaned) const
    {
        Outcome outcome;
        for (const auto& d : m_camera.Defects()) {
            if (!VisibleIn(frame, d))
                continue;
            ++outcome.visible;
            const std::size_t i = At(d.x, d.y);
            const bool close = LargestDifference(&cleaned[i], &m_truth[frame][i]) <= kTolerance;
            bool amongNeighbours = true;
            for (int c = 0; c < 3; ++c) {
                const auto [low, high] = TrueRange(frame, d.x, d.y, c, 1);
                amongNeighbours =
                    amongNeighbours && cleaned[i + c] >= low && cleaned[i + c] <= high;
            }
            outcome.fixedStrictly += close;
            outcome.fixed += close || amongNeighbours;
        }
        std::vector<bool> near(std::size_t(kWidth) * kHeight, false);
        for (const auto& d : m_camera.Defects())
            for (int y = std::max(d.y - kNear, 0); y <= std::min(d.y + kNear, kHeight - 1); ++y)
                for (int x = std::max(d.x - kNear, 0); x <= std::min(d.x + kNear, kWidth - 1); ++x)
                    near[std::size_t(kWidth) * y + x] = true;
        const auto plain = testing::DecodeBgrJpeg(
            testing::EncodeBgrJpeg(m_sensed[frame].data(), kWidth, kHeight, kSaveQuality));
        const auto saved = testing::DecodeBgrJpeg(
            testing::EncodeBgrJpeg(cleaned.data(), kWidth, kHeight, kSaveQuality));
        // What writing the frame alone changes: the largest difference it makes anywhere.
        int writeNoise = 0;
        for (std::size_t i = 0; i < plain.size(); i += 3)
            writeNoise = std::max(writeNoise, LargestDifference(&plain[i], &m_sensed[frame][i]));
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (near[std::size_t(kWidth) * y + x])
                    continue;
                const std::size_t i = At(x, y);
                outcome.farChanged += LargestDifference(&cleaned[i], &m_sensed[frame][i]) > 0;
                outcome.farChangedSaved += LargestDifference(&saved[i], &plain[i]) > writeNoise;
            }
        }
        return outcome;
    }

    testing::TempFolder m_folder;
    SyntheticCamera m_camera{kWidth, kHeight, 300, GetParam()};
    std::vector<std::string> m_paths;
    std::vector<std::vector<std::uint8_t>> m_truth, m_sensed;
};

TEST_P(LearningQuality, TwentyFramesFindTheDefectsAndCleanOnlyThem)
{
    std::vector<std::filesystem::path> photos(m_paths.begin(), m_paths.end());
    const LearnReport report = LearnDefectMap(photos, {});
    ASSERT_TRUE(quenvale::testing::Done(report.outcome));
    EXPECT_EQ(report.photosUsed, kLearnFrames);
    DefectMap map;
    ASSERT_TRUE(quenvale::testing::Done(ReadDefectMap(report.mapPath, map)));

    // The map against the truth.
    int mostlyVisible = 0, held = 0;
    for (const auto& d : m_camera.Defects()) {
        int frames = 0;
        for (int f = 0; f < kLearnFrames; ++f)
            frames += VisibleIn(f, d);
        if (2 * frames <= kLearnFrames)
            continue;
        ++mostlyVisible;
        held += std::any_of(map.defects.begin(), map.defects.end(),
                            [&](const Defect& m) { return m.x == d.x && m.y == d.y; });
    }
    int falseEntries = 0;
    for (const Defect& m : map.defects)
        falseEntries += std::none_of(m_camera.Defects().begin(), m_camera.Defects().end(),
                                     [&](const auto& d) { return m.x == d.x && m.y == d.y; });
    ASSERT_GT(mostlyVisible, 100);
    EXPECT_GE(held * 100, mostlyVisible * 95) << held << " of " << mostlyVisible;
    EXPECT_LE(falseEntries * 100, int(map.defects.size()) * 2)
        << falseEntries << " of " << map.defects.size();

    // Frames the map was not learned from, cleaned with the map and with the
    // hot-pixel cleaner at its default settings.
    Outcome mapTotal, hotTotal;
    for (int frame = kLearnFrames; frame < kLearnFrames + kHeldOutFrames; ++frame) {
        auto withMap = m_sensed[frame];
        const int mapFound = CleanCameraDefects(withMap.data(), kWidth, kHeight, map, {});
        auto withHot = m_sensed[frame];
        const OperationArguments hotArguments =
            ArgumentsFromSliders(kDefaultOperation, kDefaultSensibility, kDefaultQuality);
        const int hotFound = filters::CleanHotPixels(withHot.data(), kWidth, kHeight,
                                                     hotArguments.nStrictness, {});
        const Outcome withMapOutcome = Judge(frame, withMap);
        const Outcome withHotOutcome = Judge(frame, withHot);
        std::printf("frame %d, %d visible defects: map (%d replaced) fixes %d, changes %d far "
                    "pixels, %d in its file; hot cleaner (%d replaced) fixes %d, changes %d, "
                    "%d in its file\n",
                    frame, withMapOutcome.visible, mapFound, withMapOutcome.fixed,
                    withMapOutcome.farChanged, withMapOutcome.farChangedSaved, hotFound,
                    withHotOutcome.fixed, withHotOutcome.farChanged,
                    withHotOutcome.farChangedSaved);
        EXPECT_EQ(withMapOutcome.farChanged, 0) << frame;
        EXPECT_EQ(withMapOutcome.farChangedSaved, 0) << frame;
        EXPECT_GT(withHotOutcome.farChanged, 0) << frame;
        for (Outcome* total : {&mapTotal, &hotTotal}) {
            const Outcome& add = total == &mapTotal ? withMapOutcome : withHotOutcome;
            total->visible += add.visible;
            total->fixed += add.fixed;
            total->fixedStrictly += add.fixedStrictly;
            total->farChanged += add.farChanged;
        }
    }
    std::printf("map: %zu entries, %d false; holds %d of %d defects visible in most frames\n"
                "held-out frames: map fixes %d of %d visible defects (%d within %d levels), "
                "hot cleaner %d (%d)\n",
                map.defects.size(), falseEntries, held, mostlyVisible, mapTotal.fixed,
                mapTotal.visible, mapTotal.fixedStrictly, kTolerance, hotTotal.fixed,
                hotTotal.fixedStrictly);
    ASSERT_GT(mapTotal.visible, 300);
    EXPECT_GE(mapTotal.fixed * 100, mapTotal.visible * 98);
    EXPECT_GT(mapTotal.fixed, hotTotal.fixed);
}

// Two sensors, each with its own series of scenes.
INSTANTIATE_TEST_SUITE_P(Cameras, LearningQuality, ::testing::Values(20261217u, 11u));

}  // namespace
}  // namespace quenvale::defects
