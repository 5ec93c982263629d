#pragma once
// The command line of quenvale-clean.
#include <string>
#include <vector>

namespace quenvale {

struct CleanOptions {
    std::vector<int> operations;  // catalogue indexes, in the order given
    int sensibility = 80;         // the "Filter Sensibility" slider, 0..99
    int quality = 10;             // the "Filter Quality" slider, 0..20
    std::vector<std::string> inputs;
    std::string output;
};

enum class ParseResult { Ok, Help, Error };

ParseResult ParseCleanOptions(int argc, char** argv, CleanOptions& options, std::string& error);
std::string CleanUsage();

}  // namespace quenvale
