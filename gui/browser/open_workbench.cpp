#include "gui/browser/open_workbench.h"

#include "gui/catalogue/picture_item.h"
#include "gui/workbench/clean_dlg.h"

namespace quenvale {

void OpenWorkbench(const CPictureItem& item)
{
    // The workbench reads the picture's size from the file itself.
    CCleanDlg dialog;
    dialog.m_strPath = item.m_strPath;
    dialog.m_strName = item.m_strName;
    dialog.exec();
}

}  // namespace quenvale
