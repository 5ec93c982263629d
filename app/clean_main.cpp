// quenvale-clean: the workbench's cleaning for scripts and batch work.
#include "app/clean_options.h"
#include "app/terminal_text.h"
#include "common/messages.h"
#include "filters/catalogue.h"
#include "photo/picture_loading.h"
#include "photo/pixel_cleaner.h"
#include "series/series_run.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Rewrites one terminal line as the operation goes on; only whole percents are drawn.
ProgressCallback TerminalProgress(const std::string& label)
{
    // last lives inside the returned callback and starts at -1, so the first call draws even 0%,
    // and each operation, given a callback of its own, starts afresh.
    return [label, last = -1](float fraction) mutable {
        // The fraction is cut, not rounded: 0.257 is drawn as 25% and 0.999 as 99%.
        const int percent = fraction >= 1.0f ? 100 : int(fraction * 100.0f);
        if (percent == last)
            return;
        last = percent;
        // The carriage return goes back to the start of the line and no newline follows, so the
        // next call overwrites this text; the fixed width of the number keeps the line equally
        // long from 0% to 100%.
        std::fprintf(stderr, "\r%s %3d%%", label.c_str(), percent);
        std::fflush(stderr);
    };
}

// Decodes one picture, runs the operations on it and writes the result once at the end. The return
// value is the exit code: 0 when the copy was saved, 1 when the output is the input itself,
// decoding failed or saving failed. options.inputs must hold at least one path, since its first
// entry is read at once.
int CleanOne(const quenvale::CleanOptions& options)
{
    const std::string name = std::filesystem::path(options.inputs.front()).filename().string();

    // The cleaned copy never takes the place of the picture it was made from.
    std::error_code sameError;
    // equivalent compares the files, not the spelling of their paths, so a symbolic link to the
    // input is caught too. With an error code passed in it gives false when the output does not
    // exist yet, and the work goes on.
    if (std::filesystem::equivalent(options.inputs.front(), options.output, sameError)) {
        std::fprintf(stderr, "quenvale-clean: %s: OUTPUT is the same file as INPUT\n",
                     quenvale::TerminalText(options.output).c_str());
        return 1;
    }
    // Nothing is recovered here, so no original is kept beside the working
    // copy: one grid, and pictures twice as large fit the memory bound.
    CPixelCleaner cleaner;
    CBitmap decoded;
    quenvale::DecodedInfo info;
    quenvale::DecodeOptions decodeOptions;
    decodeOptions.singleGrid = true;
    const quenvale::DecodeStatus status =
        quenvale::DecodePictureFile(options.inputs.front(), decoded, &info, decodeOptions);
    if (status != quenvale::DecodeStatus::Ok) {
        std::fprintf(stderr, "quenvale-clean: %s: %s\n",
                     quenvale::TerminalText(options.inputs.front()).c_str(),
                     quenvale::DecodeFailureText(status, info).c_str());
        return 1;
    }
    // The size is read before MoveTo hands the grid to the cleaner, so it does not depend on what
    // decoded holds afterwards.
    cleaner.m_nWidth = decoded.Width();
    cleaner.m_nHeight = decoded.Height();
    decoded.MoveTo(*cleaner.m_pWorking);

    // Progress is drawn only when standard error is a terminal; in a log file the carriage returns
    // and erase codes would be clutter.
    const bool showProgress = ::isatty(STDERR_FILENO);
    // One cleaner serves the whole loop, so a later operation works on the picture as the earlier
    // ones left it.
    for (int operation : options.operations) {
        if (showProgress)
            cleaner.SetProgressCallback(
                TerminalProgress(quenvale::TerminalText(name) + ": "
                                 + quenvale::kOperations[operation].itemText));
        const auto arguments =
            quenvale::ArgumentsFromSliders(operation, options.sensibility, options.quality);
        quenvale::RunOperation(cleaner, operation, arguments);
        // Erases the progress text, so the status line printed next starts on an empty line.
        if (showProgress)
            std::fprintf(stderr, "\r\033[K");
        std::printf("%s\n", quenvale::TerminalText(quenvale::CleanStatusLine(
                                 name, cleaner.m_nWidth, cleaner.m_nHeight, operation,
                                 cleaner.m_nFound))
                                 .c_str());
        // Standard output is buffered in blocks when it is a pipe or a file; the flush lets a
        // reading script see the line as soon as its operation ends.
        std::fflush(stdout);
    }

    std::string errorText;
    // Saving waits for the last operation, so a failure here comes after status lines that are
    // already printed; a script must go by the exit code.
    if (!cleaner.SavePhoto(options.output, quenvale::kSaveQuality, errorText)) {
        std::fprintf(stderr, "quenvale-clean: %s\n", quenvale::TerminalText(errorText).c_str());
        return 1;
    }
    return 0;
}

