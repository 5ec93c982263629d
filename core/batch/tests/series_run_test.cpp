/*
 * Runs whole series of small generated pictures through RunSeries and checks the files written,
 * the log lines, the summary and the progress reports. The fixture makes three source pictures and
 * gathers what the callbacks deliver; a test adjusts m_settings first and then calls Run. Run adds
 * to the gathered vectors without emptying them, so a test that runs several series clears the
 * ones it reads by index. The closing test does without the fixture and uses JPEG files with
 * metadata, CMYK colour or missing data.
 */
#include "core/batch/series_run.h"

#include "core/clean/catalogue.h"
#include "core/clean/pixel_cleaner.h"
#include "core/jpeg/picture_saving.h"
#include "core/testing/jpeg_fixtures.h"
#include "core/testing/series_test_files.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <unistd.h>

namespace quenvale {
namespace {

using series_testing::ReadAll;
using series_testing::TempFolder;
using series_testing::WriteTestPicture;
using series_testing::WriteText;

// Sources and output have separate folders, so a listing of m_out shows just what the series wrote
// and what a test put there itself.
class SeriesRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The subfolder keeps the pictures apart from workbench.jpg, which WorkbenchResult writes
        // one level up.
        std::filesystem::create_directory(m_source.Path() / "in");
        // The sizes all differ, so one picture's result cannot pass for another's. Sides such as
        // 33 and 70 are not multiples of 8, which leaves partly filled JPEG blocks at the edges.
        const int sizes[][2] = {{64, 48}, {40, 70}, {33, 33}};
        for (int i = 0; i < 3; ++i) {
            const std::string name = "IMG_000" + std::to_string(i + 1) + ".jpg";
            const std::string path = (m_source.Path() / "in" / name).string();
            WriteTestPicture(path, sizes[i][0], sizes[i][1], 3 + i, i);
            m_pictures.push_back({path, name});
        }
        m_settings.directory = m_out.Path().string();
        // The space, hyphen and exclamation mark are dropped, so the first file is named
        // Trip200203 followed by 00000.
        m_settings.nameTemplate = "Trip 2002-03!";
    }

    SeriesSummary Run(int threads)
    {
        m_settings.threads = threads;
        SeriesCallbacks callbacks;
        // The vectors are filled without a lock and the tests read entry i as picture i. They rely
        // on pictureDone being called one at a time and in the order of the pictures, also with
        // two threads.
        callbacks.pictureDone = [this](const SeriesPictureResult& result) {
            m_log.push_back(SeriesLogLine(result, int(m_pictures.size())));
            m_results.push_back(result);
        };
        callbacks.progress = [this](float fraction) { m_progress.push_back(fraction); };
        return RunSeries(m_pictures, m_settings, callbacks);
    }

    // The picture cleaned the way the workbench does it, saved beside.
    std::string WorkbenchResult(const SeriesPicture& picture, int& found)
    {
        // A new cleaner for each picture, so nothing carries over from the one before.
        CPixelCleaner cleaner;
        // These are EXPECT checks because ASSERT can only be used in functions that return void.
        EXPECT_TRUE(cleaner.LoadPhoto(picture.path, CPixelCleaner::SLOT_ORIGINAL));
        EXPECT_TRUE(cleaner.LoadPhoto(picture.path, CPixelCleaner::SLOT_WORKING));
        RunOperation(cleaner, m_settings.operation,
                     ArgumentsFromSliders(m_settings.operation, m_settings.sensibility,
                                          m_settings.quality));
        found = cleaner.m_nFound;
        const std::string path = m_source.File("workbench.jpg");
        // Without this, a failed save would leave the previous picture's bytes to be read and
        // compared.
        std::filesystem::remove(path);
        const Outcome saved = cleaner.SavePhoto(path, kSaveQuality);
        EXPECT_TRUE(saved) << saved.Text();
        return ReadAll(path);
    }

    TempFolder m_source;
    TempFolder m_out;
    std::vector<SeriesPicture> m_pictures;
    SeriesSettings m_settings;
    std::vector<std::string> m_log;
    std::vector<SeriesPictureResult> m_results;
    std::vector<float> m_progress;
};

