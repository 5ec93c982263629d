#pragma once
// Text for a terminal or a log read line by line. File names may hold any
// byte but '/' and NUL: a newline would split a line of the log in two, an
// escape sequence would reach the terminal and act there.
#include <string>
#include <string_view>

namespace quenvale {

// text with every control character written out as an escape: \n, \r and \t
// as such, other C0 characters and DEL as \xHH, the C1 characters (U+0080 to
// U+009F) as the \xHH of their two bytes, and so is every byte that is not
// part of valid UTF-8 (a lone 0x9B is a terminal's CSI). Everything else,
// letters of every script included, is kept.
std::string TerminalText(std::string_view text);

}  // namespace quenvale
