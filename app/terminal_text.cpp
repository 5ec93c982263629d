/*
 * Makes text fit to print on one terminal line. TerminalText walks the bytes once: printable ASCII
 * and valid UTF-8 sequences are copied, while control characters and broken bytes come out as
 * visible escapes. Utf8Length decides whether a sequence may pass whole, and AppendHex writes the
 * bytes that may not.
 */
#include "app/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace quenvale {
namespace {

void AppendHex(std::string& out, std::uint8_t byte)
{
    // Five chars hold the backslash, the x, two digits and the closing zero: byte 0x1B becomes
    // \x1B.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
}

// The length of the valid UTF-8 sequence at text[i] (overlong forms,
// surrogates and code points past U+10FFFF are invalid); 0 when there is none.
std::size_t Utf8Length(std::string_view text, std::size_t i)
{
    const auto at = [&](std::size_t k) { return std::uint8_t(text[k]); };
    const std::uint8_t lead = at(i);
    std::size_t length;
    std::uint32_t point;
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, and the check keeps the loop below
    // within the text.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 0x03 and gives 0xC0 | 0x29 =
        // 0xE9.
        point = (point << 6) | (at(i + k) & 0x3F);
    }
    // The lead byte alone does not settle this: E0 80 80 has a valid lead but gives point 0, below
    // 0x800, and is refused as overlong.
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF
        || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    if (point >= 0x80 && point <= 0x9F)
        return 0;  // a C1 control character: escaped byte by byte
    return length;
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
        // Control characters below 0x20 and 0x7F get length 0 as well, so they share the hex
        // branch with broken UTF-8.
        const std::size_t length = byte >= 0x80 ? Utf8Length(text, i) : 0;
        if (length == 0) {
            AppendHex(out, byte);
            // Only one byte is skipped, so a valid character right after a broken byte is still
            // recognised.
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace quenvale
