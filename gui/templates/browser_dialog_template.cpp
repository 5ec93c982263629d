/*
 * Describes the browser window as one constant table: number, title, size and the controls with
 * their starting rectangles.
 */
#include "gui/templates/browser_templates.h"

namespace quenvale {

const DialogTemplate& BrowserDialogTemplate()
{
    using K = ControlKind;
    using S = ControlStyle;
    namespace b = browser_dialog;
    // The edges line up: the panel ends at 166 + 214 = 380, where the scroll bar starts, and the
    // bar and the status line both end at 391, 7 short of the width 398. Changing one width means
    // adjusting its neighbours.
    static const DialogTemplate dialog{
        kBrowserDialogId,
        "Quenvale",
        398,
        293,
        {
            {b::kTree, K::Custom, "", S::None, {7, 7, 153, 238}, "CFolderTree"},
            {b::kPanel, K::Custom, "", S::Sunken, {166, 7, 214, 238}, "CThumbPanel"},
            {b::kScrollBar, K::Custom, "", S::None, {380, 7, 11, 239}, "QScrollBar"},
            {b::kStatus, K::StaticSunken, "", S::None, {166, 274, 225, 12}},
            {b::kSelectAll, K::PushButton, "Select All", S::None, {80, 272, 50, 14}},
            {b::kUnselectAll, K::PushButton, "Unselect All", S::None, {7, 272, 50, 14}},
            {b::kHelp, K::PushButton, "Help", S::None, {5, 254, 50, 14}},
        },
    };
    return dialog;
}

}  // namespace quenvale
