/*
 * Shows one picture in the modal cleaning dialog and returns once that dialog closes.
 */
#include "browser/open_workbench.h"

#include "browser/picture_item.h"
#include "browser/thumbnail_loading.h"
#include "platform/local_path.h"
#include "workbench/clean_dlg.h"

namespace quenvale {

void OpenWorkbench(const CPictureItem& item)
{
    int width = item.m_nWidth;
    int height = item.m_nHeight;
    // Opened before its thumbnail arrived: the frame header gives the size.
    if (!item.m_bLoaded && !ReadJpegFileSize(LocalPath(item.m_strPath), width, height))
        width = height = 0;
    CCleanDlg dialog;
    // Path, name and sizes go in before exec(), which blocks. A size that could not be read is
    // passed as 0 x 0, and the dialog opens all the same.
    dialog.m_strPath = item.m_strPath;
    dialog.m_strName = item.m_strName;
    dialog.m_viewOriginal.m_nPictureWidth = width;
    dialog.m_viewCleaned.m_nPictureWidth = width;
    dialog.m_viewOriginal.m_nPictureHeight = height;
    dialog.m_viewCleaned.m_nPictureHeight = height;
    dialog.exec();
}

}  // namespace quenvale
