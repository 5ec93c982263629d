// Runs the built quenvale-clean as a user would.
#include "photo/bitmap.h"
#include "photo/jpeg_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// status is the program's exit code, or -1 when the command could not be started or did not exit
// normally.
struct Outcome {
    int status = -1;
    std::string out;
};

// With errors, standard error comes in out after standard output's lines.
Outcome RunClean(const std::string& arguments, bool errors = false,
                 const std::string& environment = "")
{
    Outcome outcome;
    // The line is read by a shell: environment stands in front as NAME=value and so applies to
    // this one command, and callers put paths in single quotes, which therefore must not contain
    // one.
    const std::string command = environment + " '" + QUENVALE_CLEAN + "' " + arguments
                                + (errors ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return outcome;
    char buffer[512];
    // A line longer than the buffer arrives in pieces, which the appending joins again. Reading
    // goes on to the end of the output before pclose waits for the program.
    while (std::fgets(buffer, sizeof buffer, pipe))
        outcome.out += buffer;
    const int status = ::pclose(pipe);
    // pclose returns a wait status, from which the exit code has to be extracted.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string Photo(const char* name) { return std::string(QUENVALE_PHOTOS) + "/" + name; }

// Gives each test an empty folder of its own, named after the process and the test, so tests
// running at the same time do not meet in one folder.
class CleanCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("quenvale-cli-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder of the same name may be left from a run that ended before TearDown; its files
        // would upset the tests that rely on free names.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

// A series of two pictures takes the numbers 00000 and 00001 in input order, and the space in the
// template 'My trip' is gone from the file names. With median1x3 the lines end after the new name,
// without a Found part.
TEST_F(CleanCliTest, WritesASeriesWithOneLinePerPicture)
{
    const Outcome run = RunClean("-o median1x3 -d '" + m_dir.string() + "' -t 'My trip' '" +
                                 Photo("ColorfulCups.jpg") + "' '" + Photo("StormCmyk.jpg") + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "(1 of 2) ColorfulCups.jpg -> Mytrip00000.jpg\n"
                       "(2 of 2) StormCmyk.jpg -> Mytrip00001.jpg\n"
                       "Series finished: 2 written, 0 failed.\n");
    EXPECT_TRUE(fs::is_regular_file(m_dir / "Mytrip00000.jpg"));
    EXPECT_TRUE(fs::is_regular_file(m_dir / "Mytrip00001.jpg"));
}

TEST_F(CleanCliTest, FailsWhenAPictureFailsButCleansTheOthers)
{
    { std::ofstream(m_dir / "T00000.jpg") << "mine"; }
    const Outcome run = RunClean("-d '" + m_dir.string() + "' -t T '" +
                                 Photo("ColorfulCups.jpg") + "' '" + Photo("ColorfulCups.jpg") +
                                 "' '" + Photo("README.md") + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("(1 of 3) ColorfulCups.jpg -> T00000.jpg failed: T00000.jpg exists "
                           "already; it was not replaced.\n"),
              std::string::npos)
        << run.out;
    // No -o is given, so the default operation runs; the check stops after "Found hot " because
    // the rest depends on the picture.
    EXPECT_NE(run.out.find("(2 of 3) ColorfulCups.jpg -> T00001.jpg: Found hot "),
              std::string::npos);
    EXPECT_NE(run.out.find("(3 of 3) README.md -> T00002.jpg failed: Can not find image data.\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("Series finished: 1 written, 2 failed.\n"), std::string::npos);
    // The file made at the start must still hold its one word, which shows that the refused write
    // did not touch it.
    std::ifstream kept(m_dir / "T00000.jpg");
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "mine");
}

TEST_F(CleanCliTest, TheSingleFormStillPrintsTheStatusLine)
{
    const fs::path out = m_dir / "out.jpg";
    const Outcome run = RunClean("'" + Photo("ColorfulCups.jpg") + "' '" + out.string() + "'");
    EXPECT_EQ(run.status, 0);
    // rfind with position 0 can match only at the start, so this checks how the output begins and
    // leaves the number found open.
    EXPECT_EQ(run.out.rfind("ColorfulCups.jpg W:200 H:125 Found hot ", 0), 0u) << run.out;
    EXPECT_TRUE(fs::is_regular_file(out));
}

}  // namespace

// Tries the input's own path and then a symbolic link to it as output. Both must be refused with
// exit code 1 before anything is written.
TEST_F(CleanCliTest, RefusesToWriteOverItsInput)
{
    const fs::path copy = m_dir / "cups.jpg";
    fs::copy_file(Photo("ColorfulCups.jpg"), copy);
    const auto before = fs::file_size(copy);
    fs::create_symlink(copy, m_dir / "alias.jpg");
    for (const fs::path& output : {copy, m_dir / "alias.jpg"}) {
        const Outcome run = RunClean("-o bad '" + copy.string() + "' '" + output.string() + "'");
        EXPECT_EQ(run.status, 1) << output;
    }
    EXPECT_EQ(fs::file_size(copy), before);
    // The folder holds just cups.jpg and alias.jpg, so a refused run has left no extra file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2);
}

// Names are printed with their control characters escaped: one line per
// picture whatever the names hold, and nothing reaches the terminal raw.
TEST_F(CleanCliTest, EscapesControlCharactersInEveryName)
{
    // The name holds a line break and the escape sequence that clears a terminal; printed raw, the
    // first would split the line and the second wipe the screen.
    const std::string hostile = "a\nb\x1b[2Jc.jpg";
    fs::copy_file(Photo("Shell.jpg"), m_dir / hostile);
    const std::string quoted = "'" + (m_dir / hostile).string() + "'";
    const Outcome series = RunClean("-d '" + m_dir.string() + "' -t T " + quoted);
    EXPECT_EQ(series.status, 0);
    EXPECT_EQ(series.out.rfind("(1 of 1) a\\nb\\x1B[2Jc.jpg -> T00000.jpg: Found hot ", 0), 0u)
        << series.out;
    // One line for the picture and one that closes the series; an unescaped line break in the name
    // would make it three.
    EXPECT_EQ(std::count(series.out.begin(), series.out.end(), '\n'), 2);

    const Outcome single = RunClean(quoted + " '" + (m_dir / "out.jpg").string() + "'");
    EXPECT_EQ(single.out.rfind("a\\nb\\x1B[2Jc.jpg W:90 H:180 Found hot ", 0), 0u) << single.out;

    // The message goes to standard error, so errors is set to bring it into out. The file does not
    // exist, which makes decoding fail and the path appear in the message.
    const Outcome missing = RunClean("'" + (m_dir / "gone\x07.jpg").string() + "' '"
                                         + (m_dir / "o.jpg").string() + "'",
                                     true);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "quenvale-clean: " + m_dir.string()
                               + "/gone\\x07.jpg: Can not find image data.\n");
}

// A picture larger than the memory bound allows is refused with its size and
// need, not blamed on the file; cleaned once, it needs no second grid.
TEST_F(CleanCliTest, SaysWhenAPictureIsTooLargeForThisComputer)
{
    // 1024 x 1024 cleaned once needs 4 MiB (a grid and an operation's map).
    const std::string big = (m_dir / "big.jpg").string();
    CBitmap flat;
    flat.Create(1024, 1024);
    // One even grey is enough, since the test is about the size of the picture and not its
    // content.
    std::memset(flat.Bits(), 0x80, flat.ByteCount());
    std::string error;
    ASSERT_TRUE(CJpegWriter::WriteJpegFile(flat, 90, big, &error)) << error;
    // The bounds 3 and 4 lie on either side of the need of 4 MiB: the first must be refused, and
    // the second shows that a need equal to the bound is still allowed.
    const Outcome tooLarge = RunClean("'" + big + "' '" + (m_dir / "b.jpg").string() + "'", true,
                                      "QUENVALE_MEMORY_BOUND_MIB=3");
    EXPECT_EQ(tooLarge.status, 1);
    EXPECT_EQ(tooLarge.out, "quenvale-clean: " + big
                                + ": The picture is 1024 x 1024; opening it needs 4 MiB, more "
                                  "than this computer allows.\n");
    // The refusal comes before saving, so no output may exist; the next run then writes this same
    // path.
    EXPECT_FALSE(fs::exists(m_dir / "b.jpg"));
    const Outcome fits = RunClean("'" + big + "' '" + (m_dir / "b.jpg").string() + "'", true,
                                  "QUENVALE_MEMORY_BOUND_MIB=4");
    EXPECT_EQ(fits.status, 0) << fits.out;
    EXPECT_TRUE(fs::is_regular_file(m_dir / "b.jpg"));
}

// A second series into the same folder goes on from the first with
// --continue-numbering; without it every name is taken and nothing is written.
TEST_F(CleanCliTest, ASeriesContinuesTheNumberingWhenAsked)
{
    const std::string inputs = "'" + Photo("Shell.jpg") + "' '" + Photo("Dune.jpg") + "'";
    const std::string series = "-o median1x3 -d '" + m_dir.string() + "' -t T ";
    // ASSERT stops the test here on failure, since the runs below count on T00000.jpg and
    // T00001.jpg being there.
    ASSERT_EQ(RunClean(series + inputs).status, 0);
    // The same command again starts at 00000 once more, so both names are taken and both pictures
    // fail.
    const Outcome again = RunClean(series + inputs);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "(1 of 2) Shell.jpg -> T00000.jpg failed: T00000.jpg exists already; it "
                         "was not replaced.\n"
                         "(2 of 2) Dune.jpg -> T00001.jpg failed: T00001.jpg exists already; it "
                         "was not replaced.\n"
                         "Series finished: 0 written, 2 failed.\n");
    // Numbers 0 and 1 are in use, so the two pictures become T00002.jpg and T00003.jpg.
    const Outcome continued = RunClean("--continue-numbering " + series + inputs);
    EXPECT_EQ(continued.status, 0);
    EXPECT_EQ(continued.out, "(1 of 2) Shell.jpg -> T00002.jpg\n"
                             "(2 of 2) Dune.jpg -> T00003.jpg\n"
                             "Series finished: 2 written, 0 failed.\n");
}
