/*
 * Describes the series cleaning dialog as a constant table, with the filter settings, log and
 * export settings on the left and the file list on the right.
 */
#include "gui/templates/series_templates.h"

namespace quenvale {

const DialogTemplate& SeriesDialogTemplate()
{
    using K = ControlKind;
    using S = ControlStyle;
    namespace c = series_dialog;
    // Control numbers are unique only within a dialog: the progress bar, quality controls and
    // encoding check box here have the same numbers, 1045 to 1048, as in the workbench. The bottom
    // rows are tight: the encoding check box ends at 7 + 140 = 147, just left of OK at 150, and OK
    // ends at 253 + 14 = 267, so the numbering check box, which reaches across under it to 227,
    // cannot start above that. It starts at 269 and ends at 279, inside the height of 283.
    static const DialogTemplate dialog{
        c::kDialogId,
        "Quenvale",
        351,
        283,
        {
            {c::kOk, K::DefPushButton, "OK", S::None, {150, 253, 50, 14}},
            {c::kOperation, K::ComboDropDownList, "", S::VScroll, {13, 16, 204, 66}},
            {c::kFiles, K::ListViewReport, "", S::None, {231, 6, 113, 215}},
            {c::kChangeDirectory, K::PushButton, "Change Current Directory", S::None,
             {7, 208, 105, 14}},
            {c::kTemplate, K::Edit, "", S::None, {120, 175, 105, 12}},
            {c::kContinueNumbering, K::CheckBox, "Continue numbering after existing pictures",
             S::None, {7, 269, 220, 10}},
            {kNoControlId, K::StaticText, "Specify a template to use for exporting picture files.",
             S::None, {7, 173, 113, 17}},
            {c::kDirectory, K::StaticSunken, "", S::NoWrap, {7, 237, 337, 12}},
            {c::kStart, K::PushButton, "Start...", S::None, {120, 208, 105, 14}},
            {c::kLog, K::MultiLineReadOnly, "", S::VScroll, {7, 64, 218, 106}},
            {kNoControlId, K::StaticText, "Current exporting directory", S::None,
             {9, 225, 109, 8}},
            {c::kSensibilityText, K::StaticSunken, "", S::None, {86, 34, 18, 8}},
            {c::kSensibilitySlider, K::Slider, "", S::None, {106, 32, 116, 13}},
            {c::kProgress, K::Custom, "", S::None, {7, 192, 217, 11}, "CProgressStatic"},
            {kNoControlId, K::GroupBox, "Select Filter", S::None, {7, 6, 217, 55}},
            {c::kQualitySlider, K::Slider, "", S::None, {106, 46, 116, 13}},
            {c::kQualityText, K::StaticSunken, "", S::None, {86, 48, 18, 8}},
            {kNoControlId, K::StaticText, "Filter Quality", S::None, {9, 48, 59, 11}},
            {kNoControlId, K::StaticText, "Filter Sensibility", S::None, {9, 34, 73, 8}},
            {c::kKeepEncoding, K::Custom, "Keep the original encoding", S::None,
             {7, 255, 140, 10}, "QCheckBox"},
        },
    };
    return dialog;
}

}  // namespace quenvale
