// Runs the built quenvale-clean as a user would.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
};

Outcome RunClean(const std::string& arguments)
{
    Outcome outcome;
    const std::string command =
        std::string("'") + QUENVALE_CLEAN + "' " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return outcome;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        outcome.out += buffer;
    const int status = ::pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string Photo(const char* name) { return std::string(QUENVALE_PHOTOS) + "/" + name; }

class CleanCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("quenvale-cli-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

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
    EXPECT_NE(run.out.find("(2 of 3) ColorfulCups.jpg -> T00001.jpg: Found hot "),
              std::string::npos);
    EXPECT_NE(run.out.find("(3 of 3) README.md -> T00002.jpg failed: Can not find image data.\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("Series finished: 1 written, 2 failed.\n"), std::string::npos);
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
    EXPECT_EQ(run.out.rfind("ColorfulCups.jpg W:200 H:125 Found hot ", 0), 0u) << run.out;
    EXPECT_TRUE(fs::is_regular_file(out));
}

}  // namespace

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
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2);
}
