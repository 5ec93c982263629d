#pragma once
// The core's one way to tell the user something. The command-line tools print
// the text, the GUI shows a message box, tests capture it.
#include <functional>
#include <string>

namespace quenvale {

using MessageHandler = std::function<void(const std::string& text)>;

// Shows text through the installed handler (standard error when none is set).
void ShowMessage(const std::string& text);

// Installs a handler and returns the one it replaces.
MessageHandler SetMessageHandler(MessageHandler handler);

}  // namespace quenvale
