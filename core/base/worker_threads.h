#pragma once
// The core's one way to spread work over threads (the series run, thumbnail
// loading): a number of workers, each running the same function with its own
// slot number until that returns, the work itself taken from whatever queue
// the caller keeps. A machine that gives no more threads still gets the work
// done: the slots that could not start run on the thread that joins.
#include <functional>
#include <thread>
#include <vector>

namespace quenvale {

class WorkerThreads {
public:
    WorkerThreads() = default;
    ~WorkerThreads() { Join(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts count workers running work(slot), slot 0 .. count - 1.
    void Start(int count, std::function<void(int slot)> work);
    // Waits for every worker, running here the slots that found no thread.
    void Join();
    bool Started() const { return m_started; }

private:
    std::function<void(int)> m_work;
    std::vector<std::thread> m_threads;
    std::vector<int> m_unstarted;
    bool m_started = false;
};

// Runs work(slot) on count workers and returns when all have returned; one
// worker runs on the calling thread.
void RunOnWorkers(int count, const std::function<void(int slot)>& work);

}  // namespace quenvale
