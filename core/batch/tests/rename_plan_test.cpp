/*
 * Runs rename plans on real files in a temporary folder and checks the outcome's text, the
 * folder's listing and the files' contents. MakeRenamePlan builds the plan, CheckRenamePlan judges
 * it against what is on disk and ExecuteRenamePlan carries it out in two rounds: first the old
 * names are freed, then the new ones are given. The pictures hold their first name as content, so
 * a test can tell which picture ended up where, not just which names exist. FailingAt provides a
 * mover that fails at one chosen call, which lets a test interrupt either round.
 */
#include "core/batch/rename_plan.h"

#include "core/testing/series_test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unistd.h>

namespace quenvale {
namespace {

using series_testing::Listing;
using series_testing::ReadAll;
using series_testing::TempFolder;
using series_testing::WriteText;

class RenamePlanTest : public ::testing::Test {
protected:
    // Files whose content is their first name, so a test can follow each one.
    std::vector<std::string> Make(std::initializer_list<const char*> names)
    {
        std::vector<std::string> paths;
        for (const char* name : names) {
            WriteText(m_folder.File(name), name);
            paths.push_back(m_folder.File(name));
        }
        return paths;
    }
    std::string Folder() const { return m_folder.Path().string(); }

    TempFolder m_folder;
};

TEST_F(RenamePlanTest, NumbersInOrderAndEndsEveryNameInLowerCaseJpg)
{
    // The order is deliberately not alphabetical: numbers follow the order of the paths, so b.JPG
    // gets 00000 although a.jpeg sorts before it.
    const auto paths = Make({"b.JPG", "a.jpeg", "c.jpg"});
    const auto plan = MakeRenamePlan(Folder(), paths, "T");
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].newName, "T00000.jpg");
    EXPECT_EQ(plan[1].to, m_folder.File("T00001.jpg"));
    EXPECT_EQ(CheckRenamePlan(plan).Text(), "");
    const RenameResult result = ExecuteRenamePlan(plan);
    EXPECT_TRUE(result.outcome.Ok()) << result.outcome.Text();
    EXPECT_EQ(result.outcome.Text(), "");
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(Listing(m_folder.Path()), "T00000.jpg T00001.jpg T00002.jpg");
    EXPECT_EQ(ReadAll(m_folder.File("T00000.jpg")), "b.JPG");
    EXPECT_EQ(ReadAll(m_folder.File("T00001.jpg")), "a.jpeg");
    EXPECT_EQ(ReadAll(m_folder.File("T00002.jpg")), "c.jpg");
}

TEST_F(RenamePlanTest, ANameHeldOutsideTheSelectionStopsEverythingBeforeAnyMove)
{
    const auto paths = Make({"a.jpg", "b.jpg", "c.jpg"});
    // A plain file, a folder and a dangling link all hold a name.
    for (const char* kind : {"file", "folder", "link"}) {
        SCOPED_TRACE(kind);
        // Only the second picture's new name is held, so the conflict has to be found even though
        // the first name, T00000.jpg, is free.
        const std::string taken = m_folder.File("T00001.jpg");
        if (std::string(kind) == "file")
            WriteText(taken, "other");
        else if (std::string(kind) == "folder")
            std::filesystem::create_directory(taken);
        else
            std::filesystem::create_symlink(m_folder.File("nowhere"), taken);
        const auto plan = MakeRenamePlan(Folder(), paths, "T");
        const Outcome checked = CheckRenamePlan(plan);
        EXPECT_EQ(checked.Kind(), OutcomeKind::Exists);
        EXPECT_EQ(checked.Text(), taken + " exists already; nothing was renamed.");
        EXPECT_EQ(Listing(m_folder.Path()), "T00001.jpg a.jpg b.jpg c.jpg");
        // remove_all also takes a folder, and it removes the link itself rather than its target,
        // so the name is free again for the next kind.
        std::filesystem::remove_all(taken);
    }
}

