// A rename cut short by a kill is finished or rolled back when the folder is
// opened next; save temporaries of processes that are gone are removed.
#include "core/base/file_moves.h"
#include "core/batch/rename_journal.h"
#include "core/batch/rename_plan.h"
#include "core/testing/series_test_files.h"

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

// What the person's choice does to the folder's interrupted rename.
FolderRecovery Recover(const std::string& folder, RecoveryChoice choice)
{
    const FoundJournal found = InspectRenameJournal(folder);
    EXPECT_EQ(found.finding, JournalFinding::Interrupted) << found.reason;
    return ResumeInterruptedRename(folder, found, choice);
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
// journal has to tell every picture's place, whichever way the person goes.
TEST(RenameJournal, AKilledRenameIsFinishedOrUndoneAsChosen)
{
    // Moves 0..2 free the names, moves 3..5 give the new ones.
    for (const RecoveryChoice choice : {RecoveryChoice::Finish, RecoveryChoice::Undo}) {
        for (int killedAt = 0; killedAt <= 5; ++killedAt) {
            SCOPED_TRACE(killedAt);
            SCOPED_TRACE(choice == RecoveryChoice::Finish ? "finish" : "undo");
            TempFolder folder;
            std::vector<std::string> paths;
            for (const char* name : {"T00001.jpg", "T00002.jpg", "T00000.jpg"}) {
                WriteText(folder.File(name), std::string("picture ") + name);
                paths.push_back(folder.File(name));
            }
            const auto plan = MakeRenamePlan(folder.Path().string(), paths, "T");
            ASSERT_EQ(CheckRenamePlan(plan).Text(), "");
            RunKilledAt(plan, killedAt);
            EXPECT_NE(Listing(folder.Path()).find(kRenameJournalName), std::string::npos);

            const FoundJournal found = InspectRenameJournal(folder.Path().string());
            ASSERT_EQ(found.finding, JournalFinding::Interrupted) << found.reason;
            // Killed before its first move nothing is hidden, and nothing to decide.
            EXPECT_EQ(found.pending.empty(), killedAt == 0);
            const FolderRecovery recovery =
                ResumeInterruptedRename(folder.Path().string(), found, choice);
            EXPECT_EQ(Listing(folder.Path()), "T00000.jpg T00001.jpg T00002.jpg");
            EXPECT_EQ(recovery.stillTemporary, 0);
            // Killed before the first move, no picture moved and none moves.
            const bool renamed = killedAt > 0 && choice == RecoveryChoice::Finish;
            for (const auto& [now, was] : {std::pair{"T00000.jpg", "T00001.jpg"},
                                           std::pair{"T00001.jpg", "T00002.jpg"},
                                           std::pair{"T00002.jpg", "T00000.jpg"}})
                EXPECT_EQ(ReadAll(folder.File(now)), std::string("picture ") + (renamed ? was : now));
            if (choice == RecoveryChoice::Finish && killedAt == 1) {
                EXPECT_EQ(RecoveryText(recovery), "A renaming in this folder was interrupted. 3 "
                                                  "pictures took their new names.");
            }
            if (choice == RecoveryChoice::Undo && killedAt == 2) {
                EXPECT_EQ(RecoveryText(recovery), "A renaming in this folder was interrupted. 2 "
                                                  "pictures got their old names back.");
            }
            // The journal is gone: opening the folder again finds nothing.
            EXPECT_EQ(InspectRenameJournal(folder.Path().string()).finding, JournalFinding::None);
        }
    }
}

// A journal from elsewhere (a card, an archive, a share) that would hide
// pictures, move a text file or a folder, or give a picture another kind of
// name is never acted on, whatever is chosen; the reason is told.
TEST(RenameJournal, AForeignJournalMovesNothing)
{
    const std::string pid = std::to_string(GonePid());
    const std::string tmp = ".a.jpg.quenvale-rename-" + pid + "-0-0.tmp";
    const std::string header = "quenvale rename journal 1\npid " + pid + "\nstep 2\n";
    struct Case {
        const char* what;
        std::string lines;
    };
    const std::vector<Case> cases{
        {"hides a picture", "a.jpg\t.hidden.jpg\tT00000.jpg\n"},
        {"hidden new name", "a.jpg\t" + tmp + "\t.T00000.jpg\n"},
        {"to another kind of name", "b.jpg\t.b.jpg.quenvale-rename-" + pid + "-0-0.tmp\tb.jpg.old\n"},
        {"a text file", "notes.txt\t.notes.txt.quenvale-rename-" + pid + "-0-0.tmp\tT00000.jpg\n"},
        {"a folder", "Holiday.jpg\t.Holiday.jpg.quenvale-rename-" + pid + "-0-0.tmp\tT00000.jpg\n"},
        {"leaves the folder", "a.jpg\t" + tmp + "\t../T00000.jpg\n"},
        {"another process's temporary", "a.jpg\t.a.jpg.quenvale-rename-1-0-0.tmp\tT00000.jpg\n"},
        {"one picture twice", "a.jpg\t" + tmp + "\tT00000.jpg\na.jpg\t" + tmp + "\tT00001.jpg\n"},
        {"not a journal", "some words\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        for (const char* name : {"a.jpg", "b.jpg", "notes.txt"})
            WriteText(folder.File(name), name);
        WriteText(folder.File(tmp), "hidden a");
        std::filesystem::create_directory(folder.File("Holiday.jpg"));
        WriteText(folder.File(".Holiday.jpg.quenvale-rename-" + pid + "-0-0.tmp"), "x");
        WriteText(folder.File(kRenameJournalName), header + c.lines);
        const std::string before = Listing(folder.Path());
        const FoundJournal found = InspectRenameJournal(folder.Path().string());
        EXPECT_EQ(found.finding, JournalFinding::Refused);
        EXPECT_FALSE(found.reason.empty());
        EXPECT_TRUE(found.pending.empty());
        EXPECT_NE(RefusedJournalText("/f", found).find("A renaming journal in /f was left alone"),
                  std::string::npos);
        for (const RecoveryChoice choice : {RecoveryChoice::Finish, RecoveryChoice::Undo}) {
            const FolderRecovery recovery =
                ResumeInterruptedRename(folder.Path().string(), found, choice);
            EXPECT_EQ(RecoveryText(recovery), "");
        }
        EXPECT_EQ(Listing(folder.Path()), before);
    }
}

// A journal that is not a regular file, or far too large, is not even read.
TEST(RenameJournal, AJournalThatIsALinkOrHugeIsNotRead)
{
    TempFolder folder;
    WriteText(folder.File("a.jpg"), "a");
    ASSERT_EQ(::symlink("/dev/zero", folder.File(kRenameJournalName).c_str()), 0);
    FoundJournal found = InspectRenameJournal(folder.Path().string());
    EXPECT_EQ(found.finding, JournalFinding::Refused);
    EXPECT_EQ(found.reason, "it is not a regular file");
    std::filesystem::remove(folder.File(kRenameJournalName));

    ASSERT_EQ(::mkfifo(folder.File(kRenameJournalName).c_str(), 0600), 0);
    EXPECT_EQ(InspectRenameJournal(folder.Path().string()).reason, "it is not a regular file");
    std::filesystem::remove(folder.File(kRenameJournalName));

    // A sparse file just past the bound: refused by its size, nothing read.
    WriteText(folder.File(kRenameJournalName), "quenvale rename journal 1\n");
    std::filesystem::resize_file(folder.File(kRenameJournalName), kMaxJournalBytes + 1);
    found = InspectRenameJournal(folder.Path().string());
    EXPECT_EQ(found.finding, JournalFinding::Refused);
    EXPECT_EQ(found.reason, "it is far larger than any renaming needs");
    EXPECT_EQ(Listing(folder.Path()), ".quenvale-rename-journal a.jpg");
}

// The journal of a rename that is still running is left alone, and another
// rename in the folder never replaces it.
TEST(RenameJournal, ARunningRenameIsLeftAlone)
{
    TempFolder folder;
    const std::string tmp =
        ".a.jpg.quenvale-rename-" + std::to_string(long(::getpid())) + "-0-0.tmp";
    WriteText(folder.File(tmp), "picture a.jpg");
    RenameJournal running(folder.Path().string(), {{"a.jpg", tmp, "T00000.jpg"}});
    ASSERT_EQ(running.Begin(), 0);
    running.NamesFreed();
    EXPECT_EQ(InspectRenameJournal(folder.Path().string()).finding, JournalFinding::Running);
    EXPECT_EQ(Listing(folder.Path()), tmp + " .quenvale-rename-journal");
    WriteText(folder.File("b.jpg"), "picture b.jpg");
    const RenameResult second =
        ExecuteRenamePlan(MakeRenamePlan(folder.Path().string(), {folder.File("b.jpg")}, "U"));
    EXPECT_EQ(second.outcome.Kind(), OutcomeKind::Refused);
    EXPECT_NE(second.outcome.Text().find(" is not finished; nothing was renamed."),
              std::string::npos);
    EXPECT_FALSE(second.changed);
}

// What the person is asked names the folder and every picture that would move;
// a picture changed after the question is not moved on the old answer.
TEST(RenameJournal, TheQuestionNamesWhatMovesAndAChangedFolderIsNotActedOn)
{
    TempFolder folder;
    std::vector<std::string> paths;
    for (const char* name : {"x.jpg", "y.jpeg"}) {
        WriteText(folder.File(name), name);
        paths.push_back(folder.File(name));
    }
    RunKilledAt(MakeRenamePlan(folder.Path().string(), paths, "Trip"), 2);
    const FoundJournal found = InspectRenameJournal(folder.Path().string());
    ASSERT_EQ(found.finding, JournalFinding::Interrupted) << found.reason;
    const std::string question = InterruptedRenameQuestion("/photos/Trip", found);
    SCOPED_TRACE(question);
    EXPECT_EQ(question.rfind("An interrupted renaming was found in /photos/Trip: 2 pictures are "
                             "under a temporary name.\nFinish renames:",
                             0),
              0u);
    EXPECT_NE(question.find("\nx.jpg -> Trip00000.jpg (now .x.jpg.quenvale-rename-"),
              std::string::npos);
    EXPECT_NE(question.find("\ny.jpeg -> Trip00001.jpg (now .y.jpeg.quenvale-rename-"),
              std::string::npos);

    // Swapped for a link meanwhile: the answer is no longer about this folder.
    const std::string hidden = folder.File(found.pending[0].entry.temporaryName);
    std::filesystem::remove(hidden);
    ASSERT_EQ(::symlink("/etc/passwd", hidden.c_str()), 0);
    const std::string before = Listing(folder.Path());
    EXPECT_EQ(RecoveryText(ResumeInterruptedRename(folder.Path().string(), found,
                                                   RecoveryChoice::Finish)),
              "");
    EXPECT_EQ(Listing(folder.Path()), before);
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
    EXPECT_EQ(Recover(folder.Path().string(), RecoveryChoice::Undo).rolledBack, 2);
    for (const std::string& name : names)
        EXPECT_EQ(ReadAll(folder.File(name)), "picture " + name);
}

// A save temporary carries its process's id: one of a process that is gone
// is removed, one of a running process, without an id, or not a regular file
// is kept.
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
    const std::string folderNamed =
        ".d.jpg.quenvale-save-" + std::to_string(GonePid()) + "-1a2b3c4d0004.tmp";
    for (const std::string& name : {gone, running, older, std::string("a.jpg")})
        WriteText(folder.File(name), "x");
    std::filesystem::create_directory(folder.File(folderNamed));
    FolderRecovery recovery;
    recovery.removedTemporaries = RemoveStaleSaveTemporaries(folder.Path().string());
    EXPECT_EQ(recovery.removedTemporaries, 1);
    EXPECT_EQ(RecoveryText(recovery),
              "1 unfinished save was removed: the program saving it had stopped.");
    EXPECT_EQ(Listing(folder.Path()), running + " " + older + " " + folderNamed + " a.jpg");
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
    EXPECT_EQ(CheckRenamePlan(plan).Text(), "");
    EXPECT_EQ(ExecuteRenamePlan(plan).outcome.Text(), "");
    EXPECT_EQ(Listing(card), "T00000.jpg other.jpg");
    // A name that only matches another file, ignoring case, is taken.
    const auto taken = MakeRenamePlan(card, {card + "/T00000.jpg"}, "OTHER");
    WriteText(card + "/other00000.jpg", "a third");
    EXPECT_EQ(CheckRenamePlan(taken).Text(),
              card + "/OTHER00000.jpg exists already; nothing was renamed.");
}

}  // namespace
}  // namespace quenvale
