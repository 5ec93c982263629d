/*
 * Builds Qt widgets from a dialog template measured in Windows dialog units. BuildDialog takes the
 * base units from the dialog's font, sizes the dialog, then passes each control through
 * MakeControl, which picks the widget and its styles, and Place, which sets geometry, name and
 * state. BuildControl sends a single control down the same path. The widgets are children of the
 * dialog, which deletes them, so the pointers kept in DialogControls are good only while the
 * dialog lives.
 */
#include "gui/platform/dialog_template.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTreeWidget>

#include <cstdint>
#include <cstdlib>

namespace quenvale {
namespace {

// Windows sizes an icon static to the icon, whatever the template says.
constexpr int kIconSize = 32;

void MakeSunken(QFrame* frame)
{
    frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    frame->setLineWidth(1);
}

QLabel* MakeLabel(const DialogControl& control, QWidget* parent)
{
    auto* label = new QLabel(QString::fromUtf8(control.text), parent);
    Qt::Alignment horizontal = Qt::AlignLeft;
    if (HasStyle(control.style, ControlStyle::CenterText))
        horizontal = Qt::AlignHCenter;
    else if (HasStyle(control.style, ControlStyle::RightText))
        horizontal = Qt::AlignRight;
    // Centring wins if both alignment styles are set; text starts at the top, also in a label
    // taller than its text.
    label->setAlignment(horizontal | Qt::AlignTop);
    label->setWordWrap(!HasStyle(control.style, ControlStyle::NoWrap));
    // Plain text keeps Qt from reading a caption with angle brackets as markup.
    label->setTextFormat(Qt::PlainText);
    label->setMargin(0);
    label->setIndent(0);
    return label;
}

QWidget* MakeControl(const DialogControl& control, QWidget* parent,
                     const CustomControlFactory& factory)
{
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(text, parent);
        // Windows presses the default button on Enter, not whichever has focus.
        button->setAutoDefault(false);
        button->setDefault(control.kind == ControlKind::DefPushButton);
        return button;
    }
    case ControlKind::StaticText:
        return MakeLabel(control, parent);
    case ControlKind::StaticSunken: {
        QLabel* label = MakeLabel(control, parent);
        MakeSunken(label);
        return label;
    }
    case ControlKind::GroupBox: {
        auto* box = new QGroupBox(text, parent);
        box->setAttribute(Qt::WA_TransparentForMouseEvents);
        return box;
    }
    case ControlKind::ComboDropDown:
    case ControlKind::ComboDropDownList: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(control.kind == ControlKind::ComboDropDown);
        // Without this, Enter in an editable combo box would add the typed text to its list.
        combo->setInsertPolicy(QComboBox::NoInsert);
        if (HasStyle(control.style, ControlStyle::Sorted))
            combo->model()->sort(0);
        return combo;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(text, parent);
    case ControlKind::Slider: {
        auto* slider = new QSlider(Qt::Horizontal, parent);
        slider->setTickPosition(QSlider::NoTicks);
        return slider;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, parent);
        edit->setReadOnly(HasStyle(control.style, ControlStyle::ReadOnly));
        if (HasStyle(control.style, ControlStyle::Password))
            edit->setEchoMode(QLineEdit::Password);
        return edit;
    }
    case ControlKind::MultiLineReadOnly: {
        auto* edit = new QPlainTextEdit(parent);
        edit->setPlainText(text);
        edit->setReadOnly(true);
        if (HasStyle(control.style, ControlStyle::VScroll))
            edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return edit;
    }
    case ControlKind::ListViewReport: {
        auto* list = new QTreeWidget(parent);
        // A tree widget serves as a flat table here: no branch marks and nothing to expand.
        list->setRootIsDecorated(false);
        list->setItemsExpandable(false);
        // Lets the view measure one row for all, which holds only while every row has the same
        // height.
        list->setUniformRowHeights(true);
        list->setAllColumnsShowFocus(true);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setSelectionMode(HasStyle(control.style, ControlStyle::SingleSelection)
                                   ? QAbstractItemView::SingleSelection
                                   : QAbstractItemView::ExtendedSelection);
        // With sorting on, a row can move as soon as its text is set, so code that fills the list
        // should hold on to the item, not its row number.
        list->setSortingEnabled(HasStyle(control.style, ControlStyle::Sorted));
        if (HasStyle(control.style, ControlStyle::VScroll))
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return list;
    }
    case ControlKind::IconStatic: {
        auto* label = new QLabel(parent);
        label->setPixmap(QApplication::windowIcon().pixmap(kIconSize, kIconSize));
        return label;
    }
    case ControlKind::Custom: {
        QWidget* widget = factory ? factory(control, parent) : nullptr;
        // Without a factory, or when it answers null, a blank widget keeps the control's place and
        // id. A widget made under another parent is moved to this one, because Place works in its
        // coordinates.
        if (!widget)
            widget = new QWidget(parent);
        else if (widget->parentWidget() != parent)
            widget->setParent(parent);
        // Only widgets derived from QFrame can show the sunken edge; for others the style is
        // passed over.
        if (auto* frame = qobject_cast<QFrame*>(widget);
            frame && HasStyle(control.style, ControlStyle::Sunken))
            MakeSunken(frame);
        return widget;
    }
    }
    return new QWidget(parent);
}

