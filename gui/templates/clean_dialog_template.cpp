/*
 * Lays out the cleaning workbench in two constant tables that share one coordinate system: the
 * dialog template itself, and a separate list of inspection controls that the workbench adds to
 * it. Both are built on first use and returned by reference, so callers share the same objects.
 */
#include "gui/templates/dialog_templates.h"

namespace quenvale {

const DialogTemplate& CleanDialogTemplate()
{
    using K = ControlKind;
    using S = ControlStyle;
    namespace c = clean_dialog;
    // The two photo panes have the same size, 217 by 175, and sit 4 right of and 12 below the
    // corners of their group boxes, so a change to one side needs the same change on the other.
    // Rectangles may overlap: the combo box runs from 212 down to 275, across the progress bar at
    // 229.
    static const DialogTemplate dialog{
        c::kDialogId,
        "Quenvale",
        478,
        // A row below the buttons holds the save step's "Keep the original encoding".
        278,
        {
            {c::kOk, K::DefPushButton, "OK", S::None, {7, 247, 50, 14}},
            {c::kStartClean, K::PushButton, "Start Clean", S::None, {123, 247, 50, 14}},
            {c::kOriginalView, K::Custom, "", S::Sunken, {11, 15, 217, 175}, "CPhotoView"},
            {c::kOperation, K::ComboDropDownList, "", S::VScroll, {245, 212, 226, 63}},
            {c::kStatus, K::StaticSunken, "", S::NoWrap, {83, 199, 388, 10}},
            {c::kRecover, K::PushButton, "Recover", S::None, {181, 247, 50, 14}},
            {c::kCleanedView, K::Custom, "", S::Sunken, {249, 15, 217, 175}, "CPhotoView"},
            {c::kSensibilitySlider, K::Slider, "", S::None, {106, 232, 120, 13}},
            {kNoControlId, K::StaticText, "Filter Sensibility", S::None, {7, 230, 73, 9}},
            {c::kSensibilityText, K::StaticSunken, "", S::None, {83, 229, 19, 9}},
            {c::kSavePicture, K::PushButton, "Save picture", S::None, {65, 247, 50, 14}},
            {kNoControlId, K::GroupBox, "Original Photo", S::None, {7, 3, 226, 192}},
            {kNoControlId, K::GroupBox, "Cleaned Photo", S::None, {245, 3, 226, 192}},
            {kNoControlId, K::StaticText, "Process Status", S::None, {7, 200, 58, 9}},
            {c::kProgress, K::Custom, "", S::None, {245, 229, 226, 9}, "CProgressStatic"},
            {c::kQualitySlider, K::Slider, "", S::None, {106, 213, 120, 13}},
            {c::kQualityText, K::StaticSunken, "", S::None, {83, 215, 19, 9}},
            {kNoControlId, K::StaticText, "Filter Quality", S::None, {7, 215, 59, 11}},
            {c::kKeepEncoding, K::Custom, "Keep the original encoding", S::None,
             {65, 264, 120, 10}, "QCheckBox"},
        },
    };
    return dialog;
}

const std::vector<DialogControl>& CleanInspectionControls()
{
    using K = ControlKind;
    using S = ControlStyle;
    namespace c = clean_dialog;
    // The upper row starts at 245, right of Recover's edge at 231, and ends at 425 + 46 = 471,
    // level with the "Cleaned Photo" box. The lower check box ends at 264 + 10 = 274, inside the
    // dialog height of 278. Both change buttons start disabled, so they do nothing until other
    // code enables them.
    static const std::vector<DialogControl> controls{
        {c::kShowChanges, K::CheckBox, "Show changes", S::None, {245, 249, 62, 10}},
        {c::kPreviousChange, K::PushButton, "Previous change", S::Disabled, {309, 247, 60, 14}},
        {c::kNextChange, K::PushButton, "Next change", S::Disabled, {371, 247, 50, 14}},
        {c::kShowDifference, K::CheckBox, "Difference", S::None, {425, 249, 46, 10}},
        {c::kShowDefects, K::CheckBox, "Show defects", S::None, {245, 264, 62, 10}},
    };
    return controls;
}

}  // namespace quenvale
