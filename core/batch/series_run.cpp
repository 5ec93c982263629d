/*
 * Cleans a list of pictures on several threads and writes each under a numbered name fixed before
 * the threads start. Workers take the next index under one mutex, clean and save without it, then
 * take it again to hand in the result. Results that finish early wait until those before them have
 * been reported. Progress adds the finished pictures to the fraction each thread has reached.
 * RunSeries checks the folder and picks the thread count first, and the two line functions at the
 * end turn results into log text.
 */
#include "core/batch/series_run.h"

#include "core/base/file_errors.h"
#include "core/base/paths.h"
#include "core/base/worker_threads.h"
#include "core/batch/series_naming.h"
#include "core/clean/catalogue.h"
#include "core/clean/defect_photos.h"
#include "core/clean/pixel_cleaner.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/picture_loading.h"
#include "core/jpeg/picture_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quenvale {
namespace {

// Progress is passed on only when it moved by this much: enough for any bar
// on any screen, and it keeps a queue between threads short.
constexpr float kProgressStep = 1.0f / 2048.0f;

// Any lstat failure counts as free, not only a missing entry; the write, which does not replace,
// has the last word.
bool PathTaken(const std::string& path)
{
    struct stat info;
    // lstat: a dangling symbolic link still holds the name.
    return ::lstat(path.c_str(), &info) == 0;
}

// Follows symbolic links, so a link to a folder is accepted.
bool IsDirectory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Keeps references to the pictures, settings and callbacks, so the caller's objects must outlive
// it.
class SeriesRunner {
public:
    SeriesRunner(const std::vector<SeriesPicture>& pictures, const SeriesSettings& settings,
                 const SeriesCallbacks& callbacks, int threads)
        : m_pictures(pictures), m_settings(settings), m_callbacks(callbacks),
          m_template(SanitizeTemplate(settings.nameTemplate)), m_results(pictures.size()),
          m_threads(threads), m_slots(std::make_unique<std::atomic<float>[]>(std::size_t(threads)))
    {
        for (int i = 0; i < threads; ++i)
            m_slots[i] = 0.0f;
        // The folder is scanned once, before any thread writes to it. With 6 as the highest number
        // present, the first picture gets 7 and the third 9; a picture that fails leaves its
        // number unused.
        const int first =
            settings.continueNumbering ? NextSeriesNumber(settings.directory, m_template) : 0;
        m_names.reserve(pictures.size());
        for (std::size_t i = 0; i < pictures.size(); ++i)
            m_names.push_back(SeriesFileName(m_template, first + int(i)));
    }

    SeriesSummary Run()
    {
        RunOnWorkers(m_threads, [this](int slot) { Work(slot); });
        // Read without the mutex, as the workers are finished by now. With five pictures of which
        // two were taken, m_next is 2 and three were not started.
        m_summary.notStarted = int(m_pictures.size()) - m_next;
        // A stop counts only when it left pictures out; once the last one is taken, stopRequested
        // is not asked again.
        m_summary.stopped = m_summary.notStarted > 0;
        if (!m_summary.stopped && m_callbacks.progress && m_lastProgress < 1.0f)
            m_callbacks.progress(1.0f);
        return m_summary;
    }

private:
    void Work(int slot)
    {
        for (;;) {
            int index;
            {
                std::lock_guard lock(m_mutex);
                if (m_next >= int(m_pictures.size()) || m_stop)
                    return;
                // Asked with the mutex held, so the callback must not wait for another worker. The
                // first true is kept in m_stop, and the other workers leave without asking again.
                if (m_callbacks.stopRequested && m_callbacks.stopRequested()) {
                    m_stop = true;
                    return;
                }
                index = m_next++;
            }
            SeriesPictureResult result = CleanOne(index, slot);
            std::lock_guard lock(m_mutex);
            // The slot is cleared and the picture counted under one lock, so a progress report
            // from another thread never counts this picture twice.
            m_slots[slot] = 0.0f;
            ++m_finished;
            // If picture 1 finishes before picture 0, it stays here; when 0 comes in, the loop
            // reports both.
            m_results[index] = std::move(result);
            // Results leave in series order, whichever thread finished first.
            while (m_reported < int(m_results.size()) && m_results[m_reported]) {
                const SeriesPictureResult& done = *m_results[m_reported];
                ++(done.ok ? m_summary.written : m_summary.failed);
                if (m_callbacks.pictureDone)
                    m_callbacks.pictureDone(done);
                // Released only after the callback, because done refers to the object held here.
                m_results[m_reported].reset();
                ++m_reported;
            }
            ReportProgressLocked();
        }
    }

