#pragma once
// Dialog templates kept as data, and the builder that turns one into widgets.
//
// A template lists a dialog's caption, its client size and its controls, each
// with a control number, a kind, a text, style flags and a rectangle, all in
// dialog units. The builder creates the controls as children of a dialog (or
// of any widget), converts dialog units to pixels from the dialog font the way
// Windows does, and hands back a lookup from control number to widget.
//
// Dialog units. The base units of a font are its average character width
// (the advance of "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
// divided by 52, rounded) and its character height (ascent + descent). Every
// coordinate is converted on its own, as MulDiv does it, rounding to nearest:
//     x  -> MulDiv(x,  avgCharWidth, 4)     cx -> MulDiv(cx, avgCharWidth, 4)
//     y  -> MulDiv(y,  charHeight,   8)     cy -> MulDiv(cy, charHeight,   8)
// The dialog font is the font of the widget the dialog is built on, which is the
// desktop's default UI font unless someone set another.
//
// Typical use, in a dialog's constructor:
//     m_controls = quenvale::BuildDialog(MyDialogTemplate(), this,
//         [this](const quenvale::DialogControl& c, QWidget*) -> QWidget* {
//             return c.id == 1045 ? &m_progress : nullptr;
//         });
//     m_buttonStart = m_controls.Get<QPushButton>(1007);
//
// Kinds and the widgets they become:
//     PushButton, DefPushButton    QPushButton (the default one is setDefault)
//     StaticText                   QLabel, text at the top left, words wrapped
//     StaticSunken                 QLabel in a one-pixel sunken panel
//     GroupBox                     QGroupBox; placed below its siblings and
//                                  transparent to the mouse, as on Windows
//     ComboDropDown                editable QComboBox (drop-down with an edit
//                                  field); its height is the combo's own, the
//                                  template's height (which includes the list)
//                                  is not used; items are added by the dialog
//     ComboDropDownList            the same without the edit field: a list to
//                                  choose from
//     CheckBox                     QCheckBox with the text
//     Slider                       horizontal QSlider without ticks
//     Edit                         QLineEdit
//     MultiLineReadOnly            read-only QPlainTextEdit, vertical scroll bar on
//     ListViewReport               QTreeWidget with flat rows and a header
//     IconStatic                   QLabel showing the application icon, 32 x 32
//     Custom                       whatever the factory returns for the control
//
// A factory is asked for every Custom control, and may return an existing
// widget (a dialog member) or a new one; the builder parents it, names it and
// places it. When there is no factory or it returns null, an empty QWidget
// takes the place, so the layout stays whole.
#include <QRect>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QFont;

namespace quenvale {

// The control number of controls that have none (static texts, group boxes).
inline constexpr int kNoControlId = -1;

enum class ControlKind {
    PushButton,
    DefPushButton,
    StaticText,
    StaticSunken,
    GroupBox,
    ComboDropDown,
    ComboDropDownList,
    CheckBox,
    Slider,
    Edit,
    MultiLineReadOnly,
    ListViewReport,
    IconStatic,
    Custom,
};

// Style flags; combine with |.
enum class ControlStyle : unsigned {
    None = 0,
    Sunken = 1u << 0,          // a one-pixel sunken frame (QFrame kinds and Custom QFrames)
    VScroll = 1u << 1,         // vertical scroll bar always shown (lists, edits)
    Disabled = 1u << 2,        // starts disabled
    Hidden = 1u << 3,          // starts hidden
    CenterText = 1u << 4,      // static texts: centred
    RightText = 1u << 5,       // static texts: right-aligned
    NoWrap = 1u << 6,          // static texts: one line, no word wrap
    ReadOnly = 1u << 7,        // edits
    Sorted = 1u << 8,          // combo boxes and list views keep their items sorted
    SingleSelection = 1u << 9, // list views
    Password = 1u << 10,       // edits
};

constexpr ControlStyle operator|(ControlStyle a, ControlStyle b)
{
    return ControlStyle(unsigned(a) | unsigned(b));
}
constexpr bool HasStyle(ControlStyle style, ControlStyle flag)
{
    return (unsigned(style) & unsigned(flag)) != 0;
}

// A rectangle in dialog units: left, top, width, height.
struct DialogRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

struct DialogControl {
    int id = kNoControlId;
    ControlKind kind = ControlKind::StaticText;
    const char* text = "";  // UTF-8
    ControlStyle style = ControlStyle::None;
    DialogRect rect;
    const char* customClass = "";  // Custom kinds: the class the factory is to make
};

struct DialogTemplate {
    int id = 0;
    const char* caption = "";  // UTF-8
    int cx = 0;                // client size, dialog units
    int cy = 0;
    std::vector<DialogControl> controls;  // in creation (and tab) order

    // The control with that number, or null.
    const DialogControl* Find(int controlId) const;
};

// The base units of a font, in pixels.
struct DialogBaseUnits {
    int avgCharWidth = 0;
    int charHeight = 0;
};

DialogBaseUnits BaseUnitsOf(const QFont& font);

// Windows' MulDiv: a * b / c rounded to nearest, halves away from zero.
int MulDiv(int a, int b, int c);

// One rectangle in dialog units as pixels, each coordinate converted on its own.
QRect MapDialogRect(const DialogRect& rect, DialogBaseUnits units);
inline int DialogXToPixels(int x, DialogBaseUnits units)
{
    return MulDiv(x, units.avgCharWidth, 4);
}
inline int DialogYToPixels(int y, DialogBaseUnits units)
{
    return MulDiv(y, units.charHeight, 8);
}

using CustomControlFactory =
    std::function<QWidget*(const DialogControl& control, QWidget* parent)>;

// What the builder made: every numbered control by its number, and all
// controls (numbered or not) in template order.
class DialogControls {
public:
    QWidget* Control(int controlId) const;
    template <typename T>
    T* Get(int controlId) const { return qobject_cast<T*>(Control(controlId)); }

    const std::vector<QWidget*>& All() const { return m_all; }
    DialogBaseUnits Units() const { return m_units; }

private:
    friend DialogControls BuildDialog(const DialogTemplate&, QWidget*,
                                      const CustomControlFactory&);
    std::map<int, QWidget*> m_byId;
    std::vector<QWidget*> m_all;
    DialogBaseUnits m_units;
};

// Builds one control as a child of dialog, placed and named as BuildDialog
// does it; for controls a dialog adds to its template.
QWidget* BuildControl(const DialogControl& control, QWidget* dialog, DialogBaseUnits units,
                      const CustomControlFactory& factory = {});

// Builds the template's controls as children of dialog. A top-level dialog
// gets the caption, a fixed client size and a frame with caption and close
// button only; a child widget just gets the size. Each control's object name
// is "control<number>" (or "static<index>" when it has no number).
DialogControls BuildDialog(const DialogTemplate& dialogTemplate, QWidget* dialog,
                           const CustomControlFactory& factory = {});

}  // namespace quenvale
