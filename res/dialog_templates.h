#pragma once
// The workbench's dialog template and its control numbers. Other dialogs keep
// their templates in res/ files and headers of their own.
#include "platform/dialog_template.h"

namespace quenvale {

// Dialog 129: the cleaning workbench.
namespace clean_dialog {
inline constexpr int kDialogId = 129;
inline constexpr int kOk = 1;
inline constexpr int kStartClean = 1007;
inline constexpr int kOriginalView = 1008;
inline constexpr int kOperation = 1009;
inline constexpr int kStatus = 1010;
inline constexpr int kRecover = 1011;
inline constexpr int kCleanedView = 1012;
inline constexpr int kSensibilitySlider = 1021;
inline constexpr int kSensibilityText = 1022;
inline constexpr int kSavePicture = 1023;
inline constexpr int kProgress = 1045;
inline constexpr int kQualitySlider = 1046;
inline constexpr int kQualityText = 1047;
inline constexpr int kKeepEncoding = 1048;  // a Custom control: a check box
}  // namespace clean_dialog

// The panes are Custom controls of class "CPhotoView", the bar one of class
// "CProgressStatic"; the combo box gets its items from the dialog.
const DialogTemplate& CleanDialogTemplate();

}  // namespace quenvale