    // Runs without the mutex, so pictures are cleaned side by side; only the progress callback
    // takes it. A return before ok is set counts as a failure, with message as its reason.
    SeriesPictureResult CleanOne(int index, int slot)
    {
        const SeriesPicture& picture = m_pictures[std::size_t(index)];
        SeriesPictureResult result;
        result.index = index;
        result.sourceName = picture.name;
        result.outputName = m_names[std::size_t(index)];
        result.outputPath = JoinPath(m_settings.directory, result.outputName);

        // Checked first so that a taken name costs no decoding or cleaning; the
        // write below refuses to replace all the same, should the name be taken meanwhile.
        if (PathTaken(result.outputPath)) {
            result.message = AlreadyExistsText(result.outputName);
            return result;
        }

        // The run never recovers, so it needs no original, unless the saving
        // must find the changed pixels: one grid per picture otherwise.
        CPixelCleaner cleaner;
        if (Outcome loaded = cleaner.LoadForCleaning(picture.path, m_settings.keepEncoding);
            !loaded) {
            result.message = loaded.Text();
            return result;
        }
        // Kept until the end, because it becomes a note only when the picture was written.
        const std::string incomplete =
            IncompleteText(picture.name, cleaner.Source()->MissingFromRow(), cleaner.m_nHeight);

        if (m_callbacks.progress) {
            // last belongs to this picture's callback and starts at 0. Steps too small to show,
            // and steps backwards, return before the mutex is taken, so the cleaning threads
            // seldom wait for each other.
            cleaner.SetProgressCallback([this, slot, last = 0.0f](float fraction) mutable {
                fraction = std::clamp(fraction, 0.0f, 1.0f);
                if (fraction - last < kProgressStep)
                    return;
                last = fraction;
                m_slots[slot] = fraction;
                std::lock_guard lock(m_mutex);
                ReportProgressLocked();
            });
        }
        const int operation = m_settings.operation;
        OperationArguments arguments =
            ArgumentsFromSliders(operation, m_settings.sensibility, m_settings.quality);
        defects::DefectMap map;
        // Each picture is checked against the map of its own camera.
        if (const Outcome provided =
                defects::ProvideDefectMap(operation, picture.path, m_settings.defectMap,
                                          cleaner.m_nWidth, cleaner.m_nHeight, map, arguments);
            !provided) {
            cleaner.SetProgressCallback(nullptr);
            result.message = provided.Text();
            return result;
        }
        RunOperation(cleaner, operation, arguments);
        // From here on, the save included, nothing moves this thread's slot.
        cleaner.SetProgressCallback(nullptr);
        result.found = cleaner.m_nFound;

        SaveOptions save;
        save.quality = kSaveQuality;
        save.keepEncoding = m_settings.keepEncoding;
        // Keeps the promise that no file is replaced even when the name is taken between the check
        // and this write.
        save.replaceExisting = false;
        SaveResult saved;
        const Outcome written = cleaner.SavePhoto(result.outputPath, save, saved);
        if (!written) {
            // A file that took the name after the check was refused by the
            // write and kept; the log says so as it does for a name taken
            // before, not as a denied access.
            result.message = written.Kind() == OutcomeKind::Exists
                                 ? AlreadyExistsText(result.outputName)
                                 : written.Text();
            return result;
        }
        result.ok = true;
        result.message = ResultText(operation, result.found);
        if (!incomplete.empty())
            result.notes.push_back(incomplete);
        // A successful save can still carry text, which is passed on as a note.
        if (!written.Text().empty())
            result.notes.push_back(picture.name + ": " + written.Text());
        return result;
    }

