#include "gui/commands/series_command.h"

#include "gui/commands/selected_pictures.h"
#include "gui/commands/series_dlg.h"

namespace quenvale {

bool CleanSeriesPictures(QWidget* parent, const QString& folder,
                         const CPictureCatalogue& catalogue)
{
    CSeriesDlg dialog(parent);
    if (!CollectSelectedPictures(catalogue, dialog.m_names, dialog.m_paths))
        return false;
    dialog.m_strDirectory = folder;
    dialog.exec();
    // The browser lists the folder again only when the run put new pictures into it.
    return dialog.WroteInto(folder);
}

}  // namespace quenvale
