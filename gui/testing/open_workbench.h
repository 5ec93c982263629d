#pragma once
// The workbench opened on a picture as the browser opens it, shown, and waited
// for until its picture has loaded; null when either did not happen.
#include "gui/workbench/clean_dlg.h"

#include <QFileInfo>
#include <QString>
#include <QTest>

#include <memory>

namespace quenvale_test {

inline std::unique_ptr<CCleanDlg> OpenLoadedWorkbench(const QString& path,
                                                      const QString& name = QString())
{
    auto dialog = std::make_unique<CCleanDlg>();
    dialog->m_strPath = path;
    dialog->m_strName = name.isEmpty() ? QFileInfo(path).fileName() : name;
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog.get())
        || !QTest::qWaitFor([&] { return !dialog->IsLoading(); }))
        return nullptr;
    return dialog;
}

}  // namespace quenvale_test
