/*
 * Writes a time as a local calendar date; the public functions differ only in the format they hand
 * to Format.
 */
#include "core/base/local_date.h"

#include <cstdio>

namespace quenvale {
namespace {
std::string Format(std::time_t when, const char* format)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    // tm counts years from 1900 and months from 0: 102, 2, 5 becomes 2002, 3, 5.
    std::snprintf(text, sizeof text, format, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return text;
}
}  // namespace

std::string DateWithUnderscores(std::time_t when) { return Format(when, "%4d_%02d_%02d"); }
std::string DateCompact(std::time_t when) { return Format(when, "%4d%02d%02d"); }
std::string DateWithHyphens(std::time_t when) { return Format(when, "%4d-%02d-%02d"); }

}  // namespace quenvale
