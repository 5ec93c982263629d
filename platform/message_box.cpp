#include "platform/message_box.h"

#include "common/messages.h"

#include <QApplication>
#include <QMessageBox>

#include <utility>

namespace quenvale {
namespace {
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}
MessageAnswer g_shownDefault = MessageAnswer::Ok;
}  // namespace

MessageAnswer ShowMessageBox(const QString& text, MessageButtons buttons,
                             MessageAnswer defaultAnswer)
{
    if (buttons == MessageButtons::Ok)
        defaultAnswer = MessageAnswer::Ok;
    else if (defaultAnswer == MessageAnswer::Ok)
        defaultAnswer = MessageAnswer::Yes;
    // Boxes may nest (a handler that shows another): each sees its own default.
    const MessageAnswer outer = std::exchange(g_shownDefault, defaultAnswer);
    struct Restore {
        MessageAnswer previous;
        ~Restore() { g_shownDefault = previous; }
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
                                              defaultAnswer == MessageAnswer::No
                                                  ? QMessageBox::No
                                                  : QMessageBox::Yes);
    return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

MessageAnswer DefaultAnswerOfShownBox()
{
    return g_shownDefault;
}

QString ReplaceQuestion(const QString& name)
{
    return QStringLiteral("%1 already exists. Do you want to replace it?").arg(name);
}

bool AskToReplace(const QString& question)
{
    // Enter must not replace a file the person did not look at.
    return ShowMessageBox(question, MessageButtons::YesNo, MessageAnswer::No)
           == MessageAnswer::Yes;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::swap(Handler(), handler);
    return handler;
}

void RouteCoreMessagesToBoxes()
{
    SetMessageHandler([](const std::string& text) {
        ShowMessageBox(QString::fromStdString(text), MessageButtons::Ok);
    });
}

}  // namespace quenvale
