// quenvale-import as a user runs it: its lines, summary and exit status, names
// printed escaped, a second import, Ctrl+C, a full disk, and a map learned
// with quenvale-clean --learn-defects - then applied on import.
#include "core/batch/import_index.h"
#include "core/testing/exif_fixture.h"
#include "core/testing/synthetic_series.h"
#include "core/testing/test_files.h"
#include "core/testing/write_fault_tools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenvale {
namespace {

namespace fs = std::filesystem;
using fault_testing::ChildOutcome;
using fault_testing::RunProgram;

// A 96 by 64 JPEG with EXIF. The camera is built from the same arguments on each call, so photos
// differ only by frame, serial, date and model, and several frames can serve as photos of one
// camera.
std::vector<std::uint8_t> Photo(const std::string& serial, const std::string& date, int frame = 0,
                                const std::string& model = "Cli Body")
{
    testing::SyntheticCamera camera(96, 64, 8, 5);
    const auto pixels = camera.WithDefects(camera.Scene(frame), frame);
    return testing::WithExif(testing::EncodeBgrJpeg(pixels.data(), 96, 64, 90),
                             {"Quenvale", model, serial, date, 0, {}});
}

// Every regular file under folder but the index, relative to it.
std::vector<std::string> Imported(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != kImportIndexName)
            names.push_back(fs::relative(entry.path(), folder).string());
    // A directory is walked in no fixed order; sorted names can be compared with a list.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test its own card, destination and data folder. The programs started here inherit
// XDG_DATA_HOME, so defect maps are looked up and written inside the temporary folder and not in
// the home of whoever runs the tests.
class ImportCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_folder.File("data").c_str(), 1);
        fs::create_directories(m_card);
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    void Add(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        testing::WriteBytes((m_card / name).string(), bytes);
    }

    // Runs the built program with its path put before the arguments. The limit goes on to
    // RunProgram; only the full disk test sets one.
    ChildOutcome Import(std::vector<std::string> arguments, std::uint64_t limit = 0)
    {
        arguments.insert(arguments.begin(), QUENVALE_IMPORT);
        return RunProgram(arguments, limit);
    }

    // Must stay the first member: the two paths below are initialised from it, and members are
    // initialised in the order they are declared.
    testing::TempFolder m_folder;
    fs::path m_card = m_folder.Path() / "card";
    std::string m_destination = m_folder.File("photos");
};

TEST_F(ImportCli, PrintsALinePerPhotoAndTheSummary)
{
    Add("IMG_1.JPG", Photo("X", "2026:04:01 08:00:00", 0));
    // A newline in a name must come out as a backslash and an n, or one photo would take two lines
    // of output.
    Add("bad\nname.jpg", Photo("X", "2026:04:02 08:00:00", 1));
    ChildOutcome run = Import({m_card.string(), m_destination});
    EXPECT_TRUE(run.exited && run.code == 0) << run.Describe();
    EXPECT_EQ(run.out,
                           "IMG_1.JPG -> 2026/2026-04-01/IMG_1.JPG: copied\n"
                           "bad\\nname.jpg -> 2026/2026-04-02/bad\\nname.jpg: copied\n"
                           "2 imported (0 cleaned), 0 already there, 0 failed\n");
    EXPECT_EQ(run.err, "");

    // The template differs from the first run, yet the lines must still name the folders of that
    // run: a photo is known by its bytes, not by the path it would get now.
    run = Import({"--folders", "%Y", m_card.string(), m_destination});
    EXPECT_TRUE(run.exited && run.code == 0) << run.Describe();
    EXPECT_EQ(run.out, "IMG_1.JPG -> 2026/2026-04-01/IMG_1.JPG: already imported\n"
                       "bad\\nname.jpg -> 2026/2026-04-02/bad\\nname.jpg: already imported\n"
                       "0 imported (0 cleaned), 2 already there, 0 failed\n");
}

TEST_F(ImportCli, RefusesBadArguments)
{
    // In turn: a template that climbs out of the destination, an absolute one, an unknown field, a
    // single path and an unknown option. The paths need not exist, since these are refused before
    // the import starts.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--folders", "../%Y", "card", "photos"},
             {"--folders", "/tmp/%Y", "card", "photos"},
             {"--folders", "%Y/%H", "card", "photos"},
             {"card"},
             {"--keep", "card", "photos"},
         }) {
        const ChildOutcome run = Import(arguments);
        EXPECT_TRUE(run.exited && run.code == 2) << arguments[0] << run.Describe();
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Try 'quenvale-import --help'."), std::string::npos);
    }
    // A missing source is well-formed as an argument, so it fails in the run: status 1 instead of
    // 2, no hint about the help, and the summary is still printed.
    const ChildOutcome missing = Import({m_folder.File("no-card"), m_destination});
    EXPECT_TRUE(missing.exited && missing.code == 1) << missing.Describe();
    EXPECT_EQ(missing.err, "quenvale-import: " + m_folder.File("no-card") + " was not found.\n");
    EXPECT_EQ(missing.out, "0 imported (0 cleaned), 0 already there, 0 failed\n");
}

