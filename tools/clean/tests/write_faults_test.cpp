// Writes that fail part way, are killed part way, or lose their name to
// another file between the check and the move: whatever happens, the file at
// the target is the old one or the complete new picture, nothing else in the
// folder changes, no temporary stays (a killed save may leave only its own
// hidden one), and the user reads why.
#include "core/base/file_moves.h"
#include "core/batch/rename_plan.h"
#include "core/batch/series_run.h"
#include "core/clean/catalogue.h"
#include "core/clean/pixel_cleaner.h"
#include "core/testing/write_fault_tools.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

namespace ft = quenvale::fault_testing;

const std::string kWriteError = ft::kWriteFailedText;
const std::string kClean = QUENVALE_CLEAN;

std::string Photo(const char* name) { return std::string(QUENVALE_PHOTOS) + "/" + name; }

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The picture as the series run and quenvale-clean write it with the default settings.
std::string CleanedBytes(const std::string& photo)
{
    CPixelCleaner cleaner;
    EXPECT_TRUE(cleaner.LoadPhoto(photo, CPixelCleaner::SLOT_ORIGINAL));
    EXPECT_TRUE(cleaner.LoadPhoto(photo, CPixelCleaner::SLOT_WORKING));
    quenvale::RunOperation(cleaner, quenvale::kDefaultOperation,
                           quenvale::ArgumentsFromSliders(quenvale::kDefaultOperation,
                                                          quenvale::kDefaultSensibility,
                                                          quenvale::kDefaultQuality));
    ft::TempFolder folder;
    const quenvale::Outcome saved =
        cleaner.SavePhoto(folder.File("cleaned.jpg"), quenvale::kSaveQuality);
    EXPECT_TRUE(saved) << saved.Text();
    return ft::ReadFile(folder.File("cleaned.jpg"));
}

// ---------------------------------------------------------------------------
// A write that fails part way: a file-size limit below the picture's size,
// or a file system with little room left.

enum class Fault { FileSizeLimit, NearlyFullDisk };
enum class Command { CoreSaveOverPicture, CoreSaveToNewName, CleanSingle, CleanSeries };

// Room for the small picture (ColorfulCups, 200 x 125, written with its metadata) but
// not for the large one made here (720 x 1440, above a megabyte written).
constexpr std::uint64_t kRoom = 176 * 1024;

class FailedWrite : public ::testing::TestWithParam<std::tuple<Fault, Command>> {};

