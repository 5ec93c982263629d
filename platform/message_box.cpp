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
    return MessageAnswer::No;
}

MessageAnswer ShowMessageBox(const QString& text, MessageButtons buttons)
{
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
