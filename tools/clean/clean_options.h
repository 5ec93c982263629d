#pragma once
// The command line of quenvale-clean.
#include "core/clean/catalogue.h"

#include <string>
#include <vector>

namespace quenvale {

struct CleanOptions {
    std::vector<int> operations;  // catalogue indexes, in the order given
    int sensibility = kDefaultSensibility;  // the "Filter Sensibility" slider, 0..99
    int quality = kDefaultQuality;          // the "Filter Quality" slider, 0..20
    std::vector<std::string> inputs;
    std::string output;           // the single-picture form
    // The series form (-d): every input cleaned into directory as
    // nameTemplate + running number + ".jpg".
    bool series = false;
    std::string directory;
    std::string nameTemplate;     // today's date "%4d_%02d_%02d" unless -t is given
    // The defects operation's map file; empty: each picture's camera's own.
    std::string defectMap;
    // --learn-defects: learn (or update) this map file from the inputs instead of cleaning.
    std::string learnMap;
    // Keep the source file's encoding; only the blocks holding cleaned pixels change.
    bool keepEncoding = false;
    bool continueNumbering = false;  // --continue-numbering: after the highest number there
};

enum class ParseResult { Ok, Help, Error };

ParseResult ParseCleanOptions(int argc, char** argv, CleanOptions& options, std::string& error);
std::string CleanUsage();

}  // namespace quenvale
