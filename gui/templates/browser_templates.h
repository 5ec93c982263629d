#pragma once
// The templates of the browser window (dialog 102) and of the About box
// (dialog 100), with their control numbers.
#include "gui/platform/dialog_template.h"

namespace quenvale {

inline constexpr int kAboutDialogId = 100;
inline constexpr int kBrowserDialogId = 102;

namespace browser_dialog {
inline constexpr int kTree = 1000;
inline constexpr int kPanel = 1004;
inline constexpr int kScrollBar = 1005;
inline constexpr int kStatus = 1006;
inline constexpr int kSelectAll = 1025;
inline constexpr int kUnselectAll = 1026;
inline constexpr int kHelp = 1027;
}  // namespace browser_dialog

// The About box: icon, version line, the maker's notice and OK.
const DialogTemplate& AboutDialogTemplate();

// The browser window's controls where they stand until the first layout. The
// window is sizeable, so its own code places them from these rectangles;
// the tree, panel and scroll bar are Custom controls of the named classes.
const DialogTemplate& BrowserDialogTemplate();

}  // namespace quenvale
