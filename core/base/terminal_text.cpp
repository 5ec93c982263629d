#include "core/base/terminal_text.h"

#include "core/base/utf8.h"

#include <cstdint>
#include <cstdio>

namespace quenvale {
namespace {

void AppendHex(std::string& out, std::uint8_t byte)
{
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
}

// The length of the valid UTF-8 sequence at text[i] that may be printed as it
// is; 0 for invalid bytes and for a C1 control character, escaped byte by byte.
std::size_t PrintableUtf8Length(std::string_view text, std::size_t i)
{
    char32_t point = 0;
    const int length = Utf8SequenceLength(text.substr(i), point);
    return point >= 0x80 && point <= 0x9F ? 0 : std::size_t(length);
}

}  // namespace

std::string TerminalText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::uint8_t byte = std::uint8_t(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += char(byte);
            ++i;
            continue;
        }
        if (byte == '\n' || byte == '\r' || byte == '\t') {
            out += byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t";
            ++i;
            continue;
        }
        const std::size_t length = byte >= 0x80 ? PrintableUtf8Length(text, i) : 0;
        if (length == 0) {
            AppendHex(out, byte);
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace quenvale
