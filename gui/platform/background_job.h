#pragma once
// The one way the window runs work off its thread: the workbench's reading
// and operations, the series run, learning a defect map, renaming, the
// browser's thumbnails. Each job runs on a thread of its own, started from
// the window's thread, or on the core's workers that a loader already has
// (JobOnWorkers); what it
// hands back (progress, results) reaches the owner on the window's thread,
// and nothing reaches an owner that is gone or a job that was cancelled.
// Progress is coalesced: however often the work reports, the window takes
// only the latest figure, one post at a time, so a flood of reports never
// keeps it from answering the person.
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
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
    friend std::shared_ptr<JobControl> JobOnWorkers(QObject* owner);
    JobControl(QObject* owner, std::function<void(float)> onProgress);

    QObject* m_owner;
    std::function<void(float)> m_onProgress;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    std::atomic<float> m_latest{0.0f};
    std::atomic<bool> m_progressPending{false};
};

using JobPtr = std::shared_ptr<JobControl>;

// A job whose work runs on threads a core loader already has (the thumbnail
// loader's, core/base/worker_threads.h): the window's side alone, its cancel
// flag and its posts. Whoever owns those threads stops them, so that nothing
// more is posted, before owner goes.
JobPtr JobOnWorkers(QObject* owner);

// Results the work hands over one at a time and the window takes in batches:
// however many arrive between two turns of its event loop, they cost one
// queued call, so a burst (a folder of thumbnails from the cache) never
// stands in front of the person's clicks. Once the job is cancelled nothing
// more is taken, not even the rest of a batch being taken.
template <typename T>
class JobResults : public std::enable_shared_from_this<JobResults<T>> {
public:
    using Take = std::function<void(T& value)>;

    static std::shared_ptr<JobResults> Make(JobPtr job, Take take)
    {
        return std::shared_ptr<JobResults>(new JobResults(std::move(job), std::move(take)));
    }

    // From the work's threads.
    void Put(T value)
    {
        std::lock_guard lock(m_mutex);
        m_values.push_back(std::move(value));
        if (m_posted)
            return;
        m_posted = true;
        m_job->Post([self = this->shared_from_this()] { self->TakeAll(); });
    }

private:
    JobResults(JobPtr job, Take take) : m_job(std::move(job)), m_take(std::move(take)) {}

    void TakeAll()
    {
        std::vector<T> batch;
        {
            std::lock_guard lock(m_mutex);
            batch.swap(m_values);
            m_posted = false;
        }
        for (T& value : batch) {
            // What is taken may end the job (the browser leaves the folder).
            if (m_job->Cancelled())
                return;
            m_take(value);
        }
    }

    JobPtr m_job;
    Take m_take;
    std::mutex m_mutex;
    std::vector<T> m_values;
    bool m_posted = false;
};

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
