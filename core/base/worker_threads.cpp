/*
 * Spreads numbered slots over threads and waits for them. Start launches them once, noting the
 * slots that were refused a thread; Join runs those itself, then joins the rest.
 */
#include "core/base/worker_threads.h"

#include <system_error>

namespace quenvale {

void WorkerThreads::Start(int count, std::function<void(int slot)> work)
{
    if (m_started)
        return;
    m_started = true;
    m_work = std::move(work);
    for (int slot = 0; slot < count; ++slot) {
        try {
            m_threads.emplace_back([this, slot] { m_work(slot); });
        } catch (const std::system_error&) {
            m_unstarted.push_back(slot);
        }
    }
}

void WorkerThreads::Join()
{
    for (int slot : m_unstarted)
        m_work(slot);
    m_unstarted.clear();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
}

void RunOnWorkers(int count, const std::function<void(int slot)>& work)
{
    if (count <= 1) {
        work(0);
        return;
    }
    WorkerThreads workers;
    // Shifted by one because the caller takes slot 0. Capturing work by reference holds because
    // Join comes before the return.
    workers.Start(count - 1, [&work](int slot) { work(slot + 1); });
    work(0);
    workers.Join();
}

}  // namespace quenvale
