/*
 * Decodes UTF-8 strictly, one sequence at a time, and uses that to make arbitrary bytes
 * displayable. ToValidUtf8 walks its input by the lengths Utf8SequenceLength returns, where 0
 * means one byte to replace. A return of 0 leaves codePoint as it was.
 */
#include "core/base/utf8.h"

namespace quenvale {

int Utf8SequenceLength(std::string_view bytes, char32_t& codePoint)
{
    if (bytes.empty())
        return 0;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = at(0);
    if (first < 0x80) {
        codePoint = first;
        return 1;
    }
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0)
            low = 0xA0;  // no overlong forms
        if (first == 0xED)
            high = 0x9F;  // no encoded surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        if (first == 0xF4)
            high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off by the end of the input is not read past it.
    if (bytes.size() < std::size_t(length) || at(1) < low || at(1) > high)
        return 0;
    // Keeps the lead byte's payload bits: E6 97 A5 starts as 6, becomes 0x197, then 0x65E5.
    char32_t value = first & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) {
        const unsigned char next = at(std::size_t(i));
        if (next < 0x80 || next > 0xBF)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    codePoint = value;
    return length;
}

std::string ToValidUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t c = 0;
        const int length = Utf8SequenceLength(bytes, c);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Dropping a single byte keeps a valid character behind a broken lead: E0 41 gives
            // U+FFFD and "A".
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, std::size_t(length)));
            bytes.remove_prefix(std::size_t(length));
        }
    }
    return out;
}

}  // namespace quenvale
