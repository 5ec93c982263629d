#pragma once
#include <ctime>
#include <string>

namespace quenvale {

// The local date as "%4d_%02d_%02d" (2002_03_05) and "%4d%02d%02d" (20020305).
std::string DateWithUnderscores(std::time_t when = std::time(nullptr));
std::string DateCompact(std::time_t when = std::time(nullptr));
// The local date as "%4d-%02d-%02d" (2002-03-05), as a defect map records it.
std::string DateWithHyphens(std::time_t when = std::time(nullptr));

}  // namespace quenvale