TEST_F(RenamePlanTest, NamesHeldByTheSelectionAreHandedOn)
{
    auto paths = Make({"a.jpg", "b.jpg", "c.jpg"});
    ASSERT_EQ(ExecuteRenamePlan(MakeRenamePlan(Folder(), paths, "T")).outcome.Text(), "");

    // The same selection renamed again with the same template keeps its names.
    paths = {m_folder.File("T00000.jpg"), m_folder.File("T00001.jpg"),
             m_folder.File("T00002.jpg")};
    // Each new name is now held by the very picture that is to get it, which must not count as a
    // conflict.
    auto plan = MakeRenamePlan(Folder(), paths, "T");
    EXPECT_EQ(CheckRenamePlan(plan).Text(), "");
    EXPECT_EQ(ExecuteRenamePlan(plan).outcome.Text(), "");
    EXPECT_EQ(Listing(m_folder.Path()), "T00000.jpg T00001.jpg T00002.jpg");
    EXPECT_EQ(ReadAll(m_folder.File("T00000.jpg")), "a.jpg");

    // In the reverse order every picture takes a name another one gives up.
    std::reverse(paths.begin(), paths.end());
    // T00002.jpg, holding c.jpg, now goes to T00000.jpg, and T00000.jpg goes to T00002.jpg.
    // Neither could move straight to its new name while the other still holds it, so this works
    // only because all names are freed first.
    plan = MakeRenamePlan(Folder(), paths, "T");
    EXPECT_EQ(CheckRenamePlan(plan).Text(), "");
    EXPECT_EQ(ExecuteRenamePlan(plan).outcome.Text(), "");
    EXPECT_EQ(Listing(m_folder.Path()), "T00000.jpg T00001.jpg T00002.jpg");
    EXPECT_EQ(ReadAll(m_folder.File("T00000.jpg")), "c.jpg");
    EXPECT_EQ(ReadAll(m_folder.File("T00001.jpg")), "b.jpg");
    EXPECT_EQ(ReadAll(m_folder.File("T00002.jpg")), "a.jpg");
}

TEST_F(RenamePlanTest, AHardLinkUnderANewNameIsNotGivenUp)
{
    const auto paths = Make({"a.jpg", "b.jpg"});
    // T00001.jpg becomes a second name of a.jpg's file. Comparing files would take it for part of
    // the selection, but the plan gives up only the name a.jpg, so b.jpg cannot have T00001.jpg.
    ASSERT_EQ(::link(paths[0].c_str(), m_folder.File("T00001.jpg").c_str()), 0);
    const auto plan = MakeRenamePlan(Folder(), paths, "T");
    EXPECT_EQ(CheckRenamePlan(plan).Text(),
              m_folder.File("T00001.jpg") + " exists already; nothing was renamed.");
}

// A mover that fails at one call and otherwise moves without replacing.
MoveFunction FailingAt(int failingCall, int& calls)
{
    // The count starts at 0 and lives with the caller, so it must outlive the returned function.
    // Only the one call fails; later ones work, including those that put names back.
    return [failingCall, &calls](const std::string& from, const std::string& to) {
        if (calls++ == failingCall)
            return EACCES;
        std::error_code error;
        // symlink_status does not follow links, so a dangling link counts as taken too. The test
        // comes first because rename would silently replace an existing file.
        if (std::filesystem::exists(std::filesystem::symlink_status(to)))
            return EEXIST;
        std::filesystem::rename(from, to, error);
        return error ? error.value() : 0;
    };
}

TEST_F(RenamePlanTest, AFailureWhileFreeingNamesPutsEveryNameBack)
{
    const auto paths = Make({"a.jpg", "b.jpg", "c.jpg"});
    int calls = 0;
    // Call 0 hides a.jpg and call 1 fails on b.jpg, so a.jpg has to be moved back.
    const RenameResult result =
        ExecuteRenamePlan(MakeRenamePlan(Folder(), paths, "T"), FailingAt(1, calls));
    EXPECT_EQ(result.outcome.Kind(), OutcomeKind::FileError);
    // In this round the message names the old path; when a final move fails it names the new one.
    EXPECT_EQ(result.outcome.Text(), "Access to " + paths[1] + " was denied.");
    EXPECT_FALSE(result.changed);
    EXPECT_EQ(Listing(m_folder.Path()), "a.jpg b.jpg c.jpg");
    EXPECT_EQ(ReadAll(paths[0]), "a.jpg");
}

TEST_F(RenamePlanTest, AFailureOfOneFinalMoveGivesThatPictureItsOldNameBack)
{
    const auto paths = Make({"a.jpg", "b.jpg", "c.jpg"});
    int calls = 0;
    // Calls 0..2 free the names; call 4 is b.jpg's move to its new name.
    const RenameResult result =
        ExecuteRenamePlan(MakeRenamePlan(Folder(), paths, "T"), FailingAt(4, calls));
    EXPECT_EQ(result.outcome.Kind(), OutcomeKind::FileError);
    EXPECT_EQ(result.outcome.Text(), "Access to " + m_folder.File("T00001.jpg") + " was denied.");
    // Two of the three pictures kept their new names, so the folder did change despite the error.
    // The failure leaves a gap at 00001 and does not stop c.jpg from becoming T00002.jpg.
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(Listing(m_folder.Path()), "T00000.jpg T00002.jpg b.jpg");
    EXPECT_EQ(ReadAll(paths[1]), "b.jpg");
}

}  // namespace
}  // namespace quenvale
