/*
 * Holds the About box as a constant table of controls that is handed out by reference.
 */
#include "gui/templates/browser_templates.h"

namespace quenvale {

const DialogTemplate& AboutDialogTemplate()
{
    using K = ControlKind;
    using S = ControlStyle;
    // Built on the first call and kept until the program ends. Rectangles are left, top, width,
    // height: OK spans 160 to 210, a margin of 7 inside the width of 217.
    static const DialogTemplate dialog{
        kAboutDialogId,
        "About Quenvale",
        217,
        79,
        {
            {kNoControlId, K::IconStatic, "", S::None, {176, 33, 20, 20}},
            {kNoControlId, K::StaticText, "Quenvale Version 1.2", S::NoWrap, {7, 10, 136, 8}},
            {kNoControlId, K::StaticText,
             "Cleans bad, hot and dark pixels, purple fringing and noise out of JPEG "
             "photographs. Free software; no warranty.",
             S::None, {7, 26, 102, 40}},
            {1, K::DefPushButton, "OK", S::None, {160, 7, 50, 14}},
        },
    };
    return dialog;
}

}  // namespace quenvale
