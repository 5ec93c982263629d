/*
 * Runs the modal settings dialog and, unless it is cancelled, has the page written.
 */
#include "gui/commands/export_command.h"

#include "gui/commands/export_html_dlg.h"
#include "gui/commands/thumbnail_page.h"

namespace quenvale {

void ExportHtmlPage(QWidget* parent, const QString& folder, const CPictureCatalogue& catalogue)
{
    CExportHtmlDlg dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The dialog's accept() has copied both edits into these members.
    WriteThumbnailPage(folder, {dialog.m_strFileName, dialog.m_strTitle, dialog.m_nPageColumns},
                       catalogue);
}

}  // namespace quenvale
