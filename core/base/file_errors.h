#pragma once
// The file-error texts a user reads when a file operation fails, chosen from errno.
#include "core/base/outcome.h"

#include <string>

namespace quenvale {

// "Access to %1 was denied.", "%1 was not found.", ... with path in place of %1.
std::string FileErrorText(int errorNumber, const std::string& path);

// A failed file operation as an outcome: its text is FileErrorText's, its kind
// NotFound, Exists or FileError by the errno. 0 is done.
Outcome FileOutcome(int errorNumber, const std::string& path);

}  // namespace quenvale