// The signal handler sets it and the series polls it through stopRequested; it is atomic so that
// it can change while the series is reading it.
std::atomic<bool> g_stopSeries{false};

extern "C" void StopSeriesOnSignal(int)
{
    // The pictures being cleaned are finished and written; a second Ctrl+C ends at once.
    g_stopSeries = true;
    std::signal(SIGINT, SIG_DFL);
}

// Hands all inputs to RunSeries with a single operation, the first in options.operations, so that
// list must not be empty.
int CleanSeries(const quenvale::CleanOptions& options)
{
    std::vector<quenvale::SeriesPicture> pictures;
    for (const std::string& input : options.inputs)
        pictures.push_back({input, std::filesystem::path(input).filename().string()});

    quenvale::SeriesSettings settings;
    settings.operation = options.operations.front();
    settings.sensibility = options.sensibility;
    settings.quality = options.quality;
    settings.directory = options.directory;
    settings.nameTemplate = options.nameTemplate;
    settings.continueNumbering = options.continueNumbering;

    const bool showProgress = ::isatty(STDERR_FILENO);
    const int count = int(pictures.size());
    quenvale::SeriesCallbacks callbacks;
    // showProgress and count are captured by reference, so this callback must not outlive the
    // function.
    callbacks.pictureDone = [&](const quenvale::SeriesPictureResult& result) {
        if (showProgress)
            std::fprintf(stderr, "\r\033[K");
        std::printf("%s\n", quenvale::TerminalText(quenvale::SeriesLogLine(result, count)).c_str());
        std::fflush(stdout);
    };
    if (showProgress)
        callbacks.progress = [last = -1](float fraction) mutable {
            const int percent = int(fraction * 100.0f);
            if (percent == last)
                return;
            last = percent;
            std::fprintf(stderr, "\rseries %3d%%", percent);
            std::fflush(stderr);
        };
    callbacks.stopRequested = [] { return g_stopSeries.load(); };

    // The handler is in place only while the series runs; afterwards Ctrl+C ends the program at
    // once again.
    std::signal(SIGINT, StopSeriesOnSignal);
    const quenvale::SeriesSummary summary = quenvale::RunSeries(pictures, settings, callbacks);
    std::signal(SIGINT, SIG_DFL);
    if (showProgress)
        std::fprintf(stderr, "\r\033[K");
    if (!summary.error.empty())
        std::fprintf(stderr, "quenvale-clean: %s\n",
                     quenvale::TerminalText(summary.error).c_str());
    std::printf("%s\n", quenvale::SeriesClosingLine(summary).c_str());
    // One failed picture among many written ones is enough for exit code 1, and so is a series
    // that was stopped early.
    return summary.failed == 0 && !summary.stopped ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    quenvale::CleanOptions options;
    std::string error;
    switch (quenvale::ParseCleanOptions(argc, argv, options, error)) {
    case quenvale::ParseResult::Help:
        std::fputs(quenvale::CleanUsage().c_str(), stdout);
        return 0;
    case quenvale::ParseResult::Error:
        std::fprintf(stderr, "quenvale-clean: %s\nTry 'quenvale-clean --help'.\n",
                     quenvale::TerminalText(error).c_str());
        // 2 marks a command line that could not be read, apart from the 1 that stands for cleaning
        // that failed.
        return 2;
    case quenvale::ParseResult::Ok:
        break;
    }
    return options.series ? CleanSeries(options) : CleanOne(options);
}
