#pragma once
// `quenvale PICTURE`: the cleaning workbench on one picture, and nothing else.
#include <QString>

namespace quenvale {

// Runs the workbench on path (as FromLocalPath carries it) until it closes.
// A picture that cannot be loaded is told about, naming the file and why, and
// no window is left open: the result is then 1, the process's exit status;
// otherwise 0.
int RunWorkbenchOn(const QString& path);

}  // namespace quenvale
