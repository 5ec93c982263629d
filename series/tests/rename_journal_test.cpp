// A rename cut short by a kill is finished or rolled back when the folder is
// opened next; save temporaries of processes that are gone are removed.
#include "common/file_moves.h"
#include "series/rename_journal.h"
#include "series/rename_plan.h"
#include "series/tests/series_test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace quenvale {
namespace {

using series_testing::Listing;
using series_testing::ReadAll;
using series_testing::TempFolder;
using series_testing::WriteText;

// A process id no process has: a child that has ended and been reaped.
long GonePid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return long(child);
}

// Runs the plan in a child that dies, like a killed program, just before
// its move number killedAt; returns once it is gone.
void RunKilledAt(const std::vector<RenameEntry>& plan, int killedAt)
{
    const pid_t child = ::fork();
    if (child == 0) {
        int calls = 0;
        ExecuteRenamePlan(plan, [&](const std::string& from, const std::string& to) {
            if (calls++ == killedAt)
                ::_exit(0);
            return MoveNoReplace(from, to);
        });
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

// Three pictures renamed so that each takes a name another gives up: the
// journal has to tell every picture's place.
TEST(RenameJournal, AKilledRenameIsUndoneWhileFreeingNamesAndFinishedAfter)
{
    // Moves 0..2 free the names, moves 3..5 give the new ones.
    for (int killedAt = 0; killedAt <= 5; ++killedAt) {
        SCOPED_TRACE(killedAt);
        TempFolder folder;
        std::vector<std::string> paths;
        for (const char* name : {"T00001.jpg", "T00002.jpg", "T00000.jpg"}) {
            WriteText(folder.File(name), std::string("picture ") + name);
            paths.push_back(folder.File(name));
        }
        const auto plan = MakeRenamePlan(folder.Path().string(), paths, "T");
        ASSERT_EQ(CheckRenamePlan(plan), "");
        RunKilledAt(plan, killedAt);
        EXPECT_NE(Listing(folder.Path()).find(kRenameJournalName), std::string::npos);

        const FolderRecovery recovery = RecoverFolder(folder.Path().string());
        EXPECT_EQ(Listing(folder.Path()), "T00000.jpg T00001.jpg T00002.jpg");
        const bool finished = killedAt >= 3;
        for (const auto& [now, was] : {std::pair{"T00000.jpg", "T00001.jpg"},
                                       std::pair{"T00001.jpg", "T00002.jpg"},
                                       std::pair{"T00002.jpg", "T00000.jpg"}})
            EXPECT_EQ(ReadAll(folder.File(now)), std::string("picture ") + (finished ? was : now));
        EXPECT_EQ(recovery.finished, finished ? 6 - killedAt : 0);
        EXPECT_EQ(recovery.rolledBack, finished ? 0 : killedAt);
        EXPECT_EQ(recovery.stillTemporary, 0);
        if (killedAt == 1)
            EXPECT_EQ(RecoveryText(recovery), "A renaming in this folder was interrupted. 1 "
                                              "picture got its old name back.");
        if (killedAt == 3)
            EXPECT_EQ(RecoveryText(recovery), "A renaming in this folder was interrupted. 3 "
                                              "pictures took their new names.");
        // Opening the folder again finds nothing more to do.
        EXPECT_EQ(RecoveryText(RecoverFolder(folder.Path().string())), "");
    }
}

// The journal of a rename that is still running is left alone, and one that
// could not be read is never followed.
TEST(RenameJournal, ARunningRenameAndAForeignJournalAreLeftAlone)
{
    TempFolder folder;
    WriteText(folder.File(".a.jpg.quenvale-rename-1-0-0.tmp"), "picture a.jpg");
    RenameJournal running(folder.Path().string(),
                          {{"a.jpg", ".a.jpg.quenvale-rename-1-0-0.tmp", "T00000.jpg"}});
    ASSERT_EQ(running.Begin(), 0);
    running.NamesFreed();
    EXPECT_EQ(RecoveryText(RecoverFolder(folder.Path().string())), "");
    EXPECT_EQ(Listing(folder.Path()), ".a.jpg.quenvale-rename-1-0-0.tmp .quenvale-rename-journal");
    // Nor does another rename in the folder replace that journal.
    WriteText(folder.File("b.jpg"), "picture b.jpg");
    const RenameOutcome second =
        ExecuteRenamePlan(MakeRenamePlan(folder.Path().string(), {folder.File("b.jpg")}, "U"));
    EXPECT_NE(second.error.find(" is not finished; nothing was renamed."), std::string::npos);
    EXPECT_FALSE(second.changed);
    std::filesystem::remove(folder.File("b.jpg"));

    // Names that leave the folder are refused, whoever's the journal.
    WriteText(folder.File(kRenameJournalName),
              "quenvale rename journal 1\npid " + std::to_string(GonePid())
                  + "\nstep 2\na.jpg\t.a.jpg.quenvale-rename-1-0-0.tmp\t../T00000.jpg\n");
    EXPECT_EQ(RecoveryText(RecoverFolder(folder.Path().string())), "");
    EXPECT_EQ(Listing(folder.Path()), ".a.jpg.quenvale-rename-1-0-0.tmp .quenvale-rename-journal");

    // The same journal with a name inside the folder is followed.
    WriteText(folder.File(kRenameJournalName),
              "quenvale rename journal 1\npid " + std::to_string(GonePid())
                  + "\nstep 2\na%09b.jpg\t.a.jpg.quenvale-rename-1-0-0.tmp\tT%0A0.jpg\n");
    EXPECT_EQ(RecoverFolder(folder.Path().string()).finished, 1);
    EXPECT_EQ(ReadAll(folder.File("T\n0.jpg")), "picture a.jpg");
    EXPECT_EQ(Listing(folder.Path()), "T\n0.jpg");
}

// Names with tabs, newlines and percent signs go through the journal whole.
TEST(RenameJournal, NamesOfAnyBytesSurviveAKill)
{
    TempFolder folder;
    const std::vector<std::string> names{"tab\there.jpg", "new\nline.jpg", "100%.jpg"};
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        WriteText(folder.File(name), "picture " + name);
        paths.push_back(folder.File(name));
    }
    RunKilledAt(MakeRenamePlan(folder.Path().string(), paths, "T"), 2);
    EXPECT_EQ(RecoverFolder(folder.Path().string()).rolledBack, 2);
    for (const std::string& name : names)
        EXPECT_EQ(ReadAll(folder.File(name)), "picture " + name);
}

// A save temporary carries its process's id: one of a process that is gone
// is removed, one of a running process or without an id is kept.
TEST(RenameJournal, SaveTemporariesOfProcessesThatAreGoneAreRemoved)
{
    TempFolder folder;
    {
        TempFileBeside mine(folder.File("a.jpg"));
        ASSERT_NE(mine.Stream(), nullptr);
        EXPECT_NE(mine.Path().find(".a.jpg.quenvale-save-" + std::to_string(long(::getpid()))
                                   + "-"),
                  std::string::npos);
        EXPECT_FALSE(IsStaleSaveTemporary(std::filesystem::path(mine.Path()).filename()));
    }
    const std::string gone =
        ".a.jpg.quenvale-save-" + std::to_string(GonePid()) + "-1a2b3c4d0001.tmp";
    const std::string running =
        ".b.jpg.quenvale-save-" + std::to_string(long(::getpid())) + "-1a2b3c4d0002.tmp";
    const std::string older = ".c.jpg.quenvale-save-1a2b3c4d0003.tmp";
    for (const std::string& name : {gone, running, older, std::string("a.jpg")})
        WriteText(folder.File(name), "x");
    const FolderRecovery recovery = RecoverFolder(folder.Path().string());
    EXPECT_EQ(recovery.removedTemporaries, 1);
    EXPECT_EQ(RecoveryText(recovery),
              "1 unfinished save was removed: the program saving it had stopped.");
    EXPECT_EQ(Listing(folder.Path()), running + " " + older + " a.jpg");
}

}  // namespace
}  // namespace quenvale

