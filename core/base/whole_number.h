#pragma once
// Whole numbers typed by a person or read from a text file: all of the text must
// be the number, and the number must lie in the range asked for.
#include <charconv>
#include <string_view>
#include <system_error>

namespace quenvale {

inline bool ParseWholeNumber(std::string_view text, int low, int high, int& value)
{
    int parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec != std::errc() || end != text.data() + text.size() || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

}  // namespace quenvale
