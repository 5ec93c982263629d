#include "browser/open_workbench.h"

#include "browser/picture_item.h"
#include "workbench/clean_dlg.h"

namespace quenvale {

void OpenWorkbench(const CPictureItem& item)
{
    CCleanDlg dialog;
    dialog.m_strPath = item.m_strPath;
    dialog.m_strName = item.m_strName;
    dialog.m_viewOriginal.m_nPictureWidth = item.m_nWidth;
    dialog.m_viewCleaned.m_nPictureWidth = item.m_nWidth;
    dialog.m_viewOriginal.m_nPictureHeight = item.m_nHeight;
    dialog.m_viewCleaned.m_nPictureHeight = item.m_nHeight;
    dialog.exec();
}

}  // namespace quenvale
