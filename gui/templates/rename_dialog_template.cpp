/*
 * Describes the series rename dialog as a constant table: a template edit box above a list of
 * names, with OK and Cancel below.
 */
#include "gui/templates/series_templates.h"

namespace quenvale {

const DialogTemplate& RenameDialogTemplate()
{
    using K = ControlKind;
    using S = ControlStyle;
    namespace c = rename_dialog;
    // The list ends at 42 + 134 = 176, 4 above the buttons, which end at 194, 7 short of the
    // height 201. A taller list needs the buttons and the height moved with it.
    static const DialogTemplate dialog{
        c::kDialogId,
        "Rename Series Pictures",
        181,
        201,
        {
            {c::kTemplate, K::Edit, "", S::None, {7, 25, 167, 13}},
            {c::kOk, K::DefPushButton, "OK", S::None, {30, 180, 50, 14}},
            {c::kCancel, K::PushButton, "Cancel", S::None, {97, 180, 50, 14}},
            {c::kNames, K::ListViewReport, "", S::None, {7, 42, 167, 134}},
            {kNoControlId, K::StaticText, "Specify a template to use for renaming selected files",
             S::None, {7, 7, 166, 18}},
        },
    };
    return dialog;
}

}  // namespace quenvale
