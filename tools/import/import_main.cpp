// quenvale-import: photos from a camera card into dated folders, each
// camera's defects cleaned on the way.
#include "core/base/terminal_text.h"
#include "core/batch/import_run.h"
#include "tools/import/import_options.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The only state the signal handler shares with the run: StopOnSignal sets it and stopRequested
// below reads it.
std::atomic<bool> g_stop{false};

extern "C" void StopOnSignal(int)
{
    // The photos being written are finished and named; a second Ctrl+C ends at once.
    g_stop = true;
    std::signal(SIGINT, SIG_DFL);
}

void PrintError(const std::string& text)
{
    // File names can carry control characters, so the text is escaped before it reaches the
    // terminal.
    std::fprintf(stderr, "quenvale-import: %s\n", quenvale::TerminalText(text).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    quenvale::ImportOptions options;
    std::string error;
    switch (quenvale::ParseImportOptions(argc, argv, options, error)) {
    case quenvale::ImportParse::Help:
        std::fputs(quenvale::ImportUsage().c_str(), stdout);
        return 0;
    case quenvale::ImportParse::Error:
        std::fprintf(stderr, "quenvale-import: %s\nTry 'quenvale-import --help'.\n",
                     quenvale::TerminalText(error).c_str());
        return 2;
    case quenvale::ImportParse::Ok:
        break;
    }

    // Progress is drawn only on a terminal; a redirected stderr holds plain error lines.
    const bool showProgress = ::isatty(STDERR_FILENO);
    quenvale::ImportCallbacks callbacks;
    // The progress line has no newline, so it is erased before a result is printed, or its tail
    // would stay beside the text.
    callbacks.photoDone = [&](const quenvale::ImportPhotoResult& result) {
        if (showProgress)
            std::fprintf(stderr, "\r\033[K");
        std::printf("%s\n", quenvale::TerminalText(quenvale::ImportLine(result)).c_str());
        // Into a pipe stdout is buffered in blocks; the flush lets a reader see each photo as it
        // is done.
        std::fflush(stdout);
        if (!result.note.empty())
            PrintError(result.sourceName + ": " + result.note);
    };
    // The closure keeps the last percentage and redraws only on a change: 1 of 3 gives 33. It
    // starts at -1 so that 0% is drawn too, and a total of 0 counts as 100 rather than dividing by
    // zero.
    if (showProgress)
        callbacks.progress = [last = -1](std::uint64_t done, std::uint64_t total) mutable {
            const int percent = total == 0 ? 100 : int(done * 100 / total);
            if (percent == last)
                return;
            last = percent;
            std::fprintf(stderr, "\rimport %3d%%", percent);
            std::fflush(stderr);
        };
    callbacks.stopRequested = [] { return g_stop.load(); };

    std::signal(SIGINT, StopOnSignal);
    const quenvale::ImportSummary summary = quenvale::RunImport(options, callbacks);
    // Nothing reads the flag once the run is over, so Ctrl+C gets its usual effect back.
    std::signal(SIGINT, SIG_DFL);
    if (showProgress)
        std::fprintf(stderr, "\r\033[K");
    if (!summary.outcome)
        PrintError(summary.outcome.Text());
    if (summary.notStarted > 0)
        PrintError("stopped; " + std::to_string(summary.notStarted) +
                   (summary.notStarted == 1 ? " photo was" : " photos were") + " not imported.");
    std::printf("%s\n", quenvale::ImportSummaryLine(summary).c_str());
    // A stopped run exits with 1 even when no photo failed; 2 is kept for bad arguments.
    return summary.failed == 0 && !summary.stopped ? 0 : 1;
}
