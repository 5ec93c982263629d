/*
 * Shows messages and questions, through Qt's boxes unless a handler has been set to answer
 * instead. Plain boxes and multi-button choices each have a handler of their own, kept in a
 * function-local static that the showing and the setting function share. Messages from the core
 * end up here too, once they have been routed.
 */
#include "platform/message_box.h"

#include "common/messages.h"

#include <algorithm>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace quenvale {
namespace {
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}
}  // namespace

MessageAnswer ShowMessageBox(const QString& text, MessageButtons buttons)
{
    if (Handler())
        return Handler()(text, buttons);
    QWidget* parent = QApplication::activeWindow();
    const QString title = QApplication::applicationDisplayName();
    if (buttons == MessageButtons::Ok) {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
        return MessageAnswer::Ok;
    }
    const auto answer = QMessageBox::question(parent, title, text,
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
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
    // This comes before the clamp, whose upper bound would be -1 for an empty list, below its
    // lower one.
    if (buttons.isEmpty())
        return -1;
    // With three buttons, 7 becomes 2 and -4 becomes 0, so a handler also gets a valid index.
    defaultButton = std::clamp(defaultButton, 0, int(buttons.size()) - 1);
    if (TheChoiceHandler())
        return TheChoiceHandler()(text, buttons, defaultButton);
    QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), text,
                    QMessageBox::NoButton, QApplication::activeWindow());
    QList<QPushButton*> pressed;
    for (const QString& label : buttons)
        pressed.append(box.addButton(label, QMessageBox::ActionRole));
    box.setDefaultButton(pressed.value(defaultButton));
    // Custom action buttons give Qt no cancel button to infer, so Escape is tied to the default.
    box.setEscapeButton(pressed.value(defaultButton));
    box.exec();
    // The list holds the buttons in label order, so a position in it is the answer; no clicked
    // button gives -1 and falls back to the default.
    const int chosen = int(pressed.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
    return chosen < 0 ? defaultButton : chosen;
}

ChoiceHandler SetChoiceHandler(ChoiceHandler handler)
{
    std::swap(TheChoiceHandler(), handler);
    return handler;
}

void RouteCoreMessagesToBoxes()
{
    SetMessageHandler([](const std::string& text) {
        ShowMessageBox(QString::fromStdString(text), MessageButtons::Ok);
    });
}

}  // namespace quenvale
