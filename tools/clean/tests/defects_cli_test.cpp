// quenvale-clean's defect maps as a user runs them: learning a camera's map,
// cleaning a picture and a series with it, and the refusals.
#include "core/clean/defect_map.h"
#include "core/testing/outcome_assertions.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/synthetic_series.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace quenvale {
namespace {

// Keeps standard output and standard error apart, since the tests compare the result lines and the
// messages separately. A status of -1 means that nothing has run yet.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class DefectsCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Six different scenes from one camera with one serial number. What stays in place from
        // frame to frame is what learning can recognise as a defect.
        for (int f = 0; f < 6; ++f)
            m_photos.push_back(Photo("A" + std::to_string(f) + ".jpg", f, "A-1"));
    }

    // Writes a photo of the synthetic camera with EXIF data naming the given serial number, and
    // returns its path. The serial number does not reach the camera: B-2 is built just like A-1,
    // and only the EXIF data tells them apart.
    std::string Photo(const std::string& name, int frame, const std::string& serial,
                      int width = 96)
    {
        testing::SyntheticCamera camera(width, 64, 8, 5);
        const auto pixels = camera.WithDefects(camera.Scene(frame), frame);
        const std::string path = m_folder.File(name);
        testing::WriteBytes(path, testing::WithExif(
                                      testing::EncodeBgrJpeg(pixels.data(), width, 64, 90),
                                      {"Quenvale", "Cli Body", serial, "2026:04:01 08:00:00",
                                       0, {}}));
        return path;
    }

    // Runs the program with the data folder inside the test's folder.
    Outcome Run(const std::string& arguments)
    {
        Outcome outcome;
        // RunCommand returns one output text, so standard error takes the way through a file. The
        // shell empties that file at each run, so err holds the messages of this run alone.
        const std::string err = m_folder.File("stderr.txt");
        // The program looks for a camera's own map below XDG_DATA_HOME. Pointing it into the
        // test's folder keeps the maps of the user running the tests out of the result.
        const std::string command = "XDG_DATA_HOME='" + m_folder.File("data") + "' '" +
                                    QUENVALE_CLEAN + "' " + arguments + " 2>'" + err + "'";
        const testing::CommandOutcome run = testing::RunCommand(command);
        outcome.status = run.status;
        outcome.out = run.out;
        const auto bytes = testing::ReadBytes(err);
        outcome.err.assign(bytes.begin(), bytes.end());
        return outcome;
    }

    // Puts a blank before each path, so the text can directly follow another argument.
    static std::string Quoted(const std::vector<std::string>& paths)
    {
        std::string text;
        for (const std::string& path : paths)
            text += " '" + path + "'";
        return text;
    }

    testing::TempFolder m_folder;
    std::vector<std::string> m_photos;
};