TEST_F(ImportCli, AFullDiskFailsThePhotoStopsAndExitsWithOne)
{
    const auto first = Photo("X", "2026:04:01 08:00:00", 0);
    Add("1.JPG", first);
    Add("2.JPG", testing::WithExif(testing::ReadBytes(fault_testing::MadePhoto(640, 480)),
                                   {"Quenvale", "Cli Body", "X", "2026:04:01 08:00:00", 0, {}}));
    Add("3.JPG", Photo("X", "2026:04:01 08:00:00", 1));
    // Four times the size of the first photo leaves room for the small ones, while the 640 by 480
    // photo is expected to go over it.
    const ChildOutcome run = Import({m_card.string(), m_destination}, 4 * first.size());
    EXPECT_TRUE(run.exited && run.code == 1) << run.Describe();
    // 3.JPG is small: a second thread may have started it while 2.JPG was
    // being written, and then finishes it; else it is never started.
    const std::string head = "1.JPG -> 2026/2026-04-01/1.JPG: copied\n"
                             "2.JPG -> 2026/2026-04-01/2.JPG: Not enough space on the disk.\n";
    // The newline in front ties the match to the start of a line. Both results are correct, and
    // the expected text below is chosen by the one that happened.
    const bool third =
        run.out.find("\n3.JPG -> 2026/2026-04-01/3.JPG: copied\n") != std::string::npos;
    EXPECT_EQ(run.out, head + (third ? "3.JPG -> 2026/2026-04-01/3.JPG: copied\n"
                                       "2 imported (0 cleaned), 0 already there, 1 failed\n"
                                     : "1 imported (0 cleaned), 0 already there, 1 failed\n"));
    // When 3.JPG was never started it is the one photo left over, which also covers the singular
    // wording.
    EXPECT_EQ(run.err, std::string("quenvale-import: Not enough space on the disk.\n") +
                           (third ? "" : "quenvale-import: stopped; 1 photo was not imported.\n"));
    std::vector<std::string> imported = {"2026/2026-04-01/1.JPG"};
    if (third)
        imported.push_back("2026/2026-04-01/3.JPG");
    // The failed photo may leave neither a file under its final name nor a temporary one.
    EXPECT_EQ(Imported(m_destination), imported);
    EXPECT_TRUE(fault_testing::Temporaries(m_destination + "/2026/2026-04-01").empty());
}

