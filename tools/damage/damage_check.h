#pragma once
// What one damaged file must go through without harm: the loader, the
// browser's thumbnail, the seven operations and saving, and, when asked, the
// command-line cleaner in a process of its own.
#include <string>

namespace quenvale::damage {

struct CheckResult {
    bool loaded = false;
    int width = 0;
    int height = 0;
    std::string problem;  // empty when every promise held
};

// Loads path as the workbench does and checks the outcome: the picture with
// the size its header gives, or the loader's failure with its message. A
// loaded picture is cleaned by each operation in turn and saved at quality 99
// into workFolder, and the saved file must load with the same size.
CheckResult CheckDamagedFile(const std::string& path, const std::string& workFolder);

// Runs `program path workFolder/cli.jpg` and checks it agrees with loaded: a
// written file and exit status 0, or exit status 1 with the loader's message
// on standard error. Never a signal, never a sanitizer report. Returns the problem, or "".
std::string CheckCommandLine(const std::string& program, const std::string& path,
                             const std::string& workFolder, bool loaded);

}  // namespace quenvale::damage