TEST_P(FailedWrite, KeepsWhatWasThereLeavesNoTemporaryAndTellsWhy)
{
    const auto [fault, command] = GetParam();
    ft::FaultFolder faultFolder(fault == Fault::NearlyFullDisk);
    if (!faultFolder.Ready())
        GTEST_SKIP() << faultFolder.Why();
    const std::string& folder = faultFolder.Path();
    auto file = [&folder](const std::string& name) { return folder + "/" + name; };

    ft::CopyFile(ft::MadePhoto(720, 1440), file("big.jpg"));
    ft::CopyFile(Photo("ColorfulCups.jpg"), file("small.jpg"));
    ft::WriteFile(file("notes.txt"), "not part of any save");
    const bool series = command == Command::CleanSeries;
    const std::string target = series ? "T00000.jpg" : "out.jpg";
    if (command == Command::CoreSaveOverPicture || command == Command::CleanSingle)
        ft::CopyFile(Photo("GreenMeadow.jpg"), file(target));

    // The core rows save what the workbench holds: the picture is loaded before the fault.
    CPixelCleaner cleaner;
    if (!series && command != Command::CleanSingle) {
        ASSERT_TRUE(cleaner.LoadPhoto(file("big.jpg"), CPixelCleaner::SLOT_ORIGINAL));
        ASSERT_TRUE(cleaner.LoadPhoto(file("big.jpg"), CPixelCleaner::SLOT_WORKING));
        ASSERT_FALSE(cleaner.m_pWorking->IsEmpty());
    }

    std::uint64_t limit = 0;
    if (fault == Fault::NearlyFullDisk) {
        std::string why;
        ASSERT_TRUE(faultFolder.FillLeaving(kRoom, &why)) << why;
    } else {
        limit = kRoom;
    }
    const ft::Snapshot before = ft::TakeSnapshot(folder);

    ft::ChildOutcome run;
    switch (command) {
    case Command::CoreSaveOverPicture:
    case Command::CoreSaveToNewName:
        run = ft::RunInChild(
            [&] {
                const quenvale::Outcome saved =
                    cleaner.SavePhoto(file(target), quenvale::kSaveQuality);
                return saved ? std::string("<saved>") : saved.Text();
            },
            limit);
        ASSERT_TRUE(run.exited && run.code == 0) << run.Describe();
        EXPECT_EQ(run.out, kWriteError);
        break;
    case Command::CleanSingle:
        run = ft::RunProgram({kClean, file("big.jpg"), file(target)}, limit);
        EXPECT_TRUE(run.exited && run.code == 1) << run.Describe();
        EXPECT_EQ(run.err, "quenvale-clean: " + kWriteError + "\n");
        EXPECT_TRUE(StartsWith(run.out, "big.jpg W:720 H:1440 Found hot ")) << run.out;
        break;
    case Command::CleanSeries: {
        run = ft::RunProgram({kClean, "-d", folder, "-t", "T", file("big.jpg"), file("small.jpg")},
                             limit);
        EXPECT_TRUE(run.exited && run.code == 1) << run.Describe();
        const auto lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_EQ(lines[0], "(1 of 2) big.jpg -> T00000.jpg failed: " + kWriteError);
        // The run goes on. Under the limit the small picture always fits; on
        // the nearly full disk it races the large one for the room, in parallel.
        const bool smallWritten =
            StartsWith(lines[1], "(2 of 2) small.jpg -> T00001.jpg: Found hot ");
        if (!smallWritten) {
            EXPECT_EQ(lines[1], "(2 of 2) small.jpg -> T00001.jpg failed: " + kWriteError);
        }
        if (fault == Fault::FileSizeLimit) {
            EXPECT_TRUE(smallWritten) << lines[1];
        }
        EXPECT_EQ(lines[2], smallWritten ? "Series finished: 1 written, 1 failed."
                                         : "Series finished: 0 written, 2 failed.");
        if (smallWritten) {
            EXPECT_TRUE(ft::ReadFile(file("T00001.jpg")) == CleanedBytes(Photo("ColorfulCups.jpg")))
                << "T00001.jpg is not the complete cleaned picture";
        } else {
            EXPECT_FALSE(ft::TakeSnapshot(folder).count("T00001.jpg"));
        }
        break;
    }
    }

    // The old picture (or no file) at the target, nothing else touched, no temporary.
    const ft::Snapshot after = ft::TakeSnapshot(folder);
    EXPECT_EQ(ft::SnapshotChanges(before, after,
                                  [series](const std::string& name) {
                                      return series && name == "T00001.jpg";
                                  }),
              "");
    EXPECT_TRUE(ft::Temporaries(folder).empty());
    if (fault == Fault::NearlyFullDisk) {
        // Nothing deleted is still held open: the room is back (but for the small picture).
        const std::uint64_t written = after.count("T00001.jpg") ? after.at("T00001.jpg").size() : 0;
        EXPECT_GE(faultFolder.FreeBytes() + written + 8192, kRoom);
    }
}

const char* const kFaultNames[] = {"FileSizeLimit", "NearlyFullDisk"};
const char* const kCommandNames[] = {"CoreSaveOverPicture", "CoreSaveToNewName", "CleanSingle",
                                     "CleanSeries"};
void PrintTo(Fault fault, std::ostream* out) { *out << kFaultNames[int(fault)]; }
void PrintTo(Command command, std::ostream* out) { *out << kCommandNames[int(command)]; }

