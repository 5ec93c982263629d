#pragma once
// Message boxes: errors with OK, questions with Yes and No. Tests replace the
// box with a handler that reads the text and gives the answer.
//
// A question whose Yes throws work away is asked with YesNoDefaultNo, so that
// Enter pressed without reading keeps the work.
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace quenvale {

enum class MessageButtons { Ok, YesNo, YesNoDefaultNo };
enum class MessageAnswer { Ok, Yes, No };

using MessageBoxHandler = std::function<MessageAnswer(const QString& text, MessageButtons)>;

// The answer Enter gives: the default button of the box.
MessageAnswer DefaultAnswer(MessageButtons buttons);

// Shows text in a modal box over the active window and returns the answer.
MessageAnswer ShowMessageBox(const QString& text, MessageButtons buttons = MessageButtons::Ok);

// The default button of the box being shown (Ok for an OK box), for a
// replacing handler that checks what Enter would have answered.
MessageAnswer DefaultAnswerOfShownBox();

// "NAME already exists. Do you want to replace it?"
QString ReplaceQuestion(const QString& name);
// Asks question with Yes and No, No the default: true only for Yes.
bool AskToReplace(const QString& question);

// Replaces the real box (an empty handler restores it); returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// A question answered by buttons of its own (Finish, Undo, Leave it). Returns
// the index in buttons of the one pressed. defaultButton is what Enter
// presses and also what Esc and the close box answer, so a reflex never
// chooses anything else.
using ChoiceHandler =
    std::function<int(const QString& text, const QStringList& buttons, int defaultButton)>;
int AskChoice(const QString& text, const QStringList& buttons, int defaultButton);
// Replaces the real box (an empty handler restores it); returns the previous one.
ChoiceHandler SetChoiceHandler(ChoiceHandler handler);

}  // namespace quenvale
