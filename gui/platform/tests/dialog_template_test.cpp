// The template builder: Windows' unit conversion, the widget each kind
// becomes, and where the controls land.
#include "gui/platform/dialog_template.h"
#include "gui/templates/dialog_templates.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

using namespace quenvale;

// Checks the builder from the arithmetic up: first MulDiv and the base units, then whole dialogs
// made by BuildDialog. Expected positions are computed with the same MulDiv and BaseUnitsOf, so
// the tests hold for whatever default font the machine has, but they rely on the first two tests
// to prove those functions. The placement, factory and group box tests use the clean dialog's
// template and break when its numbers change; the widget kinds have a small template of their own.
class DialogTemplateTest : public QObject {
    Q_OBJECT
private slots:
    void mulDivRoundsLikeWindows_data();
    void mulDivRoundsLikeWindows();
    void baseUnitsComeFromTheAlphabet();
    void dialogIsSizedAndControlsPlacedInDialogUnits();
    void eachKindBecomesItsWidget();
    void customControlsComeFromTheFactory();
    void groupBoxesLieBelowAndLetClicksThrough();
};

// Each row holds a, b, c and the expected result; the test function of the same name without _data
// runs once per row.
void DialogTemplateTest::mulDivRoundsLikeWindows_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("expected");
    QTest::newRow("exact") << 8 << 7 << 4 << 14;
    QTest::newRow("half rounds up") << 2 << 7 << 4 << 4;       // 3.5
    QTest::newRow("below half down") << 1 << 5 << 4 << 1;      // 1.25
    QTest::newRow("above half up") << 3 << 5 << 4 << 4;        // 3.75
    // -2 * 7 / 4 is -3.5 and must give -4; rounding halves upward would give -3.
    QTest::newRow("negative half away") << -2 << 7 << 4 << -4; // -3.5
    // The product is 12000000000, too large for 32 bits, though the quotient fits. The
    // multiplication therefore has to be done in a wider type.
    QTest::newRow("no overflow") << 2000000000 << 6 << 8 << 1500000000;
    // A zero divisor yields -1 instead of a crash, as Windows' MulDiv does.
    QTest::newRow("divide by zero") << 5 << 5 << 0 << -1;
}

void DialogTemplateTest::mulDivRoundsLikeWindows()
{
    // The names fetched must match the columns added in the _data function, in name and type.
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, expected);
    QCOMPARE(MulDiv(a, b, c), expected);
}

void DialogTemplateTest::baseUnitsComeFromTheAlphabet()
{
    QFont font;
    // A size in pixels keeps the font's metrics independent of the screen's resolution.
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    const int advance =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const DialogBaseUnits units = BaseUnitsOf(font);
    // Dividing by 52.0 keeps the fraction for qRound; an integer division would cut it off, so 371
    // / 52 would give 7 instead of 7.13 and 380 / 52 would give 7 as well, though 7.31 and 7.6
    // round apart.
    QCOMPARE(units.avgCharWidth, qRound(advance / 52.0));
    QCOMPARE(units.charHeight, metrics.ascent() + metrics.descent());
    // A wider font gives wider units: the conversion follows the font.
    font.setPixelSize(26);
    QVERIFY(BaseUnitsOf(font).avgCharWidth > units.avgCharWidth);
}

void DialogTemplateTest::dialogIsSizedAndControlsPlacedInDialogUnits()
{
    QDialog dialog;
    const DialogControls controls = BuildDialog(CleanDialogTemplate(), &dialog);
    // Read from the dialog's own font, the one the builder is to measure.
    const DialogBaseUnits units = BaseUnitsOf(dialog.font());
    QVERIFY(units.avgCharWidth > 0 && units.charHeight > 0);
    QCOMPARE(controls.Units().avgCharWidth, units.avgCharWidth);

    QCOMPARE(dialog.windowTitle(), QString("Quenvale"));
    QCOMPARE(dialog.size(), QSize(MulDiv(478, units.avgCharWidth, 4),
                                  MulDiv(278, units.charHeight, 8)));
    // Equal minimum and maximum sizes are what makes a top-level dialog impossible to resize.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());

    // "Start Clean" at 123, 247, 50 x 14: each coordinate converted on its own.
    QWidget* start = controls.Control(clean_dialog::kStartClean);
    QVERIFY(start);
    // With units of 6 and 13 pixels, for example, x is 123 * 6 / 4 = 184.5, so 185, y is 401.375,
    // so 401, and the size is 75 x 23.
    QCOMPARE(start->geometry(),
             QRect(MulDiv(123, units.avgCharWidth, 4), MulDiv(247, units.charHeight, 8),
                   MulDiv(50, units.avgCharWidth, 4), MulDiv(14, units.charHeight, 8)));
    QCOMPARE(start->objectName(), QString("control1007"));
    // Every control of the template was made, numbered or not.
    QCOMPARE(controls.All().size(), CleanDialogTemplate().controls.size());
    // An unknown number gives null both from the built controls and from Find, not an error.
    QCOMPARE(controls.Control(4242), nullptr);
    QCOMPARE(CleanDialogTemplate().Find(1010)->rect.cx, 388);
    QCOMPARE(CleanDialogTemplate().Find(4242), nullptr);
}

