/*
 * Asks the person through modal boxes, or through a replacing handler when one is set.
 * ShowMessageBox records which buttons are up, so a handler can call DefaultAnswerOfShownBox while
 * it runs; AskToReplace builds on it with No as the default. AskChoice has a handler of its own
 * and does not touch that record. The handlers and the record are shared by the whole process and
 * have no lock.
 */
#include "gui/platform/message_box.h"

#include <algorithm>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace quenvale {
namespace {
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}
// The buttons of the box being shown; boxes may nest (a handler that shows
// another), each sees its own.
MessageButtons g_shownButtons = MessageButtons::Ok;
}  // namespace

MessageAnswer DefaultAnswer(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return MessageAnswer::Ok;
    case MessageButtons::YesNo: return MessageAnswer::Yes;
    case MessageButtons::YesNoDefaultNo: return MessageAnswer::No;
    }
    // Reached only by a value outside the enum; No is the answer that agrees to nothing.
    return MessageAnswer::No;
}

MessageAnswer ShowMessageBox(const QString& text, MessageButtons buttons)
{
    // The outer box's buttons are put back by the destructor on each way out, an exception
    // included. When a YesNo handler shows an Ok box, the record reads Ok inside and YesNo again
    // afterwards.
    const MessageButtons outer = std::exchange(g_shownButtons, buttons);
    struct Restore {
        MessageButtons previous;
        ~Restore() { g_shownButtons = previous; }
    } restore{outer};
    if (Handler())
        return Handler()(text, buttons);
    QWidget* parent = QApplication::activeWindow();
    const QString title = QApplication::applicationDisplayName();
    if (buttons == MessageButtons::Ok) {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
        return MessageAnswer::Ok;
    }
    const auto answer = QMessageBox::question(parent, title, text,
                                              QMessageBox::Yes | QMessageBox::No,
                                              DefaultAnswer(buttons) == MessageAnswer::No
                                                  ? QMessageBox::No
                                                  : QMessageBox::Yes);
    // Anything other than Yes counts as No, so a closed box never agrees.
    return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

MessageAnswer DefaultAnswerOfShownBox()
{
    return DefaultAnswer(g_shownButtons);
}

QString ReplaceQuestion(const QString& name)
{
    return QStringLiteral("%1 already exists. Do you want to replace it?").arg(name);
}

bool AskToReplace(const QString& question)
{
    // Enter must not replace a file the person did not look at.
    return ShowMessageBox(question, MessageButtons::YesNoDefaultNo) == MessageAnswer::Yes;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    // After the swap the parameter holds the previous handler, which the caller can pass back
    // later to restore it.
    std::swap(Handler(), handler);
    return handler;
}

namespace {
ChoiceHandler& TheChoiceHandler()
{
    static ChoiceHandler handler;
    return handler;
}
}  // namespace

int AskChoice(const QString& text, const QStringList& buttons, int defaultButton)
{
    // Must come before the clamp, whose upper bound would be -1 with no buttons, below its lower
    // bound.
    if (buttons.isEmpty())
        return -1;
    // With three buttons, 7 becomes 2 and -4 becomes 0. The handler gets the clamped index too.
    defaultButton = std::clamp(defaultButton, 0, int(buttons.size()) - 1);
    if (TheChoiceHandler())
        return TheChoiceHandler()(text, buttons, defaultButton);
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), text,
                    QMessageBox::NoButton, QApplication::activeWindow());
    // Kept in the order of buttons, so a position in this list is the index to return.
    QList<QPushButton*> pressed;
    for (const QString& label : buttons)
        pressed.append(box.addButton(label, QMessageBox::ActionRole));
    box.setDefaultButton(pressed.value(defaultButton));
    box.setEscapeButton(pressed.value(defaultButton));
    box.exec();
    const int chosen = int(pressed.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
    // indexOf gives -1 when no listed button was clicked, and the default then stands in.
    return chosen < 0 ? defaultButton : chosen;
}

ChoiceHandler SetChoiceHandler(ChoiceHandler handler)
{
    std::swap(TheChoiceHandler(), handler);
    return handler;
}

}  // namespace quenvale
