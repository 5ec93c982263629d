#include "series/rename_command.h"

#include "platform/local_path.h"
#include "platform/message_box.h"
#include "series/rename_dlg.h"
#include "series/rename_plan.h"
#include "series/selected_pictures.h"

#include <QDialog>

namespace quenvale {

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

    // Every new name is checked before any file moves: a taken name renames nothing.
    const std::string taken = CheckRenamePlan(plan);
    if (!taken.empty()) {
        ShowMessageBox(DisplayName(taken));
        return false;
    }
    const RenameOutcome outcome = ExecuteRenamePlan(plan);
    if (!outcome.error.empty()) {
        ShowMessageBox(DisplayName(outcome.error));
        // Show the names as they are now, whatever was done before the failure.
        return outcome.changed;
    }
    return true;
}

}  // namespace quenvale
