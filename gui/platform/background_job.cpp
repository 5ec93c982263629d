/*
 * Runs work on threads and brings its progress and results back as calls queued to the owner's
 * thread. Cancelling is tested both when a call is queued and when it runs, since it may happen in
 * between. Work and queued calls share ownership of the JobControl, so it outlives its place in
 * the list of running jobs.
 */
#include "gui/platform/background_job.h"

#include <QEventLoop>
#include <QMetaObject>

#include <system_error>

namespace quenvale {

JobControl::JobControl(QObject* owner, std::function<void(float)> onProgress)
    : m_owner(owner), m_onProgress(std::move(onProgress))
{
}

std::function<bool()> JobControl::CancelledFunction() const
{
    return [self = shared_from_this()] { return self->Cancelled(); };
}

void JobControl::Progress(float fraction)
{
    // Stored before the flag is tested, so a call already queued picks up this figure: reports of
    // 0.1, 0.2 and 0.3 before the window's next turn give one call, with 0.3.
    m_latest.store(fraction);
    if (!m_onProgress || Cancelled() || m_progressPending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        m_owner,
        [self = shared_from_this()] {
            // Cleared before the read: a report stored meanwhile posts anew.
            self->m_progressPending.store(false);
            if (!self->Cancelled())
                self->m_onProgress(self->m_latest.load());
        },
        Qt::QueuedConnection);
}

void JobControl::Post(std::function<void()> fn)
{
    if (Cancelled())
        return;
    QMetaObject::invokeMethod(
        m_owner,
        [self = shared_from_this(), fn = std::move(fn)] {
            if (!self->Cancelled())
                fn();
        },
        Qt::QueuedConnection);
}

JobPtr JobOnWorkers(QObject* owner)
{
    return JobPtr(new JobControl(owner, {}));
}

JobPtr BackgroundJobs::Start(std::function<void(JobControl&)> work,
                             std::function<void(float)> onProgress)
{
    JoinFinished();
    // Not make_shared: the constructor is the jobs' own.
    JobPtr job(new JobControl(m_owner, std::move(onProgress)));
    auto run = [job, work = std::move(work)] {
        work(*job);
        job->m_finished.store(true);
    };
    try {
        // The thread gets a copy of run, so run is still whole for the fallback when no thread can
        // be made.
        m_running.push_back({std::thread(run), job});
    } catch (const std::system_error&) {
        run();
    }
    return job;
}

void BackgroundJobs::CancelAll()
{
    for (Running& running : m_running)
        running.job->Cancel();
}

void BackgroundJobs::WaitAll()
{
    for (Running& running : m_running)
        if (running.thread.joinable())
            running.thread.join();
    m_running.clear();
}

int BackgroundJobs::RunningCount() const
{
    int count = 0;
    for (const Running& running : m_running)
        count += !running.job->Finished();
    return count;
}

void BackgroundJobs::JoinFinished()
{
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (it->job->Finished()) {
            // The join must come before the erase: destroying a joinable std::thread ends the
            // program.
            it->thread.join();
            it = m_running.erase(it);
        } else {
            ++it;
        }
    }
}

void RunWhileWindowPaints(const std::function<void()>& work)
{
    QEventLoop loop;
    BackgroundJobs jobs(&loop);
    jobs.Start([&work, &loop](JobControl& job) {
        work();
        // Posted, not called: work that ran inside Start would otherwise quit the loop before exec
        // begins.
        job.Post([&loop] { loop.quit(); });
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace quenvale
