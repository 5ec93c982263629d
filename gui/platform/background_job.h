#pragma once
// The one way the window runs work off its thread: the workbench's reading
// and operations, the series run, learning a defect map, renaming. Each job
// runs on a thread of its own, started from the window's thread; what it
// hands back (progress, results) reaches the owner on the window's thread,
// and nothing reaches an owner that is gone or a job that was cancelled.
// Progress is coalesced: however often the work reports, the window takes
// only the latest figure, one post at a time, so a flood of reports never
// keeps it from answering the person.
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace quenvale {

// What the work sees of its job; shared by the work's thread and the window's.
class JobControl : public std::enable_shared_from_this<JobControl> {
public:
    // Asked from either thread; the work should end soon after.
    void Cancel() { m_cancelled.store(true); }
    bool Cancelled() const { return m_cancelled.load(); }
    // The cancel flag as the core's callbacks take it.
    std::function<bool()> CancelledFunction() const;

    // From the work: the latest fraction reaches onProgress on the window's thread.
    void Progress(float fraction);
    // From the work: fn runs on the window's thread, unless the job has been
    // cancelled or its owner is gone by then.
    void Post(std::function<void()> fn);

    bool Finished() const { return m_finished.load(); }

private:
    friend class BackgroundJobs;
    JobControl(QObject* owner, std::function<void(float)> onProgress);

    QObject* m_owner;
    std::function<void(float)> m_onProgress;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    std::atomic<float> m_latest{0.0f};
    std::atomic<bool> m_progressPending{false};
};

using JobPtr = std::shared_ptr<JobControl>;

// The jobs of one owner (a dialog), which holds them as a member: jobs that
// have ended are joined as new ones start, and the destructor waits for the
// rest, so no work outlives the owner it posts to.
class BackgroundJobs {
public:
    explicit BackgroundJobs(QObject* owner) : m_owner(owner) {}
    ~BackgroundJobs() { WaitAll(); }
    BackgroundJobs(const BackgroundJobs&) = delete;
    BackgroundJobs& operator=(const BackgroundJobs&) = delete;

    // Starts work on a thread of its own. With no thread to be had, the work
    // runs here, before Start returns (what it posts still arrives later).
    JobPtr Start(std::function<void(JobControl&)> work,
                 std::function<void(float)> onProgress = {});
    // Cancels every job still running (they are still waited for).
    void CancelAll();
    // Waits for every job to end.
    void WaitAll();
    // The jobs whose work has not returned yet.
    int RunningCount() const;

private:
    struct Running {
        std::thread thread;
        JobPtr job;
    };
    void JoinFinished();

    QObject* m_owner;
    std::vector<Running> m_running;
};

// Runs work on a thread of its own and waits for it while the window goes on
// painting, the person's input held back: for a short step whose result the
// caller needs before it can go on (a rename), without a frozen window.
void RunWhileWindowPaints(const std::function<void()>& work);

}  // namespace quenvale
