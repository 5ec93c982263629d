/*
 * Turns a typed template into a plain ASCII file name stem, builds numbered JPEG names from it,
 * and scans a folder for the number a later series starts at. The scan accepts the names the
 * builder writes, so a change to the digits or the extension has to be made in both. Both expect a
 * template that is already cleaned.
 */
#include "core/batch/series_naming.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <string_view>

#include <cstdio>

namespace quenvale {

std::string SanitizeTemplate(const std::string& text)
{
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Compared as unsigned bytes, so no locale can let a byte of 128 and above through.
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            u == '_')
            clean.push_back(c);
    }
    return clean.empty() ? std::string("Fixed") : clean;
}

std::string SeriesFileName(const std::string& cleanTemplate, int index)
{
    char number[16];
    std::snprintf(number, sizeof number, "%.5d", index);
    return cleanTemplate + number + ".jpg";
}

int NextSeriesNumber(const std::string& directory, const std::string& cleanTemplate)
{
    DIR* folder = ::opendir(directory.c_str());
    // A folder that cannot be opened counts as one without matches.
    if (!folder)
        return 0;
    // Starts at -1 so that no match gives 0.
    long long highest = -1;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        // Five digits and the four of ".jpg"; this also keeps both cuts below in range.
        if (name.size() < cleanTemplate.size() + 5 + 4 || !name.starts_with(cleanTemplate))
            continue;
        const std::string_view digits =
            name.substr(cleanTemplate.size(), name.size() - cleanTemplate.size() - 4);
        const std::string_view extension = name.substr(name.size() - 4);
        if (digits.size() > 9 || extension.size() != 4 || extension[0] != '.'
            || std::tolower(extension[1]) != 'j' || std::tolower(extension[2]) != 'p'
            || std::tolower(extension[3]) != 'g'
            || !std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // At most 999999999, so the number and its successor fit an int.
        long long number = 0;
        for (char c : digits)
            number = number * 10 + (c - '0');
        highest = std::max(highest, number);
    }
    ::closedir(folder);
    return int(highest + 1);
}

}  // namespace quenvale
