#pragma once
// The template of the import dialog and its control numbers.
#include "gui/platform/dialog_template.h"

namespace quenvale {

namespace import_dialog {
inline constexpr int kDialogId = 140;
inline constexpr int kClose = 2;
inline constexpr int kSource = 1101;
inline constexpr int kBrowseSource = 1102;
inline constexpr int kDestination = 1103;
inline constexpr int kBrowseDestination = 1104;
inline constexpr int kClean = 1105;
inline constexpr int kStart = 1106;
inline constexpr int kProgress = 1107;  // a Custom control: the progress bar
inline constexpr int kStatus = 1108;
inline constexpr int kTimeLeft = 1109;
inline constexpr int kLog = 1110;
inline constexpr int kSummary = 1111;
inline constexpr int kShowInBrowser = 1112;
}  // namespace import_dialog

// The source list gets its items from the dialog.
const DialogTemplate& ImportDialogTemplate();

}  // namespace quenvale
