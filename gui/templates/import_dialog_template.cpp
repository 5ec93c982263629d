/*
 * Describes the import dialog as a constant table that runs from the choice of folders at the top,
 * through the start button and progress, to the log and summary below.
 */
#include "gui/templates/import_templates.h"

namespace quenvale {

const DialogTemplate& ImportDialogTemplate()
{
    using K = ControlKind;
    using S = ControlStyle;
    namespace c = import_dialog;
    // The right edge is 353 throughout, 7 short of the width 360: the progress bar reaches it as
    // 72 + 281, the log as 7 + 346. The status line ends at 243 and the right-aligned time left
    // starts at 246, so long status text has no room to grow. No button is a DefPushButton, and
    // "Show in Browser" starts disabled.
    static const DialogTemplate dialog{
        c::kDialogId,
        "Import Photos",
        360,
        247,
        {
            {kNoControlId, K::StaticText, "Source", S::None, {7, 9, 50, 8}},
            {c::kSource, K::ComboDropDownList, "", S::VScroll, {60, 7, 230, 80}},
            {c::kBrowseSource, K::PushButton, "Browse...", S::None, {296, 6, 57, 14}},
            {kNoControlId, K::StaticText, "Destination", S::None, {7, 27, 50, 8}},
            {c::kDestination, K::StaticSunken, "", S::NoWrap, {60, 25, 230, 12}},
            {c::kBrowseDestination, K::PushButton, "Browse...", S::None, {296, 24, 57, 14}},
            {c::kClean, K::CheckBox, "Clean photos whose camera has a defect map", S::None,
             {7, 43, 346, 10}},
            {c::kStart, K::PushButton, "Start", S::None, {7, 57, 60, 14}},
            {c::kProgress, K::Custom, "", S::None, {72, 59, 281, 11}, "CProgressStatic"},
            {c::kStatus, K::StaticText, "", S::NoWrap, {7, 76, 236, 8}},
            {c::kTimeLeft, K::StaticText, "", S::NoWrap | S::RightText, {246, 76, 107, 8}},
            {c::kLog, K::MultiLineReadOnly, "", S::VScroll, {7, 88, 346, 118}},
            {c::kSummary, K::StaticText, "", S::NoWrap, {7, 211, 346, 8}},
            {c::kShowInBrowser, K::PushButton, "Show in Browser", S::Disabled,
             {7, 226, 80, 14}},
            {c::kClose, K::PushButton, "Close", S::None, {303, 226, 50, 14}},
        },
    };
    return dialog;
}

}  // namespace quenvale
