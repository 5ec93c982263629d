#pragma once
// The command line of quenvale-import.
#include "core/batch/import_run.h"

#include <string>

namespace quenvale {

enum class ImportParse { Ok, Help, Error };

// Fills options (sources, destination, template, cleaning) from the arguments.
ImportParse ParseImportOptions(int argc, char** argv, ImportOptions& options, std::string& error);
std::string ImportUsage();

}  // namespace quenvale
