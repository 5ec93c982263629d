/*
 * Drives the HTML export dialog with clicks, key presses and direct calls, and checks that its
 * widgets and public members agree. Each test builds and shows its own dialog, so no state passes
 * between tests. Showing the dialog moves the members into the boxes. The arrows change the column
 * count at once, while the two texts go back to the members on acceptance and not on Cancel.
 */
#include "gui/commands/export_html_dlg.h"

#include "gui/templates/export_templates.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>

class ExportDialogTest : public QObject {
    Q_OBJECT

private:
    // Where an arrow lies depends on the style, so the bar's state is copied into a style option
    // and the style is asked for the rectangle. The answer is in the bar's own coordinates, which
    // is what mouseClick takes.
    static void ClickArrow(QScrollBar* bar, QStyle::SubControl arrow)
    {
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.subControls = QStyle::SC_All;
        option.orientation = bar->orientation();
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = bar->pageStep();
        const QRect rect = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar);
        QVERIFY2(rect.isValid(), "the scroll bar shows no such arrow");
        QTest::mouseClick(bar, Qt::LeftButton, {}, rect.center());
    }

private slots:
    void opensWithTheDefaults()
    {
        CExportHtmlDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QString("Export Html Page"));
        QCOMPARE(dialog.FileNameEdit()->text(), QString("Untitled.htm"));
        QCOMPARE(dialog.TitleEdit()->toPlainText(), QString("Quenvale Thumbnail Page"));
        QCOMPARE(dialog.m_ctlColumnText->text(), QString("5 columns"));
        QCOMPARE(dialog.m_nPageColumns, 5);
        QCOMPARE(dialog.focusWidget(), dialog.findChild<QWidget*>("control1"));
    }

    void tabStopsAreOkCancelFileNameTitle()
    {
        CExportHtmlDlg dialog;
        dialog.show();
        // QApplication::focusWidget is null until a window of the program is active, and the Tab
        // keys below are sent to that widget.
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The focus starts on control1, so the first Tab lands on control2 and the fourth closes
        // the ring back at control1. The title box is in the ring, so Tab has to leave it instead
        // of typing a tab character.
        const QStringList expected = {"control2", "control1032", "control1033", "control1"};
        for (const QString& name : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), name);
        }
        QCOMPARE(dialog.m_ctlColumnSpin->focusPolicy(), Qt::NoFocus);
    }

    void upperArrowStopsAtTenLowerAtOne()
    {
        CExportHtmlDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // From the default 5, five clicks reach 10 and the last two must change nothing. The upper
        // arrow raises the count, although SubLine lowers a scroll bar's own value.
        for (int expected : {6, 7, 8, 9, 10, 10, 10}) {
            ClickArrow(dialog.m_ctlColumnSpin, QStyle::SC_ScrollBarSubLine);
            QCOMPARE(dialog.m_nPageColumns, expected);
            QCOMPARE(dialog.m_ctlColumnText->text(), QString("%1 columns").arg(expected));
        }
        // Nine clicks go from 10 to 1 and two more are refused. The label has no singular form, so
        // the lowest count reads "1 columns".
        for (int expected : {9, 8, 7, 6, 5, 4, 3, 2, 1, 1, 1}) {
            ClickArrow(dialog.m_ctlColumnSpin, QStyle::SC_ScrollBarAddLine);
            QCOMPARE(dialog.m_nPageColumns, expected);
            QCOMPARE(dialog.m_ctlColumnText->text(), QString("%1 columns").arg(expected));
        }
        // One click up gives 2 at once, so the refused clicks at 1 weren't stored up.
        ClickArrow(dialog.m_ctlColumnSpin, QStyle::SC_ScrollBarSubLine);
        QCOMPARE(dialog.m_ctlColumnText->text(), QString("2 columns"));
    }

    void otherScrollCodesLeaveTheCount()
    {
        CExportHtmlDlg dialog;
        dialog.show();
        for (auto action : {QAbstractSlider::SliderPageStepAdd, QAbstractSlider::SliderPageStepSub,
                            QAbstractSlider::SliderToMinimum, QAbstractSlider::SliderToMaximum,
                            QAbstractSlider::SliderMove}) {
            dialog.m_ctlColumnSpin->triggerAction(action);
            QCOMPARE(dialog.m_nPageColumns, 5);
            QCOMPARE(dialog.m_ctlColumnText->text(), QString("5 columns"));
        }
        // The bar's own position never runs out, so its arrows keep stepping.
        for (int i = 0; i < 3; ++i)
            ClickArrow(dialog.m_ctlColumnSpin, QStyle::SC_ScrollBarAddLine);
        QCOMPARE(dialog.m_nPageColumns, 2);
    }

    void fileNameStopsAtThousandCharacters()
    {
        CExportHtmlDlg dialog;
        dialog.show();
        QLineEdit* edit = dialog.FileNameEdit();
        edit->selectAll();
        QTest::keyClicks(edit, QString(999, 'a'));
        // The b is character 1000, so c and d are dropped.
        QTest::keyClicks(edit, "bcd");
        QCOMPARE(edit->text(), QString(999, 'a') + "b");
        dialog.accept();
        QCOMPARE(dialog.m_strFileName.size(), 1000);
    }

    void titleStopsAtTwoThousandCharacters()
    {
        CExportHtmlDlg dialog;
        dialog.show();
        QPlainTextEdit* edit = dialog.TitleEdit();
        edit->selectAll();
        edit->insertPlainText(QString(1990, 't'));
        QTest::keyClicks(edit, "0123456789xyz");  // three past the limit are refused
        QCOMPARE(edit->toPlainText(), QString(1990, 't') + "0123456789");
        // A pasted piece is cut where the room ends; a line break takes two.
        edit->selectAll();
        // The insertion replaces the 2000 selected characters, so they must not count against the
        // room for the new text.
        edit->insertPlainText(QString(1995, 'p'));
        // A line break counts as two because it is stored as two characters: 1995 and "ab" make
        // 1997, the break 1999 and c 2000, so d is lost.
        edit->insertPlainText("ab\ncd");
        QCOMPARE(edit->toPlainText(), QString(1995, 'p') + "ab\nc");
        // The cursor goes before the c, so a refused insertion in the middle must also leave the
        // text after it alone.
        edit->moveCursor(QTextCursor::End);
        edit->moveCursor(QTextCursor::Left);
        edit->insertPlainText("\n");  // a second line break would make 2002
        QCOMPARE(edit->toPlainText(), QString(1995, 'p') + "ab\nc");
        dialog.accept();
        QCOMPARE(dialog.m_strTitle, QString(1995, 'p') + "ab\r\nc");
    }

    void okStoresTheTextsWithLineBreaksAsTyped()
    {
        CExportHtmlDlg dialog;
        dialog.show();
        dialog.FileNameEdit()->setText("album.html");
        QPlainTextEdit* title = dialog.TitleEdit();
        title->clear();
        QTest::keyClicks(title, "Summer 2002");
        QTest::keyClick(title, Qt::Key_Return);
        // toPlainText turns a no-break space into a plain one, so the stored title, which has to
        // keep it, can't simply be taken from there.
        QTest::keyClicks(title, QString::fromUtf8("Ann\u00A0& Bob"));
        // Shift+Return puts a line separator into the text instead of starting a new paragraph;
        // both must be stored as a carriage return and line feed.
        QTest::keyClick(title, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(title, "end");
        // OK is the default button, so a Return that got through the title box would have set the
        // result to 1.
        QCOMPARE(dialog.result(), 0);
        QTest::mouseClick(dialog.findChild<QPushButton*>("control1"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.m_strFileName, QString("album.html"));
        QCOMPARE(dialog.m_strTitle, QString::fromUtf8("Summer 2002\r\nAnn\u00A0& Bob\r\nend"));
        // The box reports 25 characters, with one per line break, while the stored title has 27.
        QCOMPARE(CExportHtmlDlg::StoredTitleLength(title->toPlainText()),
                 int(dialog.m_strTitle.size()));
    }

    void enterInTheTitleMakesANewLine()
    {
        CExportHtmlDlg dialog;
        dialog.show();
        QPlainTextEdit* title = dialog.TitleEdit();
        title->setFocus();
        title->moveCursor(QTextCursor::End);
        QTest::keyClick(title, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QCOMPARE(title->toPlainText(), QString("Quenvale Thumbnail Page\n"));
    }

    void emptyTextsAreAcceptedUnchanged()
    {
        CExportHtmlDlg dialog;
        dialog.show();
        dialog.FileNameEdit()->clear();
        dialog.TitleEdit()->clear();
        dialog.accept();
        QCOMPARE(dialog.m_strFileName, QString());
        QCOMPARE(dialog.m_strTitle, QString());
    }

    void cancelLeavesTheMembers()
    {
        CExportHtmlDlg dialog;
        dialog.show();
        dialog.FileNameEdit()->setText("other.htm");
        QTest::mouseClick(dialog.findChild<QPushButton*>("control2"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.m_strFileName, QString("Untitled.htm"));
    }

    void membersSetBeforeShowingFillTheBoxes()
    {
        CExportHtmlDlg dialog;
        // The members are set after the constructor has run, so the boxes have to be filled when
        // the dialog is shown, not when it is built.
        dialog.m_strTitle = "one\r\ntwo";
        dialog.m_nPageColumns = 3;
        dialog.show();
        QCOMPARE(dialog.TitleEdit()->toPlainText(), QString("one\ntwo"));
        QCOMPARE(dialog.m_ctlColumnText->text(), QString("3 columns"));
        dialog.accept();
        QCOMPARE(dialog.m_strTitle, QString("one\r\ntwo"));
    }

    void controlsLieInsideTheDialog()
    {
        CExportHtmlDlg dialog;
        dialog.show();
        const QRect client = dialog.rect();
        for (const quenvale::DialogControl& control :
             quenvale::ExportHtmlDialogTemplate().controls) {
            if (control.id == quenvale::kNoControlId)
                continue;
            QWidget* widget = dialog.findChild<QWidget*>(QString("control%1").arg(control.id));
            QVERIFY2(widget, qPrintable(QString::number(control.id)));
            // geometry is relative to the widget's parent, so this comparison assumes that the
            // controls are direct children of the dialog.
            QVERIFY2(client.contains(widget->geometry()), qPrintable(QString::number(control.id)));
        }
        QVERIFY(dialog.m_ctlColumnSpin->orientation() == Qt::Vertical);
        QVERIFY(dialog.findChild<QPushButton*>("control1")->isDefault());
    }
};

QTEST_MAIN(ExportDialogTest)
#include "export_dialog_test.moc"
