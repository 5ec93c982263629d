/*
 * Runs the browser window from opening to closing inside InitInstance, on the one application
 * object that TheApp creates at its first call.
 */
#include "browser/browser_app.h"

#include "browser/browser_dlg.h"
#include "platform/app_events.h"

bool CBrowserApp::InitInstance()
{
    CBrowserDlg dialog(m_nThumbSize);
    quenvale::SetMainWindow(&dialog);
    dialog.DoModal();
    // Cleared while dialog still exists, so no pointer to a destroyed window stays registered.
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