TEST_F(SeriesRunTest, WritesEachPictureAsTheWorkbenchWouldUnderNumberedNames)
{
    // The number of threads must not change names, log order or a single byte of the output.
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        // The second round uses the same names, and a series does not replace files, so the first
        // round's output has to go.
        std::filesystem::remove_all(m_out.Path());
        std::filesystem::create_directory(m_out.Path());
        m_log.clear();
        m_results.clear();
        std::vector<std::string> sources;
        for (const auto& picture : m_pictures)
            sources.push_back(ReadAll(picture.path));

        const SeriesSummary summary = Run(threads);
        EXPECT_EQ(summary.written, 3);
        EXPECT_EQ(summary.failed, 0);
        EXPECT_FALSE(summary.stopped);
        EXPECT_EQ(series_testing::Listing(m_out.Path()),
                  "Trip20020300000.jpg Trip20020300001.jpg Trip20020300002.jpg");
        ASSERT_EQ(m_log.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            // Starts at -1 so that a count that was never set fails the check for more than 0
            // below.
            int found = -1;
            const std::string expected = WorkbenchResult(m_pictures[i], found);
            EXPECT_EQ(ReadAll(m_results[i].outputPath), expected) << i;
            // Pictures are counted from 1 but names from 0: for i = 1 the line begins "(2 of 3)
            // IMG_0002.jpg -> Trip20020300001.jpg: ".
            EXPECT_EQ(m_log[i], "(" + std::to_string(i + 1) + " of 3) IMG_000" +
                                    std::to_string(i + 1) + ".jpg -> Trip2002030000" +
                                    std::to_string(i) + ".jpg: " +
                                    ResultText(kDefaultOperation, found));
            EXPECT_GT(found, 0);
            EXPECT_EQ(ReadAll(m_pictures[i].path), sources[i]) << "the source changed";
        }
        EXPECT_EQ(SeriesClosingLine(summary), "Series finished: 3 written, 0 failed.");
    }
}

TEST_F(SeriesRunTest, MedianLinesCarryNoCountAndTheDirectoryMayEndWithASeparator)
{
    // This operation has no count to report, so its log line ends at the new name, without a
    // colon.
    m_settings.operation = 4;
    m_settings.directory += "/";
    m_settings.nameTemplate = "";
    const SeriesSummary summary = Run(2);
    EXPECT_EQ(summary.written, 3);
    ASSERT_EQ(m_log.size(), 3u);
    EXPECT_EQ(m_log[0], "(1 of 3) IMG_0001.jpg -> Fixed00000.jpg");
    EXPECT_EQ(m_results[2].outputPath, (m_out.Path() / "Fixed00002.jpg").string());
}

TEST_F(SeriesRunTest, NeverReplacesAFileAndGoesOnAfterAFailure)
{
    // Two different failures in one run: the second picture finds its name taken, and the third
    // cannot be decoded.
    const std::string taken = m_out.File("Trip20020300001.jpg");
    WriteText(taken, "keep me");
    WriteText(m_pictures[2].path, "not a picture");

    const SeriesSummary summary = Run(2);
    EXPECT_EQ(summary.written, 1);
    EXPECT_EQ(summary.failed, 2);
    EXPECT_EQ(ReadAll(taken), "keep me");
    ASSERT_EQ(m_log.size(), 3u);
    EXPECT_EQ(m_log[1], "(2 of 3) IMG_0002.jpg -> Trip20020300001.jpg failed: "
                        "Trip20020300001.jpg exists already; it was not replaced.");
    // A failed picture still uses up its number: the third keeps 00002 although the second wrote
    // nothing.
    EXPECT_EQ(m_log[2], "(3 of 3) IMG_0003.jpg -> Trip20020300002.jpg failed: "
                        "Can not find image data.");
    // Nothing half-written or temporary stays behind.
    EXPECT_EQ(series_testing::Listing(m_out.Path()), "Trip20020300000.jpg Trip20020300001.jpg");
    EXPECT_EQ(SeriesClosingLine(summary), "Series finished: 1 written, 2 failed.");
}

TEST_F(SeriesRunTest, AMissingDirectoryFailsEveryPictureAtOnce)
{
    m_settings.directory = m_out.File("gone");
    const SeriesSummary summary = Run(2);
    // All three count as failed although pictureDone is never called, so the reason is found only
    // in the summary's outcome.
    EXPECT_EQ(summary.failed, 3);
    EXPECT_EQ(summary.written, 0);
    EXPECT_EQ(summary.outcome.Kind(), OutcomeKind::NotFound);
    EXPECT_EQ(summary.outcome.Text(), m_out.File("gone") + " was not found.");
    EXPECT_TRUE(m_log.empty());
}