namespace quenvale {
namespace {

// On a camera card's file system, which ignores letter case, the new name
// of a change of case only finds the picture itself: that is no other file.
// Needs a vfat image mounted through a loop device (root, dosfstools and the
// kernel's vfat); skipped where that cannot be had.
TEST(RenamePlanCase, AChangeOfCaseOnlyIsAllowedWhereCaseIsIgnored)
{
    TempFolder folder;
    const std::string image = folder.File("card.img");
    const std::string card = folder.File("card");
    std::filesystem::create_directory(card);
    const std::string make = "truncate -s 8M '" + image + "' && mkfs.fat '" + image
                             + "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + card
                             + "' 2>/dev/null";
    if (::geteuid() != 0 || std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no vfat file system can be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount() { std::system(("umount '" + path + "'").c_str()); }
    } unmount{card};

    WriteText(card + "/t00000.jpg", "picture");
    WriteText(card + "/other.jpg", "another");
    const auto plan = MakeRenamePlan(card, {card + "/t00000.jpg"}, "T");
    EXPECT_EQ(CheckRenamePlan(plan), "");
    EXPECT_EQ(ExecuteRenamePlan(plan).error, "");
    EXPECT_EQ(Listing(card), "T00000.jpg other.jpg");
    // A name that only matches another file, ignoring case, is taken.
    const auto taken = MakeRenamePlan(card, {card + "/T00000.jpg"}, "OTHER");
    WriteText(card + "/other00000.jpg", "a third");
    EXPECT_EQ(CheckRenamePlan(taken),
              card + "/OTHER00000.jpg exists already; nothing was renamed.");
}

}  // namespace
}  // namespace quenvale
