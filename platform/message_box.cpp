#include "platform/message_box.h"

#include "common/messages.h"

#include <QApplication>
#include <QMessageBox>

namespace quenvale {
namespace {
MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler;
    return handler;
}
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
