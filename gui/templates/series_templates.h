#pragma once
// The templates of the series cleaning dialog (131) and the rename dialog (137)
// and their control numbers.
#include "gui/platform/dialog_template.h"

namespace quenvale {

// Dialog 131: series cleaning.
namespace series_dialog {
inline constexpr int kDialogId = 131;
inline constexpr int kOk = 1;
inline constexpr int kOperation = 1014;
inline constexpr int kFiles = 1015;
inline constexpr int kChangeDirectory = 1017;
inline constexpr int kTemplate = 1018;
inline constexpr int kContinueNumbering = 1049;
inline constexpr int kDirectory = 1019;
inline constexpr int kStart = 1020;
inline constexpr int kLog = 1024;
inline constexpr int kSensibilitySlider = 1028;
inline constexpr int kSensibilityText = 1029;
inline constexpr int kProgress = 1045;
inline constexpr int kQualitySlider = 1046;
inline constexpr int kQualityText = 1047;
inline constexpr int kKeepEncoding = 1048;  // a Custom control: a check box
}  // namespace series_dialog

// Dialog 137: series renaming.
namespace rename_dialog {
inline constexpr int kDialogId = 137;
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kTemplate = 1043;
inline constexpr int kNames = 1044;
}  // namespace rename_dialog

// The bar is a Custom control of class "CProgressStatic"; the combo box and the
// list get their items from the dialog.
const DialogTemplate& SeriesDialogTemplate();
const DialogTemplate& RenameDialogTemplate();

}  // namespace quenvale