// A second series with the same template goes on from the first when asked
// to; by default it starts from 0, and its taken names fail without a decode.
TEST_F(SeriesRunTest, ASecondSeriesContinuesTheNumbering)
{
    ASSERT_EQ(Run(2).written, 3);
    m_log.clear();
    // The highest number in the folder is 2, so this series starts at 3.
    m_settings.continueNumbering = true;
    ASSERT_EQ(Run(2).written, 3);
    // rfind with position 0 tests for a prefix; the count at the end of the line is left open.
    EXPECT_EQ(m_log[0].rfind("(1 of 3) IMG_0001.jpg -> Trip20020300003.jpg: ", 0), 0u) << m_log[0];
    EXPECT_EQ(series_testing::Listing(m_out.Path()),
              "Trip20020300000.jpg Trip20020300001.jpg Trip20020300002.jpg "
              "Trip20020300003.jpg Trip20020300004.jpg Trip20020300005.jpg");

    m_log.clear();
    m_settings.continueNumbering = false;
    // The first picture now has two reasons to fail. That the log names the taken file, not the
    // missing image data, shows that the name is checked before the decode.
    WriteText(m_pictures[0].path, "not a picture");  // would fail its decode
    const SeriesSummary again = Run(2);
    EXPECT_EQ(again.failed, 3);
    EXPECT_EQ(m_log[0], "(1 of 3) IMG_0001.jpg -> Trip20020300000.jpg failed: "
                        "Trip20020300000.jpg exists already; it was not replaced.");
}

// A folder that cannot be written fails the series with its reason before
// any picture is decoded.
TEST_F(SeriesRunTest, AFolderThatCannotBeWrittenFailsEveryPictureAtOnce)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not hold back root";
    // Reading and entering stay allowed, so the folder is found and can be listed, but no file can
    // be created in it.
    std::filesystem::permissions(m_out.Path(), std::filesystem::perms::owner_read
                                                   | std::filesystem::perms::owner_exec);
    const SeriesSummary summary = Run(2);
    // Given back before the checks, because entries of a folder without write permission can be
    // neither created nor deleted.
    std::filesystem::permissions(m_out.Path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(summary.failed, 3);
    EXPECT_EQ(summary.outcome.Kind(), OutcomeKind::FileError);
    EXPECT_EQ(summary.outcome.Text(), "Access to " + m_out.Path().string() + " was denied.");
    EXPECT_TRUE(m_log.empty());
}

TEST_F(SeriesRunTest, StopsBetweenPictures)
{
    std::atomic<int> asked{0};
    SeriesCallbacks callbacks;
    callbacks.pictureDone = [this](const SeriesPictureResult& r) { m_results.push_back(r); };
    // Let the first picture start, then ask to stop.
    callbacks.stopRequested = [&asked] { return asked++ >= 1; };
    m_settings.threads = 1;
    const SeriesSummary summary = RunSeries(m_pictures, m_settings, callbacks);
    EXPECT_TRUE(summary.stopped);
    EXPECT_EQ(summary.written, 1);
    EXPECT_EQ(summary.notStarted, 2);
    // Pictures that were not started get no pictureDone call; they appear only in notStarted.
    EXPECT_EQ(m_results.size(), 1u);
    EXPECT_EQ(series_testing::Listing(m_out.Path()), "Trip20020300000.jpg");
    EXPECT_EQ(SeriesClosingLine(summary), "Series stopped: 1 written, 0 failed, 2 not started.");
}

TEST_F(SeriesRunTest, ProgressCoversTheWholeSeriesAndNeverGoesBack)
{
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        std::filesystem::remove_all(m_out.Path());
        std::filesystem::create_directory(m_out.Path());
        m_progress.clear();
        Run(threads);
        // Stops the test here when nothing was reported, since back() on an empty vector is
        // undefined.
        ASSERT_FALSE(m_progress.empty());
        for (std::size_t i = 1; i < m_progress.size(); ++i)
            EXPECT_GE(m_progress[i], m_progress[i - 1]);
        // Exact equality: the last report must be 1 itself, not a sum of rounded thirds that comes
        // close.
        EXPECT_EQ(m_progress.back(), 1.0f);
        // Each picture's operation fills its share, so the bar moves inside a picture's third.
        int inside = 0;
        // Reports made only when a picture ends would give 1/3, 2/3 and 1, and none of them lies
        // strictly between 0 and 1/3.
        for (float f : m_progress)
            inside += (f > 0.0f && f < 1.0f / 3.0f) ? 1 : 0;
        EXPECT_GT(inside, 1);
    }
}

}  // namespace
}  // namespace quenvale

