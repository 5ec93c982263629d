/*
 * Hands the selected pictures of the catalogue to the series dialog and runs it. An empty
 * catalogue and an empty selection each get their own message and return false before the dialog
 * is shown.
 */
#include "series/series_command.h"

#include "browser/picture_catalogue.h"
#include "platform/message_box.h"
#include "series/series_dlg.h"

namespace quenvale {

bool CleanSeriesPictures(QWidget* parent, const QString& folder,
                         const CPictureCatalogue& catalogue)
{
    CSeriesDlg dialog(parent);
    if (catalogue.m_names.isEmpty()) {
        ShowMessageBox(QStringLiteral("No picture was displayed."));
        return false;
    }
    bool anySelected = false;
    for (const auto& item : catalogue.m_items)
        anySelected = anySelected || item->m_bSelected;
    if (!anySelected) {
        ShowMessageBox(QStringLiteral("No picture was selected."));
        return false;
    }
    for (const auto& item : catalogue.m_items) {
        if (!item->m_bSelected)
            continue;
        // Names and paths are appended together, so the same index in both lists means the same
        // picture.
        dialog.m_names.append(item->m_strName);
        dialog.m_paths.append(item->m_strPath);
    }
    dialog.m_strDirectory = folder;
    // The result of exec is not used; WroteInto alone decides what is returned.
    dialog.exec();
    // The browser lists the folder again only when the run put new pictures into it.
    return dialog.WroteInto(folder);
}

}  // namespace quenvale