void DialogTemplateTest::eachKindBecomesItsWidget()
{
    using K = ControlKind;
    using S = ControlStyle;
    // Covers the kinds except GroupBox and Custom, which the tests below handle. The fields follow
    // the order of DialogControl, and customClass is left at its empty default.
    const DialogTemplate kinds{
        500, "Kinds", 200, 200,
        {
            {1, K::DefPushButton, "OK", S::None, {0, 0, 50, 14}},
            {2, K::PushButton, "Go", S::Disabled, {0, 20, 50, 14}},
            {3, K::StaticText, "Left text", S::None, {0, 40, 50, 9}},
            {4, K::StaticSunken, "80", S::None, {0, 50, 19, 9}},
            {5, K::ComboDropDown, "", S::VScroll, {0, 60, 100, 63}},
            {6, K::Slider, "", S::None, {0, 80, 100, 13}},
            {7, K::Edit, "name", S::None, {0, 100, 100, 12}},
            {8, K::MultiLineReadOnly, "log", S::VScroll, {100, 0, 100, 50}},
            {9, K::ListViewReport, "", S::SingleSelection, {100, 60, 100, 50}},
            {10, K::IconStatic, "128", S::None, {100, 120, 20, 20}},
            {11, K::StaticText, "hidden", S::Hidden | S::RightText, {100, 150, 50, 9}},
            {12, K::ComboDropDownList, "", S::VScroll, {0, 120, 100, 63}},
            {13, K::CheckBox, "Tick", S::None, {0, 140, 50, 10}},
        }};
    QDialog dialog;
    const DialogControls c = BuildDialog(kinds, &dialog);

    // Get casts with qobject_cast, so a control built as the wrong class comes back null here.
    QVERIFY(c.Get<QPushButton>(1)->isDefault());
    QVERIFY(!c.Get<QPushButton>(2)->isDefault());
    QVERIFY(!c.Get<QPushButton>(2)->isEnabled());
    QCOMPARE(c.Get<QLabel>(3)->text(), QString("Left text"));
    QVERIFY(c.Get<QLabel>(3)->alignment() & Qt::AlignLeft);
    QCOMPARE(c.Get<QLabel>(4)->frameShadow(), QFrame::Sunken);
    QCOMPARE(c.Get<QLabel>(4)->frameShape(), QFrame::Panel);
    QComboBox* combo = c.Get<QComboBox>(5);
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->height(), combo->sizeHint().height());  // the list's height is not the box's
    QCOMPARE(c.Get<QSlider>(6)->orientation(), Qt::Horizontal);
    QCOMPARE(c.Get<QSlider>(6)->tickPosition(), QSlider::NoTicks);
    QCOMPARE(c.Get<QLineEdit>(7)->text(), QString("name"));
    QVERIFY(c.Get<QPlainTextEdit>(8)->isReadOnly());
    QCOMPARE(c.Get<QPlainTextEdit>(8)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QTreeWidget* list = c.Get<QTreeWidget>(9);
    QVERIFY(list && !list->rootIsDecorated());
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(c.Get<QLabel>(10));
    // The rectangle asks for 20 x 20 dialog units, but an icon keeps its fixed pixel size whatever
    // the font.
    QCOMPARE(c.Control(10)->size(), QSize(32, 32));
    // isHidden tells whether the widget itself was hidden. The dialog is never shown in this test,
    // so isVisible would be false for each control and prove nothing.
    QVERIFY(c.Get<QLabel>(11)->isHidden());
    QVERIFY(c.Get<QLabel>(11)->alignment() & Qt::AlignRight);
    // A drop-down list: items to choose from, no text to type.
    QComboBox* dropDownList = c.Get<QComboBox>(12);
    QVERIFY(dropDownList && !dropDownList->isEditable());
    QCOMPARE(dropDownList->height(), dropDownList->sizeHint().height());
    QCOMPARE(c.Get<QCheckBox>(13)->text(), QString("Tick"));
    QVERIFY(!c.Get<QCheckBox>(13)->isChecked());

    // A control added to a built dialog is placed and named the same way.
    QWidget* added = BuildControl({14, K::PushButton, "More", S::Disabled, {10, 20, 30, 14}},
                                  &dialog, c.Units());
    QCOMPARE(added->parentWidget(), &dialog);
    QCOMPARE(added->objectName(), QString("control14"));
    QCOMPARE(added->geometry(), MapDialogRect({10, 20, 30, 14}, c.Units()));
    QVERIFY(!added->isEnabled());
}

