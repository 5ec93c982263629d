#pragma once
// File names are bytes; most are UTF-8, some (from old camera cards and
// archives) are not. Plain C++: no Qt.
#include <string>
#include <string_view>

namespace quenvale {

// The length of the valid UTF-8 sequence at the start of bytes, with its code
// point in codePoint; 0 when the first byte does not begin one (overlong
// forms, encoded surrogates and values beyond U+10FFFF are not valid).
int Utf8SequenceLength(std::string_view bytes, char32_t& codePoint);

// bytes with every byte that is not part of valid UTF-8 as U+FFFD: a name
// as it can be shown.
std::string ToValidUtf8(std::string_view bytes);

}  // namespace quenvale