void Place(QWidget* widget, const DialogControl& control, DialogBaseUnits units)
{
    QRect geometry = MapDialogRect(control.rect, units);
    // The template height of a Windows combo box includes its dropped list, so the closed box
    // takes the height Qt suggests instead.
    if (control.kind == ControlKind::ComboDropDown
        || control.kind == ControlKind::ComboDropDownList)
        geometry.setHeight(widget->sizeHint().height());
    else if (control.kind == ControlKind::IconStatic)
        geometry.setSize(QSize(kIconSize, kIconSize));
    widget->setGeometry(geometry);
    // The name is built from the id, so id 12 becomes "control12", and findChild can look it up.
    if (control.id != kNoControlId)
        widget->setObjectName(QStringLiteral("control%1").arg(control.id));
    if (HasStyle(control.style, ControlStyle::Disabled))
        widget->setEnabled(false);
    // An explicit hide lasts when the dialog is shown; the control appears only once it is shown
    // itself.
    if (HasStyle(control.style, ControlStyle::Hidden))
        widget->hide();
}

}  // namespace

// The widget is not entered in a DialogControls, so Control cannot find it and the caller must
// keep the pointer. Units should be those the dialog was built with, or the control will not line
// up with the rest.
QWidget* BuildControl(const DialogControl& control, QWidget* dialog, DialogBaseUnits units,
                      const CustomControlFactory& factory)
{
    QWidget* widget = MakeControl(control, dialog, factory);
    Place(widget, control, units);
    return widget;
}

const DialogControl* DialogTemplate::Find(int controlId) const
{
    for (const DialogControl& control : controls)
        if (control.id == controlId)
            return &control;
    return nullptr;
}

// Computes a * b / c, rounded to nearest with halves away from zero. The product is held in 64
// bits, so it cannot overflow. Signs are set aside and put back at the end, because integer
// division cuts towards zero: 7 * 6 / 4 is (42 + 2) / 4 = 11, and -7 * 6 / 4 gives -11.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;  // what Windows answers
    const std::int64_t product = std::int64_t(a) * b;
    const std::int64_t half = std::llabs(c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const std::int64_t magnitude = (std::llabs(product) + half) / std::llabs(c);
    return int(negative ? -magnitude : magnitude);
}

DialogBaseUnits BaseUnitsOf(const QFont& font)
{
    static const QString kAlphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(font);
    DialogBaseUnits units;
    // The mean width of the 52 letters; adding 26, half of 52, rounds it to nearest: an advance of
    // 338 gives 364 / 52 = 7, and 337 gives 6.
    units.avgCharWidth = (metrics.horizontalAdvance(kAlphabet) + 26) / 52;
    units.charHeight = metrics.ascent() + metrics.descent();
    return units;
}

QRect MapDialogRect(const DialogRect& rect, DialogBaseUnits units)
{
    // Width and height are converted as lengths of their own, not as the distance between
    // converted edges.
    return QRect(DialogXToPixels(rect.x, units), DialogYToPixels(rect.y, units),
                 DialogXToPixels(rect.cx, units), DialogYToPixels(rect.cy, units));
}

QWidget* DialogControls::Control(int controlId) const
{
    // Answers null for an id the template did not have, so callers must test an id they are unsure
    // of.
    const auto found = m_byId.find(controlId);
    return found == m_byId.end() ? nullptr : found->second;
}

DialogControls BuildDialog(const DialogTemplate& dialogTemplate, QWidget* dialog,
                           const CustomControlFactory& factory)
{
    DialogControls result;
    // The units are read once, so the dialog's font must be set before this call; a later change
    // of font moves nothing.
    result.m_units = BaseUnitsOf(dialog->font());
    const DialogBaseUnits units = result.m_units;

    if (dialog->isWindow()) {
        dialog->setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
        // Only a window gets these flags: Qt::Dialog would turn an embedded page into a window of
        // its own. Setting flags also hides a widget that is showing, so build first and show
        // afterwards.
        dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                               | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    }
    const QSize client(DialogXToPixels(dialogTemplate.cx, units),
                       DialogYToPixels(dialogTemplate.cy, units));
    if (dialog->isWindow())
        dialog->setFixedSize(client);
    else
        dialog->resize(client);

    std::vector<QWidget*> groupBoxes;
    int unnamed = 0;
    for (const DialogControl& control : dialogTemplate.controls) {
        QWidget* widget = MakeControl(control, dialog, factory);
        Place(widget, control, units);
        // Controls without an id are numbered in template order, "static0", "static1" and so on,
        // so adding one in the middle renames those after it.
        if (control.id == kNoControlId)
            widget->setObjectName(QStringLiteral("static%1").arg(unnamed++));
        if (control.kind == ControlKind::GroupBox)
            groupBoxes.push_back(widget);
        if (control.id != kNoControlId)
            result.m_byId[control.id] = widget;
        // Takes in the controls without an id too, in template order. Qt's default tab order
        // follows the order of creation, so the template's order also decides how Tab moves.
        result.m_all.push_back(widget);
    }
    // A group box frames its neighbours; it must neither hide them nor take their clicks.
    for (QWidget* box : groupBoxes)
        box->lower();
    return result;
}

}  // namespace quenvale
