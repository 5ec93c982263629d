// quenvale-clean: the workbench's cleaning for scripts and batch work.
#include "core/base/file_moves.h"
#include "core/base/terminal_text.h"
#include "core/batch/series_run.h"
#include "core/clean/camera_identity.h"
#include "core/clean/catalogue.h"
#include "core/clean/defect_photos.h"
#include "core/clean/pixel_cleaner.h"
#include "tools/clean/clean_options.h"

#include <algorithm>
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
    // label and last live inside the lambda by value, so the callback stays usable after this
    // function returns, and each call to TerminalProgress starts counting afresh. Starting last at
    // -1 lets 0% be drawn.
    return [label, last = -1](float fraction) mutable {
        // The cast drops the remainder, so 0.999 shows 99% and 100% appears only once the fraction
        // has reached 1. A fraction above 1 is held at 100, which keeps the number within the
        // three columns of %3d.
        const int percent = fraction >= 1.0f ? 100 : int(fraction * 100.0f);
        if (percent == last)
            return;
        last = percent;
        std::fprintf(stderr, "\r%s %3d%%", label.c_str(), percent);
        std::fflush(stderr);
    };
}

// Runs the operations one after another on a single cleaner, so each one works on the pixels the
// one before it left, and saves once at the end. Whatever can be refused is refused first: a bad
// OUTPUT before the picture is loaded, a missing or unfitting defect map before the first
// operation. A return of 1 before the save means that nothing was written to OUTPUT.
int CleanOne(const quenvale::CleanOptions& options)
{
    const std::string name = std::filesystem::path(options.inputs.front()).filename().string();

    // The cleaned copy never takes the place of the picture it was made from.
    std::error_code sameError;
    // equivalent compares the files themselves and not the spelling of the paths, so a link to
    // INPUT or a detour such as ./a.jpg for a.jpg is caught too. An OUTPUT that does not exist yet
    // only sets sameError and gives false; without that argument the call would throw.
    if (std::filesystem::equivalent(options.inputs.front(), options.output, sameError)) {
        std::fprintf(stderr, "quenvale-clean: %s: OUTPUT is the same file as INPUT\n",
                     quenvale::TerminalText(options.output).c_str());
        return 1;
    }
    // Refused before any work: the write would refuse it all the same.
    if (!quenvale::IsWritableTarget(options.output)) {
        std::fprintf(stderr, "quenvale-clean: %s\n",
                     quenvale::TerminalText(quenvale::NotARegularFileText(options.output)).c_str());
        return 1;
    }
    CPixelCleaner cleaner;
    if (const quenvale::Outcome loaded =
            cleaner.LoadForCleaning(options.inputs.front(), options.keepEncoding);
        !loaded) {
        std::fprintf(stderr, "quenvale-clean: %s: %s\n",
                     quenvale::TerminalText(options.inputs.front()).c_str(),
                     loaded.Text().c_str());
        return 1;
    }
    // A picture cut short is only reported here: the cleaning goes on and the exit status does not
    // change. Source() may give null, so it is tested before it is asked.
    if (const quenvale::PictureSource* source = cleaner.Source(); source && source->Incomplete())
        std::fprintf(stderr, "quenvale-clean: %s\n",
                     quenvale::TerminalText(quenvale::IncompleteText(
                                                name, source->MissingFromRow(), cleaner.m_nHeight))
                         .c_str());
    // The defect map is checked against the picture before anything is cleaned.
    quenvale::defects::DefectMap map;
    // The map is fetched at most once, and only if an operation needs it; a width other than 0
    // marks it as filled. With -o hot -o defects -o defects, the first defects fetches the map and
    // the second finds it there.
    for (int operation : options.operations) {
        if (!quenvale::kOperations[operation].needsDefectMap || map.width != 0)
            continue;
        // defectMap is empty when --defect-map was not given. The picture's size goes along so
        // that the map can be checked against it, which is why this has to follow the loading.
        const quenvale::Outcome found = quenvale::defects::MapForPhoto(
            options.inputs.front(), options.defectMap, cleaner.m_nWidth, cleaner.m_nHeight, map);
        if (!found) {
            std::fprintf(stderr, "quenvale-clean: %s: %s\n",
                         quenvale::TerminalText(options.inputs.front()).c_str(),
                         quenvale::TerminalText(found.Text()).c_str());
            return 1;
        }
    }

    const bool showProgress = ::isatty(STDERR_FILENO);
    for (int operation : options.operations) {
        // Each operation gets a callback of its own, with its own label and a percentage that
        // starts again from nothing.
        if (showProgress)
            cleaner.SetProgressCallback(
                TerminalProgress(quenvale::TerminalText(name) + ": "
                                 + quenvale::kOperations[operation].itemText));
        auto arguments =
            quenvale::ArgumentsFromSliders(operation, options.sensibility, options.quality);
        // The arguments hold only a pointer, so map has to outlive every RunOperation call. It is
        // set for all operations alike; for those that need no map it may point to one that is
        // still empty.
        arguments.defectMap = &map;
        quenvale::RunOperation(cleaner, operation, arguments);
        // Back to the first column and erase to the end of the line: the result line goes to
        // stdout, often the same terminal, and would otherwise be mixed with the remains of the
        // progress line.
        if (showProgress)
            std::fprintf(stderr, "\r\033[K");
        std::printf("%s\n", quenvale::TerminalText(quenvale::CleanStatusLine(
                                 name, cleaner.m_nWidth, cleaner.m_nHeight, operation,
                                 cleaner.m_nFound))
                                 .c_str());
        // A stdout that goes to a pipe or a file is buffered in blocks. The flush lets a script
        // read each result as soon as its operation ends, in step with what goes to standard
        // error.
        std::fflush(stdout);
    }

    quenvale::SaveOptions save;
    save.quality = quenvale::kSaveQuality;
    save.keepEncoding = options.keepEncoding;
    quenvale::SaveResult result;
    const quenvale::Outcome saved = cleaner.SavePhoto(options.output, save, result);
    if (!saved) {
        std::fprintf(stderr, "quenvale-clean: %s\n", quenvale::TerminalText(saved.Text()).c_str());
        return 1;
    }
    // A save that succeeded may still carry a note, such as the one the help promises for a CMYK
    // picture under --keep-encoding. It is printed, and the status stays 0.
    if (!saved.Text().empty())
        std::fprintf(stderr, "quenvale-clean: %s: %s\n", quenvale::TerminalText(name).c_str(),
                     quenvale::TerminalText(saved.Text()).c_str());
    return 0;
}

