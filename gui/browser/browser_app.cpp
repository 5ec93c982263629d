/*
 * Runs the browser dialog modally from the stack, clearing the main window pointer before the
 * dialog it refers to is destroyed.
 */
#include "gui/browser/browser_app.h"

#include "gui/browser/browser_dlg.h"
#include "gui/platform/app_events.h"

bool CBrowserApp::InitInstance()
{
    CBrowserDlg dialog(m_nThumbSize);
    quenvale::SetMainWindow(&dialog);
    dialog.DoModal();
    quenvale::SetMainWindow(nullptr);
    return false;
}

namespace quenvale {
CBrowserApp& TheApp()
{
    static CBrowserApp app;
    return app;
}
}  // namespace quenvale