TEST_F(DefectsCli, LearnsAMapAndCleansWithItInBothForms)
{
    const std::string map = m_folder.File("cli-map.txt");
    const std::string other = Photo("B.jpg", 9, "B-2");
    // Seven photos go in, six of A-1 and one of B-2. The stranger is left out with a message, and
    // the status is still 0.
    Outcome learn = Run("--learn-defects '" + map + "'" + Quoted(m_photos) + " '" + other + "'");
    ASSERT_EQ(learn.status, 0) << learn.err;
    EXPECT_EQ(learn.out.rfind("Quenvale Cli Body, serial A-1: 6 photos used, 1 left out; ", 0),
              0u)
        << learn.out;
    EXPECT_NE(learn.out.find(" new; map " + map + "\n"), std::string::npos) << learn.out;
    EXPECT_NE(learn.err.find(other + ": left out: taken by Quenvale Cli Body, serial B-2"),
              std::string::npos)
        << learn.err;
    defects::DefectMap read;
    ASSERT_TRUE(quenvale::testing::Done(defects::ReadDefectMap(map, read)));
    // An empty map would let the later comparisons pass with a count of 0 and show nothing.
    ASSERT_FALSE(read.defects.empty());
    // The number of defects is taken from the map and not written into the test; the outputs below
    // must report the same one.
    const std::string count = std::to_string(read.defects.size());

    // Learning again adds no defect and counts the photos twice.
    learn = Run("--learn-defects '" + map + "'" + Quoted(m_photos));
    ASSERT_EQ(learn.status, 0) << learn.err;
    EXPECT_NE(learn.out.find("; " + count + " defects, 0 new; map "), std::string::npos)
        << learn.out;
    ASSERT_TRUE(quenvale::testing::Done(defects::ReadDefectMap(map, read)));
    // The map adds up the photos of its runs, 6 and 6 again. It does not notice that they were the
    // same files.
    EXPECT_EQ(read.photos, 12);

    // The single form with the map given.
    const std::string fresh = Photo("new.jpg", 20, "A-1");
    // The fresh photo shows frame 20, which was not among the learned frames 0 to 5, yet all
    // defects of the map must be found in it.
    Outcome clean = Run("-o defects --defect-map '" + map + "' '" + fresh + "' '" +
                        m_folder.File("out.jpg") + "'");
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, "new.jpg W:96 H:64 Found defects " + count + " pixels.\n");

    // Without a map the camera's own is used: there is none yet, then there is.
    clean = Run("-o defects '" + fresh + "' '" + m_folder.File("own.jpg") + "'");
    EXPECT_EQ(clean.status, 1);
    // The message names the camera from the photo's EXIF data, which is also what the camera's own
    // map is looked up by.
    EXPECT_EQ(clean.err, "quenvale-clean: " + fresh +
                             ": There is no defect map of Quenvale Cli Body, serial A-1 yet: "
                             "learn one from a series of its photos.\n");
    std::filesystem::create_directories(m_folder.File("data/quenvale/defects"));
    // The file name is made of the camera's maker, model and serial number, with underscores
    // between them and for the blank in "Cli Body". Under another name the next run would not find
    // the map.
    ASSERT_EQ(Run("--learn-defects '" + m_folder.File("data/quenvale/defects/"
                                                      "Quenvale_Cli_Body_A-1.txt") +
                  "'" + Quoted(m_photos))
                  .status,
              0);
    // The same command as the refused one above; the map now in the data folder is the only
    // difference.
    clean = Run("-o defects '" + fresh + "' '" + m_folder.File("own.jpg") + "'");
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.out, "new.jpg W:96 H:64 Found defects " + count + " pixels.\n");

    // The series form: the picture of another camera fails, naming both.
    const std::string series = m_folder.File("series");
    std::filesystem::create_directory(series);
    // The given map is used for both pictures, so B.jpg is held against the map of A-1 and
    // refused. The first picture is written all the same, but the status becomes 1.
    clean = Run("-o defects --defect-map '" + map + "' -d '" + series + "' -t S '" + fresh +
                "' '" + other + "'");
    EXPECT_EQ(clean.status, 1);
    EXPECT_EQ(clean.out,
              "(1 of 2) new.jpg -> S00000.jpg: Found defects " + count + " pixels.\n"
              "(2 of 2) B.jpg -> S00001.jpg failed: The photo was taken by Quenvale Cli Body, "
              "serial B-2, but the defect map " + map + " is of Quenvale Cli Body, serial A-1.\n"
              "Series finished: 1 written, 1 failed.\n");

    // A picture of another size.
    const std::string wide = Photo("wide.jpg", 3, "A-1", 128);
    // The serial number fits this time, so the camera check passes and the width of 128 against 96
    // is what stops it.
    clean = Run("-o defects --defect-map '" + map + "' '" + wide + "' '" +
                m_folder.File("w.jpg") + "'");
    EXPECT_EQ(clean.status, 1);
    EXPECT_NE(clean.err.find("The photo is 128 x 64 pixels, but the defect map of Quenvale Cli "
                             "Body, serial A-1 was learned from photos of 96 x 64 pixels."),
              std::string::npos)
        << clean.err;
    EXPECT_FALSE(std::filesystem::exists(m_folder.File("w.jpg")));
}

TEST_F(DefectsCli, ABrokenMapIsRefusedWithItsLine)
{
    const std::string map = m_folder.File("broken.txt");
    const std::string text = "# size: 96 x 64\n1 2 2026-01-01 hot\nnonsense\n";
    testing::WriteBytes(map, std::vector<std::uint8_t>(text.begin(), text.end()));
    Outcome clean = Run("-o defects --defect-map '" + map + "' '" + m_photos[0] + "' '" +
                        m_folder.File("o.jpg") + "'");
    EXPECT_EQ(clean.status, 1);
    EXPECT_NE(clean.err.find(map + ": line 3: a defect is written as X Y DATE KIND"),
              std::string::npos)
        << clean.err;
    // Learning updates an existing map, so it has to read it first and must refuse it for the same
    // line.
    clean = Run("--learn-defects '" + map + "'" + Quoted(m_photos));
    EXPECT_EQ(clean.status, 1);
    EXPECT_NE(clean.err.find(map + ": line 3:"), std::string::npos) << clean.err;
    // An equal size shows that the refused map was neither emptied nor replaced by a newly learned
    // one.
    EXPECT_EQ(testing::ReadBytes(map).size(), text.size());
}