// A signal handler can capture nothing, so the request to stop travels through this global:
// StopSeriesOnSignal sets it and the stopRequested callback reads it. It is never cleared, which
// suits a process that runs one series and ends.
std::atomic<bool> g_stopSeries{false};

// May interrupt the program at any point, even inside malloc or printf, so it must not print,
// allocate or lock. Setting a lock-free atomic and changing the handling of its own signal are
// both permitted here.
extern "C" void StopSeriesOnSignal(int)
{
    // The pictures being cleaned are finished and written; a second Ctrl+C ends at once.
    g_stopSeries = true;
    std::signal(SIGINT, SIG_DFL);
}

int CleanSeries(const quenvale::CleanOptions& options)
{
    std::vector<quenvale::SeriesPicture> pictures;
    for (const std::string& input : options.inputs)
        pictures.push_back({input, std::filesystem::path(input).filename().string()});

    quenvale::SeriesSettings settings;
    // ParseCleanOptions leaves exactly one operation for a series, the default one if none was
    // given, so front() is valid.
    settings.operation = options.operations.front();
    settings.sensibility = options.sensibility;
    settings.quality = options.quality;
    settings.directory = options.directory;
    settings.nameTemplate = options.nameTemplate;
    settings.defectMap = options.defectMap;
    settings.keepEncoding = options.keepEncoding;
    settings.continueNumbering = options.continueNumbering;

    const bool showProgress = ::isatty(STDERR_FILENO);
    const int count = int(pictures.size());
    quenvale::SeriesCallbacks callbacks;
    callbacks.pictureDone = [&](const quenvale::SeriesPictureResult& result) {
        if (showProgress)
            std::fprintf(stderr, "\r\033[K");
        std::printf("%s\n",
                    quenvale::TerminalText(quenvale::SeriesLogLine(result, count, false)).c_str());
        std::fflush(stdout);
        for (const std::string& note : result.notes)
            std::fprintf(stderr, "quenvale-clean: %s\n", quenvale::TerminalText(note).c_str());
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

    // The handler is in place only while the series runs. Before and after it, Ctrl+C ends the
    // process in the usual way, as nobody would be asking stopRequested.
    std::signal(SIGINT, StopSeriesOnSignal);
    const quenvale::SeriesSummary summary = quenvale::RunSeries(pictures, settings, callbacks);
    std::signal(SIGINT, SIG_DFL);
    if (showProgress)
        std::fprintf(stderr, "\r\033[K");
    if (!summary.outcome)
        std::fprintf(stderr, "quenvale-clean: %s\n",
                     quenvale::TerminalText(summary.outcome.Text()).c_str());
    std::printf("%s\n", quenvale::TerminalText(quenvale::SeriesClosingLine(summary)).c_str());
    // One failed picture in five is enough for status 1, and so is a stop, even if every picture
    // cleaned until then succeeded.
    return summary.failed == 0 && !summary.stopped ? 0 : 1;
}

// MAP "-": the map of the camera that took the photos, where imports and -o
// defects find it. Which camera that is must be beyond doubt: learning one
// camera's defects into another's map would clean good pixels of every later photo.
bool RefuseMixedCameras(const std::vector<std::filesystem::path>& photos)
{
    // Holds each known camera once. Photos from A, B and A give two entries and are refused; A, A
    // and a photo that names no camera give one and go on. A return of true means refused, with
    // the message already printed.
    std::vector<quenvale::defects::CameraIdentity> cameras;
    for (const auto& photo : photos) {
        const quenvale::defects::CameraIdentity camera = quenvale::defects::CameraOfFile(photo);
        if (camera.Known() && std::find(cameras.begin(), cameras.end(), camera) == cameras.end())
            cameras.push_back(camera);
    }
    if (cameras.empty()) {
        std::fprintf(stderr, "quenvale-clean: None of the photos records the camera that took "
                             "it; give a MAP file instead of -.\n");
        return true;
    }
    if (cameras.size() > 1) {
        std::string names;
        for (const auto& camera : cameras)
            names += (names.empty() ? "" : "; ") + quenvale::defects::CameraName(camera);
        std::fprintf(stderr,
                     "quenvale-clean: the photos come from %zu cameras (%s); learn each "
                     "camera's map from its own photos.\n",
                     cameras.size(), quenvale::TerminalText(names).c_str());
        return true;
    }
    return false;
}

// Learns into a MAP file or, for "-", into the camera's own map, which LearnDefectMap is asked for
// with an empty path. Only "-" needs the check for mixed cameras first, since there the photos
// alone decide which map is changed.
int LearnDefects(const quenvale::CleanOptions& options)
{
    std::vector<std::filesystem::path> photos(options.inputs.begin(), options.inputs.end());
    const bool ownMap = options.learnMap == "-";
    if (ownMap && RefuseMixedCameras(photos))
        return 1;
    quenvale::defects::LearnCallbacks callbacks;
    if (::isatty(STDERR_FILENO))
        callbacks.progress = TerminalProgress("learning");
    const quenvale::defects::LearnReport report =
        quenvale::defects::LearnDefectMap(
            photos, ownMap ? std::filesystem::path() : std::filesystem::path(options.learnMap),
            callbacks);
    // progress was set only if standard error is a terminal, so this also tells whether there is a
    // line to erase.
    if (callbacks.progress)
        std::fprintf(stderr, "\r\033[K");
    // Comes before the outcome is looked at, so the reasons are printed even when the learning
    // failed, where they may explain why. A photo left out does not by itself change the exit
    // status.
    for (const quenvale::defects::LeftOutPhoto& photo : report.leftOut)
        std::fprintf(stderr, "quenvale-clean: %s: left out: %s\n",
                     quenvale::TerminalText(photo.path.string()).c_str(),
                     quenvale::TerminalText(photo.reason).c_str());
    if (!report.outcome) {
        std::fprintf(stderr, "quenvale-clean: %s\n",
                     quenvale::TerminalText(report.outcome.Text()).c_str());
        return 1;
    }
    std::printf("%s\n",
                quenvale::TerminalText(quenvale::defects::LearnSummaryLine(report)).c_str());
    return 0;
}

}  // namespace

// Status 2 is kept for bad arguments, so a script can tell them from a picture that failed, which
// gives 1. Help that was asked for goes to stdout and counts as success.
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
        return 2;
    case quenvale::ParseResult::Ok:
        break;
    }
    // Learning is asked about first; the parser has already refused it together with -d, so the
    // order hides no series.
    if (!options.learnMap.empty())
        return LearnDefects(options);
    return options.series ? CleanSeries(options) : CleanOne(options);
}