// Ctrl+C while the program waits to print its tenth line (its output is a
// pipe nobody reads yet): the photos being written are finished and named,
// the rest left for the next import, which finishes the card.
TEST_F(ImportCli, CtrlCStopsAfterThePhotosBeingWritten)
{
    constexpr int kPhotos = 120;
    // Long names make long lines, so that a few photos fill the pipe.
    const std::string longName(180, 'n');
    // All photos show the same scene; the serial alone makes their bytes differ, so none is
    // skipped as already imported. Counting from 1000 keeps every name at the same length, which
    // lineLength relies on.
    for (int i = 0; i < kPhotos; ++i)
        Add(longName + std::to_string(1000 + i) + ".jpg",
            Photo(std::to_string(i), "2026:04:01 08:00:00", 0));
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::fcntl(out[0], F_SETPIPE_SZ, 4096);
    // The system may keep a larger pipe than asked for: the bounds follow what it has.
    const int capacity = ::fcntl(out[0], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    // The name is 180 letters, 4 digits and ".jpg", 188 characters, and is printed twice; with 20
    // for the arrow and folders and 9 for the ending a line has 405 bytes.
    const int lineLength = int(2 * (longName.size() + 8) + std::strlen(" -> 2026/2026-04-01/") +
                               std::strlen(": copied\n"));
    // The card must hold clearly more photos than the pipe holds lines, or the program would
    // finish without ever waiting. With 4096 bytes that is 10 + 4 against 120.
    ASSERT_LT(capacity / lineLength + 4, kPhotos);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // The messages on stderr are not checked here, so they are dropped.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::execl(QUENVALE_IMPORT, QUENVALE_IMPORT, m_card.c_str(), m_destination.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // Waits until the pipe is full: the program is held in its next line.
    int queued = 0;
    // Ends once the free space is smaller than one line: with 4096 bytes, 9 lines queue 3645 and
    // there is still room, 10 queue 4050 and the next must wait. Gives up after 2000 rounds of 5
    // ms, about ten seconds.
    for (int i = 0; i < 2000 && queued <= capacity - lineLength; ++i) {
        ::usleep(5000);
        ::ioctl(out[0], FIONREAD, &queued);
    }
    ASSERT_GT(queued, capacity - lineLength);
    ::usleep(50000);
    ::kill(pid, SIGINT);
    std::string text;
    char buffer[4096];
    // Reading frees the blocked program to finish. The loop ends when the child exits, because the
    // parent has closed its own copy of the write end; with that still open, read would wait for
    // ever.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(got));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The program must leave by its own exit; death by the signal would mean that the handler was
    // not in place.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The text ends with a newline, so the search starts one character before it and finds the end
    // of the line above; what follows is the summary.
    const std::size_t last = text.rfind('\n', text.size() - 2);
    const std::string summary = text.substr(last + 1);
    int imported = -1;
    ASSERT_EQ(std::sscanf(summary.c_str(), "%d imported (0 cleaned), 0 already there, 0 failed",
                          &imported), 1) << summary;
    EXPECT_GT(imported, 0);
    // Far from the whole card: the pipe holds about a dozen lines, and only
    // the photos being written then were finished.
    EXPECT_LT(imported, kPhotos / 2) << text;
    // The printed count has to match the files really there, so no finished photo goes unreported.
    EXPECT_EQ(int(Imported(m_destination).size()), imported);
    EXPECT_TRUE(fault_testing::Temporaries(m_destination + "/2026/2026-04-01").empty());

    // The same card again: the index must know what the stopped run finished. If that was 13
    // photos, this run reports 107 imported and 13 already there.
    const ChildOutcome rest = Import({m_card.string(), m_destination});
    EXPECT_TRUE(rest.exited && rest.code == 0) << rest.Describe();
    EXPECT_NE(rest.out.find(std::to_string(kPhotos - imported) + " imported (0 cleaned), " +
                            std::to_string(imported) + " already there, 0 failed\n"),
              std::string::npos);
    EXPECT_EQ(int(Imported(m_destination).size()), kPhotos);
}

// A map learned once with MAP "-" is the camera's own, and every later import
// cleans that camera's photos with it; photos of several cameras, or of none
// known, are refused rather than learned into the wrong map.
TEST_F(ImportCli, AMapLearnedWithDashCleansLaterImports)
{
    // Six different scenes from one camera; the same list is used with a stranger added, which
    // must fail, and then alone.
    std::vector<std::string> learn = {QUENVALE_CLEAN, "--learn-defects", "-"};
    for (int f = 0; f < 6; ++f) {
        const std::string path = m_folder.File("learn" + std::to_string(f) + ".jpg");
        testing::WriteBytes(path, Photo("A-1", "2026:04:01 08:00:00", f));
        learn.push_back(path);
    }
    const std::string stranger = m_folder.File("stranger.jpg");
    testing::WriteBytes(stranger, Photo("B-2", "2026:04:01 08:00:00", 7, "Other Body"));
    std::vector<std::string> mixed = learn;
    mixed.push_back(stranger);
    ChildOutcome run = RunProgram(mixed);
    EXPECT_TRUE(run.exited && run.code == 1) << run.Describe();
    EXPECT_EQ(run.err, "quenvale-clean: the photos come from 2 cameras (Quenvale Cli Body, serial "
                       "A-1; Quenvale Other Body, serial B-2); learn each camera's map from its "
                       "own photos.\n");
    const std::string plain = m_folder.File("plain.jpg");
    // A photo without a camera record, so there is no camera to file a map under.
    testing::WriteBytes(plain, testing::GradientJpeg(96, 64));
    run = RunProgram({QUENVALE_CLEAN, "--learn-defects", "-", plain});
    EXPECT_TRUE(run.exited && run.code == 1) << run.Describe();
    EXPECT_NE(run.err.find("None of the photos records the camera"), std::string::npos);
    // Neither refusal may have left a map behind. This has to be checked before the learning
    // below, which creates the folder.
    EXPECT_FALSE(fs::exists(m_folder.File("data/quenvale/defects")));

    run = RunProgram(learn);
    ASSERT_TRUE(run.exited && run.code == 0) << run.Describe();
    EXPECT_NE(run.out.find("map " + m_folder.File("data/quenvale/defects/")), std::string::npos)
        << run.out;

    // Both photos have the same pixels, from a scene not used for learning, and differ only in
    // model and serial. That one is cleaned and the other copied can therefore come only from the
    // camera they name.
    Add("A.JPG", Photo("A-1", "2026:04:01 08:00:00", 9));
    Add("B.JPG", Photo("B-2", "2026:04:01 08:00:00", 9, "Other Body"));
    run = Import({m_card.string(), m_destination});
    EXPECT_TRUE(run.exited && run.code == 0) << run.Describe();
    // A search from the back limited to position 0 matches only at the start; what follows
    // "cleaned" is left open.
    EXPECT_EQ(run.out.rfind("A.JPG -> 2026/2026-04-01/A.JPG: cleaned ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\nB.JPG -> 2026/2026-04-01/B.JPG: copied\n"
                           "2 imported (1 cleaned), 0 already there, 0 failed\n"),
              std::string::npos) << run.out;
}

}  // namespace
}  // namespace quenvale