std::string FailedWriteName(const ::testing::TestParamInfo<std::tuple<Fault, Command>>& info)
{
    return std::string(kFaultNames[int(std::get<0>(info.param))]) + "_" +
           kCommandNames[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    WriteFaults, FailedWrite,
    ::testing::Combine(::testing::Values(Fault::FileSizeLimit, Fault::NearlyFullDisk),
                       ::testing::Values(Command::CoreSaveOverPicture, Command::CoreSaveToNewName,
                                         Command::CleanSingle, Command::CleanSeries)),
    FailedWriteName);

// ---------------------------------------------------------------------------
// SIGKILL while a 15-megapixel photo is saved, at moments picked by watching
// the temporary grow.

enum class Saver { CoreSave, CleanSingle, CleanSeries };
enum class Moment {
    JustStarted,
    TemporaryAppears,
    AThirdWritten,
    TwoThirdsWritten,
    AllBytesWritten,  // syncing, or moving the temporary into place
    Completed,
};

const char* MomentName(Moment moment)
{
    static const char* const names[] = {"just started",       "temporary appears",
                                        "a third written",    "two thirds written",
                                        "all bytes written", "completed"};
    return names[int(moment)];
}

class KilledSave : public ::testing::TestWithParam<Saver> {};

TEST_P(KilledSave, LeavesTheOldOrTheCompleteNewPictureAndOnlyItsHiddenTemporary)
{
    const Saver saver = GetParam();
    const std::string flow = ft::MadePhoto(5120, 2880);
    const std::string target = saver == Saver::CleanSeries ? "T00000.jpg" : "out.jpg";
    const bool replacing = saver != Saver::CleanSeries;

    // The workbench's save runs in the child; the picture is loaded here once.
    // Like the workbench, a child that is to be killed goes on after its save.
    CPixelCleaner cleaner;
    if (saver == Saver::CoreSave) {
        ASSERT_TRUE(cleaner.LoadPhoto(flow, CPixelCleaner::SLOT_WORKING));
        ASSERT_FALSE(cleaner.m_pWorking->IsEmpty());
    }
    auto start = [&](const std::string& folder, bool goOn) {
        const std::string out = folder + "/" + target;
        switch (saver) {
        case Saver::CoreSave:
            return ft::RunningChild::Fork([&cleaner, out, goOn] {
                (void)cleaner.SavePhoto(out, quenvale::kSaveQuality);
                while (goOn)
                    ::pause();
            });
        case Saver::CleanSingle:
            return ft::RunningChild::Exec({kClean, folder + "/flow.jpg", out});
        case Saver::CleanSeries:
            break;
        }
        return ft::RunningChild::Exec({kClean, "-d", folder, "-t", "T", folder + "/flow.jpg"});
    };

    // The complete new picture, from an undisturbed run of the same save.
    std::string complete;
    {
        ft::TempFolder reference;
        ft::CopyFile(flow, reference.File("flow.jpg"));
        auto child = start(reference.Path(), false);
        const ft::ChildOutcome outcome = child.Wait();
        ASSERT_TRUE(outcome.exited && outcome.code == 0) << outcome.Describe();
        EXPECT_EQ(ft::DecodedSize(reference.File(target)), (ft::PictureSize{5120, 2880}));
        complete = ft::ReadFile(reference.File(target));
        ASSERT_GT(complete.size(), 1000000u);
    }
    const std::string old = ft::ReadFile(Photo("GreenMeadow.jpg"));

    for (Moment moment : {Moment::JustStarted, Moment::TemporaryAppears, Moment::AThirdWritten,
                          Moment::TwoThirdsWritten, Moment::AllBytesWritten, Moment::Completed}) {
        SCOPED_TRACE(MomentName(moment));
        // A busy machine may let the save run past a moment unseen: then it is tried again.
        bool killed = false;
        for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
            ft::TempFolder folder;
            const std::string out = folder.File(target);
            if (saver != Saver::CoreSave)
                ft::CopyFile(flow, folder.File("flow.jpg"));
            ft::WriteFile(folder.File("notes.txt"), "not part of any save");
            if (replacing)
                ft::WriteFile(out, old);
            struct stat oldInfo {};
            ::stat(out.c_str(), &oldInfo);
            const ft::Snapshot before = ft::TakeSnapshot(folder.Path());

            auto child = start(folder.Path(), true);
            ASSERT_TRUE(child.Started());
            const long long size = static_cast<long long>(complete.size());
            const auto result = child.KillWhen([&]() -> bool {
                switch (moment) {
                case Moment::JustStarted:
                    return true;
                case Moment::TemporaryAppears:
                    return ft::SaveTemporarySize(folder.Path(), target) >= 0;
                case Moment::AThirdWritten:
                    return ft::SaveTemporarySize(folder.Path(), target) >= size / 3;
                case Moment::TwoThirdsWritten:
                    return ft::SaveTemporarySize(folder.Path(), target) >= 2 * size / 3;
                case Moment::AllBytesWritten:
                    return ft::SaveTemporarySize(folder.Path(), target) >= size;
                case Moment::Completed:
                    break;
                }
                struct stat now {};
                return ::stat(out.c_str(), &now) == 0 && now.st_ino != oldInfo.st_ino;
            });
            ASSERT_NE(result, ft::RunningChild::KillResult::TimedOut)
                << "the moment never came, though the save did not end";
            killed = result == ft::RunningChild::KillResult::Killed;
            if (!killed && moment != Moment::Completed)
                continue;

            const ft::Snapshot after = ft::TakeSnapshot(folder.Path());
            EXPECT_EQ(ft::SnapshotChanges(before, after,
                                          [&target](const std::string& name) {
                                              return name == target ||
                                                     ft::IsSaveTemporaryOf(name, target);
                                          }),
                      "");
            const auto now = after.find(target);
            if (now == after.end()) {
                EXPECT_FALSE(replacing) << "the old picture is gone";
            } else {
                EXPECT_TRUE((replacing && now->second == old) || now->second == complete)
                    << "the target holds " << now->second.size() << " bytes: neither the old "
                    << old.size() << " nor the complete new " << complete.size();
            }
            for (const std::string& name : ft::Temporaries(folder.Path()))
                EXPECT_TRUE(ft::IsSaveTemporaryOf(name, target)) << name;
            if (moment == Moment::Completed) {
                EXPECT_TRUE(now != after.end() && now->second == complete) << "not the new picture";
                EXPECT_TRUE(ft::Temporaries(folder.Path()).empty());
                killed = true;  // ended by itself or killed, the result must be the same
            }
        }
        EXPECT_TRUE(killed) << "the save always ended before the moment came";
    }
}

