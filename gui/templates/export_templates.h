#pragma once
// The template of the "Export Html Page" dialog (dialog 136) and its control numbers.
#include "gui/platform/dialog_template.h"

namespace quenvale {

inline constexpr int kExportHtmlDialogId = 136;
inline constexpr int kExportFileNameEdit = 1032;
inline constexpr int kExportTitleEdit = 1033;
inline constexpr int kExportColumnSpin = 1034;
inline constexpr int kExportColumnText = 1035;

// The title is a several-line edit box with the Enter key making a new line;
// the column stepper a small vertical scroll bar. Both are Custom controls
// whose widgets the dialog makes.
inline constexpr const char* kMultiLineEditClass = "QPlainTextEdit";
inline constexpr const char* kVerticalScrollBarClass = "QScrollBar";

const DialogTemplate& ExportHtmlDialogTemplate();

}  // namespace quenvale
