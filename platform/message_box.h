#pragma once
// Message boxes: errors with OK, questions with Yes and No. Tests replace the
// box with a handler that reads the text and gives the answer.
#include <QString>

#include <functional>

class QWidget;

namespace quenvale {

enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

using MessageBoxHandler = std::function<MessageAnswer(const QString& text, MessageButtons)>;

// Shows text in a modal box over the active window and returns the answer.
// defaultAnswer is the button Enter presses in a Yes/No box; a question whose
// Yes loses something (a file replaced, work discarded) gives No.
MessageAnswer ShowMessageBox(const QString& text, MessageButtons buttons = MessageButtons::Ok,
                             MessageAnswer defaultAnswer = MessageAnswer::Yes);

// The default button of the box being shown (Ok for an OK box), for a
// replacing handler that checks what Enter would have answered.
MessageAnswer DefaultAnswerOfShownBox();

// "NAME already exists. Do you want to replace it?"
QString ReplaceQuestion(const QString& name);
// Asks question with Yes and No, No the default: true only for Yes.
bool AskToReplace(const QString& question);

// Replaces the real box (an empty handler restores it); returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Routes the core's messages (common/messages.h) to message boxes with OK.
void RouteCoreMessagesToBoxes();

}  // namespace quenvale