const char* const kSaverNames[] = {"CoreSave", "CleanSingle", "CleanSeries"};
void PrintTo(Saver saver, std::ostream* out) { *out << kSaverNames[int(saver)]; }
std::string SaverName(const ::testing::TestParamInfo<Saver>& info)
{
    return kSaverNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(WriteFaults, KilledSave,
                         ::testing::Values(Saver::CoreSave, Saver::CleanSingle,
                                           Saver::CleanSeries),
                         SaverName);

// ---------------------------------------------------------------------------
// A name taken by another file after the check and before the move.

// The series dialog and quenvale-clean -d both run RunSeries; neither offers
// a moment between its check and its write to a test, so the run itself is
// driven here: the progress report comes while the picture is being cleaned.
TEST(WriteFaults, ASeriesPictureNeverTakesANameThatAppearedAfterTheCheck)
{
    ft::TempFolder folder;
    ft::CopyFile(Photo("ColorfulCups.jpg"), folder.File("a.jpg"));
    ft::CopyFile(Photo("StormCmyk.jpg"), folder.File("b.jpg"));
    const std::vector<quenvale::SeriesPicture> pictures{{folder.File("a.jpg"), "a.jpg"},
                                                        {folder.File("b.jpg"), "b.jpg"}};
    quenvale::SeriesSettings settings;
    settings.directory = folder.Path().string();
    settings.nameTemplate = "T";
    settings.threads = 1;

    const std::string theirs = folder.File("T00000.jpg");
    bool created = false;
    float createdAt = -1.0f;
    std::vector<std::string> log;
    quenvale::SeriesCallbacks callbacks;
    callbacks.progress = [&](float fraction) {
        if (!created) {
            created = true;
            createdAt = fraction;
            ft::WriteFile(theirs, "another program's file");
        }
    };
    callbacks.pictureDone = [&](const quenvale::SeriesPictureResult& result) {
        log.push_back(quenvale::SeriesLogLine(result, 2));
    };
    const ft::Snapshot before = ft::TakeSnapshot(folder.Path());
    const quenvale::SeriesSummary summary = quenvale::RunSeries(pictures, settings, callbacks);

    // It came while the first picture was being cleaned: after its check, before its write.
    ASSERT_TRUE(created);
    EXPECT_GT(createdAt, 0.0f);
    EXPECT_LT(createdAt, 0.5f);
    EXPECT_EQ(summary.written, 1);
    EXPECT_EQ(summary.failed, 1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "(1 of 2) a.jpg -> T00000.jpg failed: T00000.jpg exists already; it was "
                      "not replaced.");
    EXPECT_TRUE(StartsWith(log[1], "(2 of 2) b.jpg -> T00001.jpg: Found hot ")) << log[1];
    EXPECT_EQ(ft::ReadFile(theirs), "another program's file");
    EXPECT_EQ(ft::DecodedSize(folder.File("T00001.jpg")), (ft::PictureSize{120, 80}));
    EXPECT_EQ(ft::SnapshotChanges(before, ft::TakeSnapshot(folder.Path()),
                                  [](const std::string& name) {
                                      return name == "T00000.jpg" || name == "T00001.jpg";
                                  }),
              "");
    EXPECT_TRUE(ft::Temporaries(folder.Path()).empty());
}

// The rename dialog's command calls ExecuteRenamePlan with the real move and
// no moment between; the plan is driven here with a move that lets another
// file take a name just before the real move to it.
TEST(WriteFaults, ARenamedPictureKeepsItsOwnNameWhenItsNewNameIsTakenMeanwhile)
{
    struct Case {
        const char* what;
        bool ownNameTakenToo;  // the picture's old name is taken as well before it moves back
    };
    for (const Case& c : {Case{"new name taken", false}, Case{"both names taken", true}}) {
        SCOPED_TRACE(c.what);
        ft::TempFolder folder;
        std::vector<std::string> paths;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            ft::WriteFile(folder.File(name), std::string("picture ") + name);
            paths.push_back(folder.File(name));
        }
        const auto plan = quenvale::MakeRenamePlan(folder.Path(), paths, "T");
        ASSERT_EQ(quenvale::CheckRenamePlan(plan).Text(), "");

        const std::string newName = folder.File("T00001.jpg");
        const std::string ownName = folder.File("b.jpg");
        std::string leftAs;
        auto move = [&](const std::string& from, const std::string& to) {
            if (to == newName)
                ft::WriteFile(newName, "appeared at the new name");
            if (to == ownName && c.ownNameTakenToo) {
                ft::WriteFile(ownName, "appeared at the old name");
                leftAs = from;
            }
            return quenvale::MoveNoReplace(from, to);
        };
        const quenvale::RenameResult renamed = quenvale::ExecuteRenamePlan(plan, move);

        EXPECT_TRUE(renamed.changed);
        EXPECT_EQ(renamed.outcome.Kind(), quenvale::OutcomeKind::Exists);
        EXPECT_EQ(ft::ReadFile(folder.File("T00000.jpg")), "picture a.jpg");
        EXPECT_EQ(ft::ReadFile(folder.File("T00002.jpg")), "picture c.jpg");
        EXPECT_EQ(ft::ReadFile(newName), "appeared at the new name");
        if (!c.ownNameTakenToo) {
            EXPECT_EQ(renamed.outcome.Text(), newName + " exists already; it was not replaced.");
            EXPECT_EQ(ft::ReadFile(ownName), "picture b.jpg");
            EXPECT_TRUE(ft::Temporaries(folder.Path()).empty());
            EXPECT_EQ(ft::TakeSnapshot(folder.Path()).size(), 4u);
        } else {
            // Nowhere to go back to: it stays under its hidden temporary name,
            // which the text gives.
            EXPECT_EQ(ft::ReadFile(ownName), "appeared at the old name");
            ASSERT_FALSE(leftAs.empty());
            EXPECT_EQ(renamed.outcome.Text(), newName + " exists already; it was not replaced.\n" +
                                                  ownName + " was left as " + leftAs + ".");
            EXPECT_EQ(ft::ReadFile(leftAs), "picture b.jpg");
            // The journal stays with it, for a later start to try its names again.
            EXPECT_EQ(ft::Temporaries(folder.Path()),
                      (std::vector<std::string>{leftAs.substr(folder.Path().string().size() + 1),
                                                ".quenvale-rename-journal"}));
        }
    }
}

}  // namespace
