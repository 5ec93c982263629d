// The real message box: the button Enter presses is the one the caller chose.
#include "gui/platform/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace quenvale;

class MessageBoxTest : public QObject {
    Q_OBJECT
private slots:
    void enterGivesTheDefaultAnswer_data();
    void enterGivesTheDefaultAnswer();
};

void MessageBoxTest::enterGivesTheDefaultAnswer_data()
{
    QTest::addColumn<MessageButtons>("buttons");
    QTest::addColumn<MessageAnswer>("answer");
    QTest::newRow("Yes and No") << MessageButtons::YesNo << MessageAnswer::Yes;
    QTest::newRow("Yes and No, No by default")
        << MessageButtons::YesNoDefaultNo << MessageAnswer::No;
}

void MessageBoxTest::enterGivesTheDefaultAnswer()
{
    QFETCH(MessageButtons, buttons);
    QFETCH(MessageAnswer, answer);
    QCOMPARE(DefaultAnswer(buttons), answer);
    QString defaultText;
    // Queued before ShowMessageBox because that call blocks until the box closes; the timer fires
    // from the box's own event loop.
    QTimer::singleShot(0, [&] {
        // On a timeout this returns from the lambda only, not from the test function.
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The caption is copied before the key press, because the box may be gone once Enter has
        // closed it.
        if (box->defaultButton())
            defaultText = box->defaultButton()->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QCOMPARE(ShowMessageBox("Really?", buttons), answer);
    // Captions can carry a mnemonic mark, so "&Yes" is compared as "Yes". A text left empty
    // because the box had no default button fails here.
    QCOMPARE(defaultText.remove('&'), answer == MessageAnswer::Yes ? QString("Yes")
                                                                     : QString("No"));
}

QTEST_MAIN(MessageBoxTest)
#include "message_box_test.moc"