    // The caller must hold m_mutex, which also keeps the progress callback to one call at a time.
    // With four pictures, one finished and two threads at 0.5 and 0.25, the sum is 1.75 and the
    // fraction 0.4375.
    void ReportProgressLocked()
    {
        if (!m_callbacks.progress || m_pictures.empty())
            return;
        float sum = float(m_finished);
        for (int i = 0; i < m_threads; ++i)
            sum += m_slots[i];
        const float fraction = std::min(1.0f, sum / float(m_pictures.size()));
        // The last step can be smaller than kProgressStep, as in a series of 3000 pictures, and
        // would otherwise be held back.
        const bool reachesEnd = fraction >= 1.0f && m_lastProgress < 1.0f;
        if (fraction - m_lastProgress < kProgressStep && !reachesEnd)
            return;
        // Only ever grows: a smaller fraction fails both tests above, so the bar does not run
        // backwards.
        m_lastProgress = fraction;
        m_callbacks.progress(fraction);
    }

    const std::vector<SeriesPicture>& m_pictures;
    const SeriesSettings& m_settings;
    const SeriesCallbacks& m_callbacks;
    const std::string m_template;
    std::vector<std::string> m_names;  // every output name, numbered before the run

    // Guards the results, the counters, m_stop, m_lastProgress and the summary while the workers
    // run, and is held during the calls to the user's callbacks. The slots are atomic because each
    // thread writes its own before taking it.
    std::mutex m_mutex;
    // Empty while a picture is not finished, and again once it has been reported.
    std::vector<std::optional<SeriesPictureResult>> m_results;
    const int m_threads;
    // The fraction done of the picture each thread is cleaning.
    std::unique_ptr<std::atomic<float>[]> m_slots;
    // The next index to hand out, and so also the number of pictures started.
    int m_next = 0;
    int m_finished = 0;
    int m_reported = 0;
    bool m_stop = false;
    float m_lastProgress = 0.0f;
    SeriesSummary m_summary;
};

}  // namespace

std::string AlreadyExistsText(const std::string& name)
{
    return name + " exists already; it was not replaced.";
}

SeriesSummary RunSeries(const std::vector<SeriesPicture>& pictures, const SeriesSettings& settings,
                        const SeriesCallbacks& callbacks)
{
    if (pictures.empty())
        return {};
    if (!IsDirectory(settings.directory)) {
        // A path that is no folder gets the same answer as a missing one. No picture is reported
        // singly here; the summary alone carries the reason.
        SeriesSummary summary;
        summary.failed = int(pictures.size());
        summary.outcome = FileOutcome(ENOENT, settings.directory);
        return summary;
    }
    // A folder no file can be made in fails every picture now, with its
    // reason, rather than each of them after its decode and cleaning.
    if (::access(settings.directory.c_str(), W_OK | X_OK) != 0) {
        // Making a file in a folder takes both write and search permission, hence the two bits.
        SeriesSummary summary;
        summary.failed = int(pictures.size());
        summary.outcome = FileOutcome(errno, settings.directory);
        return summary;
    }
    // hardware_concurrency may return 0, which the clamp raises to 1. Eight cores give 4 threads,
    // and two pictures cut that to 2; a count set by the caller is limited only by the number of
    // pictures.
    int threads = settings.threads;
    if (threads <= 0)
        threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
    threads = std::min(threads, int(pictures.size()));
    SeriesRunner runner(pictures, settings, callbacks, threads);
    return runner.Run();
}

// Counts from 1 while file numbers may start at 0, so index 1 reads "(2 of 5)" beside a name
// ending in 00001. A failed picture's line ends with its reason, without notes.
std::string SeriesLogLine(const SeriesPictureResult& result, int count, bool withNotes)
{
    std::string line = "(" + std::to_string(result.index + 1) + " of " + std::to_string(count) +
                       ") " + result.sourceName + " -> " + result.outputName;
    if (!result.ok)
        return line + " failed: " + result.message;
    if (!result.message.empty())
        line += ": " + result.message;
    if (withNotes)
        for (const std::string& note : result.notes)
            line += " " + note;
    return line;
}

std::string SeriesClosingLine(const SeriesSummary& summary)
{
    std::string line = summary.stopped ? "Series stopped: " : "Series finished: ";
    line += std::to_string(summary.written) + " written, " + std::to_string(summary.failed) +
            " failed";
    if (summary.stopped)
        line += ", " + std::to_string(summary.notStarted) + " not started";
    return line + ".";
}

}  // namespace quenvale
