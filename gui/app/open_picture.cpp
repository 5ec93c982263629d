#include "gui/app/open_picture.h"

#include "gui/platform/local_path.h"
#include "gui/workbench/clean_dlg.h"

#include <QFileInfo>

namespace quenvale {

int RunWorkbenchOn(const QString& path)
{
    CCleanDlg workbench;
    workbench.m_strPath = path;
    workbench.m_strName = DisplayName(QFileInfo(path).fileName());
    workbench.m_bCloseWhenUnreadable = true;
    // A file that is no picture is told about before any window opens.
    if (!workbench.ReadPicture())
        return 1;
    workbench.exec();
    return workbench.LoadFailed() ? 1 : 0;
}

}  // namespace quenvale
