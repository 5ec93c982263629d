// Runs the built quenvale-clean as a user would.
#include "core/jpeg/bitmap.h"
#include "core/jpeg/jpeg_writer.h"
#include "core/testing/jpeg_fixtures.h"
#include "core/testing/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

using Outcome = quenvale::testing::CommandOutcome;

// With errors, standard error comes in out after standard output's lines.
Outcome RunClean(const std::string& arguments, bool errors = false,
                 const std::string& environment = "")
{
    // The environment text stands before the quoted program path, so the shell takes a NAME=value
    // there as a variable for this one command. Single quotes keep blanks in the path together.
    const std::string command = environment + " '" + QUENVALE_CLEAN + "' " + arguments
                                + (errors ? " 2>&1" : " 2>/dev/null");
    return quenvale::testing::RunCommand(command);
}

// The path comes back without quotes; callers put it between single quotes before it enters a
// command line.
std::string Photo(const char* name) { return std::string(QUENVALE_PHOTOS) + "/" + name; }

// Gives each test an empty folder of its own, which is both the place for its inputs and the
// output folder, so a test can count entries or rely on T00000.jpg being free.
class CleanCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart, the test's name
        // keeps the tests of one process apart.
        m_dir = fs::temp_directory_path() /
                ("quenvale-cli-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was stopped before TearDown may have left a folder of this name, since
        // process ids come round again. Its old pictures would make the series names taken.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(CleanCliTest, WritesASeriesWithOneLinePerPicture)
{
    // The template holds a blank, which the written names drop: 'My trip' gives Mytrip00000.jpg.
    const Outcome run = RunClean("-o median1x3 -d '" + m_dir.string() + "' -t 'My trip' '" +
                                 Photo("ColorfulCups.jpg") + "' '" + Photo("StormCmyk.jpg") + "'");
    EXPECT_EQ(run.status, 0);
    // The whole output is compared, so an extra line fails the test too. With median1x3 a
    // picture's line ends after the new name; the "Found hot" count of the default operation is
    // missing here.
    EXPECT_EQ(run.out, "(1 of 2) ColorfulCups.jpg -> Mytrip00000.jpg\n"
                       "(2 of 2) StormCmyk.jpg -> Mytrip00001.jpg\n"
                       "Series finished: 2 written, 0 failed.\n");
    EXPECT_TRUE(fs::is_regular_file(m_dir / "Mytrip00000.jpg"));
    EXPECT_TRUE(fs::is_regular_file(m_dir / "Mytrip00001.jpg"));
}

TEST_F(CleanCliTest, FailsWhenAPictureFailsButCleansTheOthers)
{
    { std::ofstream(m_dir / "T00000.jpg") << "mine"; }
    // Three cases in one run: the first picture's name is taken, the second can be written, the
    // third input is no picture. Numbers follow the position in the list, so the second picture
    // becomes T00001.jpg although T00000.jpg was never written by this run.
    const Outcome run = RunClean("-d '" + m_dir.string() + "' -t T '" +
                                 Photo("ColorfulCups.jpg") + "' '" + Photo("ColorfulCups.jpg") +
                                 "' '" + Photo("README.md") + "'");
    // One failed picture is enough for status 1, even though another was written.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("(1 of 3) ColorfulCups.jpg -> T00000.jpg failed: T00000.jpg exists "
                           "already; it was not replaced.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("(2 of 3) ColorfulCups.jpg -> T00001.jpg: Found hot "),
              std::string::npos);
    EXPECT_NE(run.out.find("(3 of 3) README.md -> T00002.jpg failed: Can not find image data.\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("Series finished: 1 written, 2 failed.\n"), std::string::npos);
    // The file made above must still hold its own text. Reading one word is enough, since "mine"
    // has no blank.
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
    // rfind with position 0 can match at the very start only, so this is a test for a prefix. The
    // number of pixels found follows after it and is left open.
    EXPECT_EQ(run.out.rfind("ColorfulCups.jpg W:200 H:125 Found hot ", 0), 0u) << run.out;
    EXPECT_TRUE(fs::is_regular_file(out));
}

}  // namespace

TEST_F(CleanCliTest, RefusesToWriteOverItsInput)
{
    const fs::path copy = m_dir / "cups.jpg";
    fs::copy_file(Photo("ColorfulCups.jpg"), copy);
    const auto before = fs::file_size(copy);
    // The link has another path but leads to the same file, so comparing the two path texts would
    // not notice that the output is the input.
    fs::create_symlink(copy, m_dir / "alias.jpg");
    for (const fs::path& output : {copy, m_dir / "alias.jpg"}) {
        const Outcome run = RunClean("-o bad '" + copy.string() + "' '" + output.string() + "'");
        EXPECT_EQ(run.status, 1) << output;
    }
    EXPECT_EQ(fs::file_size(copy), before);
    // The two entries are cups.jpg and alias.jpg. A temporary file left by a refused save would
    // make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2);
}

// Names are printed with their control characters escaped: one line per
// picture whatever the names hold, and nothing reaches the terminal raw.
TEST_F(CleanCliTest, EscapesControlCharactersInEveryName)
{
    // The name holds a line feed and the escape sequence that clears a terminal. The hex escape
    // ends at the bracket, which is no hex digit.
    const std::string hostile = "a\nb\x1b[2Jc.jpg";
    fs::copy_file(Photo("Shell.jpg"), m_dir / hostile);
    // Between single quotes the shell passes the line feed and the escape byte on unchanged, so
    // the program gets the real name.
    const std::string quoted = "'" + (m_dir / hostile).string() + "'";
    const Outcome series = RunClean("-d '" + m_dir.string() + "' -t T " + quoted);
    EXPECT_EQ(series.status, 0);
    EXPECT_EQ(series.out.rfind("(1 of 1) a\\nb\\x1B[2Jc.jpg -> T00000.jpg: Found hot ", 0), 0u)
        << series.out;
    // One line end belongs to the picture's line and one to the closing "Series finished" line. A
    // raw line feed from the name would make three.
    EXPECT_EQ(std::count(series.out.begin(), series.out.end(), '\n'), 2);

    const Outcome single = RunClean(quoted + " '" + (m_dir / "out.jpg").string() + "'");
    EXPECT_EQ(single.out.rfind("a\\nb\\x1B[2Jc.jpg W:90 H:180 Found hot ", 0), 0u) << single.out;

    // Errors are asked for here because the refusal goes to standard error. The name ends in a
    // bell character, which must come out as \x07.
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
    std::memset(flat.Bits(), 0x80, flat.ByteCount());
    const quenvale::Outcome written = CJpegWriter::WriteJpegFile(flat, 90, big);
    // Without this file the runs below would fail for a missing picture and not for its size.
    ASSERT_TRUE(written) << written.Text();
    // The bound lies 1 MiB below the need of 4 MiB, which is four bytes for each of the 1024 x
    // 1024 pixels.
    const Outcome tooLarge = RunClean("'" + big + "' '" + (m_dir / "b.jpg").string() + "'", true,
                                      "QUENVALE_MEMORY_BOUND_MIB=3");
    EXPECT_EQ(tooLarge.status, 1);
    EXPECT_EQ(tooLarge.out, "quenvale-clean: " + big
                                + ": The picture is 1024 x 1024; opening it needs 4 MiB, more "
                                  "than this computer allows.\n");
    EXPECT_FALSE(fs::exists(m_dir / "b.jpg"));
    // The bound now equals the need exactly, and that must be enough: a comparison that refuses
    // equal values fails here.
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
    // This first run takes T00000.jpg and T00001.jpg, on which both later runs depend.
    ASSERT_EQ(RunClean(series + inputs).status, 0);
    const Outcome again = RunClean(series + inputs);
    EXPECT_EQ(again.status, 1);
    // Without the option a picture keeps the number of its place in the list; the run does not
    // look for the next free one.
    EXPECT_EQ(again.out, "(1 of 2) Shell.jpg -> T00000.jpg failed: T00000.jpg exists already; it "
                         "was not replaced.\n"
                         "(2 of 2) Dune.jpg -> T00001.jpg failed: T00001.jpg exists already; it "
                         "was not replaced.\n"
                         "Series finished: 0 written, 2 failed.\n");
    // The highest number in the folder is 1, so the two pictures get 2 and 3.
    const Outcome continued = RunClean("--continue-numbering " + series + inputs);
    EXPECT_EQ(continued.status, 0);
    EXPECT_EQ(continued.out, "(1 of 2) Shell.jpg -> T00002.jpg\n"
                             "(2 of 2) Dune.jpg -> T00003.jpg\n"
                             "Series finished: 2 written, 0 failed.\n");
}
namespace {

using namespace quenvale::testing;

// Standard output and standard error together.
Outcome RunCleanAll(const std::string& arguments)
{
    // Starting from a std::string makes each + join text; two string literals cannot be added.
    const std::string command = std::string("'") + QUENVALE_CLEAN + "' " + arguments + " 2>&1";
    return quenvale::testing::RunCommand(command);
}

// Tells whether a written file carries the fixture's metadata markers: the same number, in the
// same order, with equal codes and bytes.
bool HasFixtureMarkers(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = ReadBytes(path.string());
    const quenvale::JpegMarkers read = quenvale::ReadMetadataMarkers(bytes.data(), bytes.size());
    const quenvale::JpegMarkers want = FixtureMarkers();
    // Equal sizes are settled first, because the loop uses one index for both lists.
    if (read.size() != want.size())
        return false;
    for (std::size_t i = 0; i < read.size(); ++i)
        if (read[i].code != want[i].code || read[i].data != want[i].data)
            return false;
    return true;
}

TEST_F(CleanCliTest, BothFormsKeepTheMetadataAndTheEncodingWhenAsked)
{
    const fs::path in = m_dir / "camera.jpg";
    const std::vector<std::uint8_t> source = MakeJpeg({});
    WriteBytes(in.string(), source);
    // The first component's quantisation table serves as the mark of the source's encoding: a file
    // saved at another quality has other values in it.
    const std::vector<int> sourceTables = ReadCoefficients(source).components[0].quant;
    fs::create_directory(m_dir / "series");
    // Both forms, each with and without --keep-encoding. The two series share a folder, and their
    // templates S and K keep them from meeting a taken name.
    const struct {
        std::string arguments;
        fs::path output;
        bool keep;
    } cases[] = {
        {"'" + in.string() + "' '" + (m_dir / "plain.jpg").string() + "'", m_dir / "plain.jpg",
         false},
        {"--keep-encoding '" + in.string() + "' '" + (m_dir / "kept.jpg").string() + "'",
         m_dir / "kept.jpg", true},
        {"-d '" + (m_dir / "series").string() + "' -t S '" + in.string() + "'",
         m_dir / "series" / "S00000.jpg", false},
        {"--keep-encoding -d '" + (m_dir / "series").string() + "' -t K '" + in.string() + "'",
         m_dir / "series" / "K00000.jpg", true},
    };
    for (const auto& c : cases) {
        const Outcome run = RunCleanAll(c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments << "\n" << run.out;
        EXPECT_TRUE(HasFixtureMarkers(c.output)) << c.arguments;
        const FileCoefficients written = ReadCoefficients(ReadBytes(c.output.string()));
        // The next line reads components[0], so an unreadable file must end the test here.
        ASSERT_TRUE(written.ok) << c.arguments;
        // This checks both directions: with the option the tables must be equal, without it they
        // must differ. The metadata check above holds in all four cases.
        EXPECT_EQ(written.components[0].quant == sourceTables, c.keep) << c.arguments;
        EXPECT_EQ(run.out.find("could not be kept"), std::string::npos) << run.out;
    }
}

TEST_F(CleanCliTest, SaysWhenAPictureIsIncompleteOrItsEncodingCannotBeKept)
{
    FixtureOptions tall;
    tall.height = 300;
    tall.metadata = false;
    std::vector<std::uint8_t> cut = MakeJpeg(tall);
    // The second half of the bytes goes. The header at the start survives and still promises 300
    // rows, while the data of the last ones is missing.
    cut.resize(cut.size() / 2);
    WriteBytes((m_dir / "cut.jpg").string(), cut);
    FixtureOptions cmyk;
    cmyk.space = JCS_CMYK;
    cmyk.hSamp = cmyk.vSamp = 1;
    WriteBytes((m_dir / "cmyk.jpg").string(), MakeJpeg(cmyk));

    const Outcome single =
        RunCleanAll("'" + (m_dir / "cut.jpg").string() + "' '" + (m_dir / "o.jpg").string() + "'");
    // An incomplete picture is cleaned and written with a note, so the status stays 0.
    EXPECT_EQ(single.status, 0);
    EXPECT_NE(single.out.find("quenvale-clean: cut.jpg is incomplete: rows "), std::string::npos)
        << single.out;
    // Which rows are lost depends on where the cut falls in the compressed data, so the test
    // leaves their numbers open.
    EXPECT_NE(single.out.find(" of 300 could not be read.\n"), std::string::npos);

    const Outcome kept = RunCleanAll("--keep-encoding '" + (m_dir / "cmyk.jpg").string() + "' '" +
                                     (m_dir / "c.jpg").string() + "'");
    EXPECT_EQ(kept.status, 0);
    EXPECT_NE(kept.out.find("quenvale-clean: cmyk.jpg: The original encoding could not be kept "
                            "(it is a CMYK picture); the picture was saved at quality 99 "
                            "instead.\n"),
              std::string::npos)
        << kept.out;
    EXPECT_TRUE(fs::is_regular_file(m_dir / "c.jpg"));

    fs::create_directory(m_dir / "s");
    // The series form must give the same two notes, and they name the picture they belong to.
    // Neither counts as a failure.
    const Outcome series = RunCleanAll("--keep-encoding -d '" + (m_dir / "s").string() +
                                       "' -t S '" + (m_dir / "cut.jpg").string() + "' '" +
                                       (m_dir / "cmyk.jpg").string() + "'");
    EXPECT_EQ(series.status, 0);
    EXPECT_NE(series.out.find("quenvale-clean: cut.jpg is incomplete: rows "), std::string::npos)
        << series.out;
    EXPECT_NE(series.out.find("quenvale-clean: cmyk.jpg: The original encoding could not be"),
              std::string::npos);
}

TEST_F(CleanCliTest, RefusesOutputsThatAreNotRegularFiles)
{
    const fs::path in = m_dir / "in.jpg";
    WriteBytes(in.string(), MakeJpeg({}));
    const fs::path fifo = m_dir / "fifo.jpg";
    // Opening a pipe for writing waits until someone reads from it, so a program that simply
    // opened its output would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(m_dir / "dir.jpg");
    // The link leads to a file that does not exist. Writing through it would create nothing.jpg,
    // which the last check of this test rules out.
    fs::create_symlink(m_dir / "nothing.jpg", m_dir / "dangling.jpg");
    for (const fs::path& target : {fifo, m_dir / "dir.jpg", m_dir / "dangling.jpg",
                                   fs::path("/dev/null")}) {
        // symlink_status looks at the link itself. Following it would report the dangling one as
        // not found, and a link replaced by a picture could not be told from one left alone.
        const auto type = fs::symlink_status(target).type();
        const Outcome run = RunCleanAll("'" + in.string() + "' '" + target.string() + "'");
        EXPECT_EQ(run.status, 1) << target;
        EXPECT_NE(run.out.find(target.string() + " is not a regular file; it was left as it was."),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(fs::symlink_status(target).type(), type) << target;
    }
    EXPECT_FALSE(fs::exists(m_dir / "nothing.jpg"));
}

}  // namespace