TEST_F(DefectsCli, KeepingTheEncodingReencodesOnlyTheBlocksAroundDefects)
{
    const std::string map = m_folder.File("keep-map.txt");
    ASSERT_EQ(Run("--learn-defects '" + map + "'" + Quoted(m_photos)).status, 0);
    defects::DefectMap read;
    ASSERT_TRUE(quenvale::testing::Done(defects::ReadDefectMap(map, read)));
    const std::string fresh = Photo("keep.jpg", 21, "A-1");
    const std::string out = m_folder.File("kept.jpg");
    for (const char* form : {"single", "series"}) {
        std::string written = out;
        if (std::string(form) == "single") {
            const Outcome clean = Run("-o defects --keep-encoding --defect-map '" + map + "' '" +
                                      fresh + "' '" + out + "'");
            ASSERT_EQ(clean.status, 0) << clean.err;
        } else {
            // The series gets no --defect-map and therefore needs the camera's own map: it is
            // refused first, then repeated once the map has been copied to its place.
            const std::string series = m_folder.File("kept-series");
            std::filesystem::create_directory(series);
            const Outcome clean = Run("-o defects --keep-encoding -d '" + series + "' -t K '" +
                                      fresh + "'");
            ASSERT_EQ(clean.status, 1) << clean.out;  // no map of the camera's own yet
            std::filesystem::create_directories(m_folder.File("data/quenvale/defects"));
            std::filesystem::copy_file(
                map, m_folder.File("data/quenvale/defects/Quenvale_Cli_Body_A-1.txt"),
                std::filesystem::copy_options::overwrite_existing);
            const Outcome again = Run("-o defects --keep-encoding -d '" + series + "' -t L '" +
                                      fresh + "'");
            ASSERT_EQ(again.status, 0) << again.err;
            // The repeated run uses the template L, so its first picture is L00000.jpg.
            written = series + "/L00000.jpg";
        }
        // Decoded, the kept file differs from the source only inside the 16 x 16
        // MCUs that a defect's footprint touches, and the one pixel next to them
        // into which upsampling the halved colour of a re-encoded MCU blends;
        // everywhere else it is the source, bit for bit.
        const auto before = testing::DecodeBgrJpeg(testing::ReadBytes(fresh));
        const auto after = testing::DecodeBgrJpeg(testing::ReadBytes(written));
        // The loop below uses one index for both pictures, so their sizes must agree first.
        ASSERT_EQ(before.size(), after.size());
        int differing = 0, outside = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 96; ++x) {
                // Rows follow each other without padding, three bytes a pixel: x 2, y 1 begins at
                // byte (96 + 2) * 3 = 294.
                const std::size_t i = (std::size_t(y) * 96 + x) * 3;
                if (std::equal(&before[i], &before[i] + 3, &after[i]))
                    continue;
                ++differing;
                // Tells whether the pixel lies in or directly beside an MCU touched by the
                // defect's footprint. Doubled coordinates avoid halves: for fx 20 the MCU covers
                // 16 to 31 and its doubled centre is 16 / 16 * 32 + 15 with the division done
                // first, 47. A distance up to 17 admits 2 * x from 30 to 64, so x from 15 to 32.
                // Negative footprint positions are skipped, because integer division would put -1
                // into MCU 0.
                auto touches = [&](const defects::Defect& d) {
                    for (int fy = d.y - defects::kFootprintReach;
                         fy <= d.y + defects::kFootprintReach; ++fy)
                        for (int fx = d.x - defects::kFootprintReach;
                             fx <= d.x + defects::kFootprintReach; ++fx)
                            if (defects::InFootprint(d, fx - d.x, fy - d.y) && fx >= 0 &&
                                fy >= 0 && std::abs(2 * x - (fx / 16 * 32 + 15)) <= 17 &&
                                std::abs(2 * y - (fy / 16 * 32 + 15)) <= 17)
                                return true;
                    return false;
                };
                // none_of gives true for a changed pixel that no defect explains, and true adds 1.
                outside += std::none_of(read.defects.begin(), read.defects.end(), touches);
            }
        }
        // Some pixel must have changed; otherwise the check for strays below would also pass for a
        // plain copy of the source.
        EXPECT_GT(differing, 0) << form;
        EXPECT_EQ(outside, 0) << form;
    }
}

}  // namespace
}  // namespace quenvale
