#pragma once
// The workbench's dialog template and its control numbers. Other dialogs keep
// their templates in res/ files and headers of their own.
#include "gui/platform/dialog_template.h"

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
// The inspection controls the workbench adds in the free corner of its
// template, right of "Recover", and the view status inside the status line.
inline constexpr int kShowChanges = 1050;
inline constexpr int kPreviousChange = 1051;
inline constexpr int kNextChange = 1052;
inline constexpr int kShowDifference = 1053;
inline constexpr int kViewStatus = 1054;
inline constexpr int kShowDefects = 1055;  // below "Show changes"
inline constexpr int kKeepEncoding = 1048;  // below Save picture
}  // namespace clean_dialog

// The panes are Custom controls of class "CPhotoView", the bar one of class
// "CProgressStatic"; the combo box gets its items from the dialog.
const DialogTemplate& CleanDialogTemplate();
// The inspection controls, in dialog units of the same dialog (the view
// status is placed by the workbench inside the status line).
const std::vector<DialogControl>& CleanInspectionControls();

}  // namespace quenvale
