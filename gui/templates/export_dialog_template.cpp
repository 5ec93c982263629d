/*
 * Describes the HTML export dialog as a constant table; the title box and the column stepper also
 * carry a widget class name, because they are Custom controls.
 */
#include "gui/templates/export_templates.h"

namespace quenvale {

const DialogTemplate& ExportHtmlDialogTemplate()
{
    using K = ControlKind;
    using S = ControlStyle;
    // Both edit boxes end at 71 + 181 = 252, as does the note at the top, 7 short of the width
    // 259. The title box ends at 43 + 67 = 110, which leaves 4 before the stepper at 114, so a
    // taller title box has to push the rows below it down.
    static const DialogTemplate dialog{
        kExportHtmlDialogId,
        "Export Html Page",
        259,
        153,
        {
            {1, K::DefPushButton, "OK", S::None, {80, 132, 50, 14}},
            {2, K::PushButton, "Cancel", S::None, {132, 132, 50, 14}},
            {kExportFileNameEdit, K::Edit, "", S::None, {71, 27, 181, 12}},
            {kNoControlId, K::StaticText, "Html file name", S::None, {7, 29, 59, 8}},
            {kExportTitleEdit, K::Custom, "", S::VScroll, {71, 43, 181, 67},
             kMultiLineEditClass},
            {kExportColumnSpin, K::Custom, "", S::None, {70, 114, 12, 13},
             kVerticalScrollBarClass},
            {kExportColumnText, K::StaticSunken, "", S::None, {86, 116, 62, 10}},
            {kNoControlId, K::StaticText, "Html page title", S::None, {7, 43, 60, 9}},
            {kNoControlId, K::StaticText, "Layout of page", S::None, {7, 116, 57, 11}},
            {kNoControlId, K::StaticText,
             "Note:The .htm file will be exported to the same directory where original "
             "photos were located.",
             S::None, {7, 7, 245, 18}},
        },
    };
    return dialog;
}

}  // namespace quenvale