namespace quenvale {

// Every picture of a series keeps its metadata; with keepEncoding its file's
// own encoding too, where it can be kept. What the person must know (a picture
// cut short, an encoding that could not be kept) is in the picture's log line.
TEST(SeriesRunSaving, KeepsMetadataAndEncodingAndTellsWhatWasMissing)
{
    using namespace quenvale::testing;
    TempFolder in, out;
    const std::vector<std::uint8_t> camera = MakeJpeg({});
    WriteBytes(in.File("camera.jpg"), camera);
    FixtureOptions cmyk;
    cmyk.space = JCS_CMYK;
    cmyk.hSamp = cmyk.vSamp = 1;
    WriteBytes(in.File("cmyk.jpg"), MakeJpeg(cmyk));
    FixtureOptions tall;
    // The extra height gives the file many rows to lose. Without metadata the headers are short,
    // so dropping the second half of the bytes costs picture rows and leaves a file that can still
    // be decoded.
    tall.height = 300;
    tall.metadata = false;
    std::vector<std::uint8_t> cut = MakeJpeg(tall);
    cut.resize(cut.size() / 2);
    WriteBytes(in.File("cut.jpg"), cut);
    const std::vector<SeriesPicture> pictures = {{in.File("camera.jpg"), "camera.jpg"},
                                                 {in.File("cmyk.jpg"), "cmyk.jpg"},
                                                 {in.File("cut.jpg"), "cut.jpg"}};
    for (const bool keep : {false, true}) {
        SeriesSettings settings;
        settings.directory = out.Path().string();
        // Both rounds write into the same folder, so each needs its own template to avoid taken
        // names.
        settings.nameTemplate = keep ? "Keep" : "Plain";
        settings.keepEncoding = keep;
        std::vector<SeriesPictureResult> results;
        SeriesCallbacks callbacks;
        callbacks.pictureDone = [&](const SeriesPictureResult& r) { results.push_back(r); };
        const SeriesSummary summary = RunSeries(pictures, settings, callbacks);
        // The CMYK and the cut picture count as written too: what was lost is told in notes and is
        // no failure.
        ASSERT_EQ(summary.written, 3) << keep;
        ASSERT_EQ(results.size(), 3u);

        const std::vector<std::uint8_t> written = ReadBytes(results[0].outputPath);
        const JpegMarkers markers = ReadMetadataMarkers(written.data(), written.size());
        // Metadata must survive in both rounds; keepEncoding affects only how the picture itself
        // is encoded.
        ASSERT_EQ(markers.size(), FixtureMarkers().size()) << keep;
        for (std::size_t i = 0; i < markers.size(); ++i)
            EXPECT_EQ(markers[i].data, FixtureMarkers()[i].data) << keep << " " << i;
        // Quality 85 tables stay only when the encoding was kept.
        const FileCoefficients source = ReadCoefficients(camera);
        const FileCoefficients result = ReadCoefficients(written);
        ASSERT_TRUE(source.ok && result.ok);
        // Works in both directions: the tables must match when the encoding is kept and must
        // differ when it is not.
        EXPECT_EQ(result.components[0].quant == source.components[0].quant, keep);
        EXPECT_TRUE(results[0].notes.empty());

        const std::string cmykNote =
            "cmyk.jpg: " + FallbackNote("it is a CMYK picture", kSaveQuality);
        // The note appears only when keeping was asked for; otherwise there is nothing to fall
        // back from.
        EXPECT_EQ(results[1].notes, keep ? std::vector<std::string>{cmykNote}
                                         : std::vector<std::string>{});
        ASSERT_EQ(results[2].notes.size(), 1u);
        // Only the start is compared, as the row numbers depend on where the cut fell.
        EXPECT_EQ(results[2].notes[0].rfind("cut.jpg is incomplete: rows ", 0), 0u);
        const std::string line = SeriesLogLine(results[2], 3);
        EXPECT_NE(line.find(results[2].notes[0]), std::string::npos) << line;
        // Passing false as the third argument leaves the notes out of the line; by default they
        // are part of it.
        EXPECT_EQ(SeriesLogLine(results[2], 3, false).find("incomplete"), std::string::npos);
    }
}

}  // namespace quenvale