void DialogTemplateTest::customControlsComeFromTheFactory()
{
    QDialog dialog;
    QFrame member;  // a dialog member handed out by the factory
    // Collects each request as number and class, in the order the factory is called.
    QStringList asked;
    const DialogControls controls = BuildDialog(
        CleanDialogTemplate(), &dialog,
        [&](const DialogControl& control, QWidget* parent) -> QWidget* {
            asked << QString("%1:%2").arg(control.id).arg(control.customClass);
            if (control.id == clean_dialog::kOriginalView)
                return &member;
            // Made with the dialog as parent, which then owns and deletes it.
            if (control.id == clean_dialog::kCleanedView)
                return new QFrame(parent);
            return nullptr;
        });
    // The full list shows that the factory is asked once for each Custom control, in template
    // order, and for no other kind.
    QCOMPARE(asked, QStringList({"1008:CPhotoView", "1012:CPhotoView", "1045:CProgressStatic",
                                "1048:QCheckBox"}));
    QCOMPARE(controls.Control(clean_dialog::kOriginalView), &member);
    // The member was created without a parent, so the builder must have given it this one.
    QCOMPARE(member.parentWidget(), &dialog);
    QCOMPARE(member.frameShadow(), QFrame::Sunken);  // the template's Sunken style
    QCOMPARE(member.geometry(), MapDialogRect({11, 15, 217, 175}, controls.Units()));
    // Nothing from the factory: a plain widget holds the place.
    QWidget* progress = controls.Control(clean_dialog::kProgress);
    // The factory returned null for this number, yet the lookup still has a widget for it.
    QVERIFY(progress);
    QCOMPARE(progress->geometry(), MapDialogRect({245, 229, 226, 9}, controls.Units()));
    member.setParent(nullptr);  // the member outlives the dialog's children here
}

void DialogTemplateTest::groupBoxesLieBelowAndLetClicksThrough()
{
    QDialog dialog;
    const DialogControls controls = BuildDialog(CleanDialogTemplate(), &dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The group box "Original Photo" is made after the pane it frames; the
    // pane must still be the widget under the mouse.
    QWidget* pane = controls.Control(clean_dialog::kOriginalView);
    // geometry() is relative to the dialog, the same coordinates childAt expects.
    const QPoint middle = pane->geometry().center();
    // childAt passes over widgets that are transparent for the mouse, so this alone does not prove
    // the stacking; the order of children at the end does.
    QCOMPARE(dialog.childAt(middle), pane);
    QGroupBox* box = nullptr;
    // All() keeps template order, so the first group box found is the first one in the template.
    for (QWidget* widget : controls.All())
        if (auto* group = qobject_cast<QGroupBox*>(widget); group && !box)
            box = group;
    QVERIFY(box);
    QCOMPARE(box->title(), QString("Original Photo"));
    QVERIFY(box->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Siblings are painted in the order of children(), so an earlier index means further down. The
    // box must come before the pane although it was created after it.
    QCOMPARE(dialog.children().indexOf(box) < dialog.children().indexOf(pane), true);
}

// Supplies a main with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(DialogTemplateTest)
#include "dialog_template_test.moc"
