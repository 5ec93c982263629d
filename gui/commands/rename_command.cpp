#include "gui/commands/rename_command.h"

#include "core/batch/rename_journal.h"
#include "core/batch/rename_plan.h"
#include "gui/commands/rename_dlg.h"
#include "gui/commands/selected_pictures.h"
#include "gui/platform/background_job.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"
#include "gui/platform/wait_cursor.h"

#include <QDialog>
#include <QSet>
#include <QStringList>

#include <functional>

namespace quenvale {
namespace {

// A rename step on a thread of its own while the window goes on painting;
// the person's input waits, so nothing else starts meanwhile.
template <typename Result>
Result OffTheGuiThread(const std::function<Result()>& work)
{
    WaitCursor wait;
    Result result{};
    RunWhileWindowPaints([&] { result = work(); });
    return result;
}

}  // namespace

void RecoverInterruptedWork(const QString& folder)
{
    const std::string local = LocalPath(folder);
    const FoundJournal found = InspectRenameJournal(local);
    const std::string shown = DisplayName(local).toStdString();
    FolderRecovery recovery;
    // A journal the person has been told about, or chose to leave, is not
    // brought up again each time the folder opens in this session.
    static QSet<QString> toldAbout;
    if (found.finding == JournalFinding::Refused) {
        if (!toldAbout.contains(folder)) {
            toldAbout.insert(folder);
            ShowMessageBox(QString::fromStdString(RefusedJournalText(shown, found)));
        }
    } else if (found.finding == JournalFinding::Interrupted && found.pending.empty()) {
        // Every picture has a real name: only the program's own record is left.
        recovery = ResumeInterruptedRename(local, found, RecoveryChoice::Finish);
    } else if (found.finding == JournalFinding::Interrupted && !toldAbout.contains(folder)) {
        const QStringList buttons{QStringLiteral("Finish"), QStringLiteral("Undo"),
                                  QStringLiteral("Leave it")};
        const int answer =
            AskChoice(QString::fromStdString(InterruptedRenameQuestion(shown, found)), buttons, 2);
        if (answer == 0)
            recovery = ResumeInterruptedRename(local, found, RecoveryChoice::Finish);
        else if (answer == 1)
            recovery = ResumeInterruptedRename(local, found, RecoveryChoice::Undo);
        else
            toldAbout.insert(folder);
    }
    recovery.removedTemporaries = RemoveStaleSaveTemporaries(local);
    const std::string text = RecoveryText(recovery);
    if (!text.empty())
        ShowMessageBox(DisplayName(text));
}

bool RenameSeriesPictures(QWidget* parent, const QString& folder,
                          const CPictureCatalogue& catalogue)
{
    CRenameDlg dialog(parent);
    if (!CollectSelectedPictures(catalogue, dialog.m_names, dialog.m_paths))
        return false;
    if (dialog.exec() != QDialog::Accepted)
        return false;

    std::vector<std::string> paths;
    for (const QString& path : dialog.m_paths)
        paths.push_back(LocalPath(path));
    const std::vector<RenameEntry> plan = MakeRenamePlan(
        LocalPath(folder), paths, dialog.m_strTemplate.toStdString());

    // Every new name is checked before any file moves: a taken name renames
    // nothing. Thousands of pictures take a while on a slow card: the check
    // and the moves run beside the window, not in it.
    const Outcome checked = OffTheGuiThread<Outcome>([&plan] { return CheckRenamePlan(plan); });
    if (!checked) {
        ShowMessageBox(DisplayName(checked.Text()));
        return false;
    }
    const RenameResult renamed =
        OffTheGuiThread<RenameResult>([&plan] { return ExecuteRenamePlan(plan); });
    if (!renamed.outcome) {
        ShowMessageBox(DisplayName(renamed.outcome.Text()));
        // Show the names as they are now, whatever was done before the failure.
        return renamed.changed;
    }
    return true;
}

}  // namespace quenvale
