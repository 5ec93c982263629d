/*
 * Shows the import dialog modally and destroys it before openFolder runs; an empty folder or an
 * empty function opens nothing.
 */
#include "gui/commands/import_command.h"

#include "gui/commands/import_dlg.h"

namespace quenvale {

void ImportPhotos(QWidget* parent, const std::function<void(const QString& folder)>& openFolder)
{
    QString folder;
    {
        CImportDlg dialog(parent);
        dialog.exec();
        folder = dialog.FolderToShow();
    }
    if (!folder.isEmpty() && openFolder)
        openFolder(folder);
}

}  // namespace quenvale
