#include "series/series_naming.h"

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

}  // namespace quenvale
