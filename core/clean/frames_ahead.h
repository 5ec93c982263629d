#pragma once
// Photos decoded a few ahead of the one being looked at, on the other cores,
// handed over in their order. Learning spends most of its time decoding; with
// the decoding of the next photos running beside the search of this one, a
// two-core machine learns in little more than the time of decoding alone.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/base/worker_threads.h"
#include "core/clean/frame_rows.h"

namespace quenvale::defects {

class FramesAhead {
public:
    // count items, each made by make(index, buffer) into one of buffers (what
    // else make learns it keeps by index), by up to helpers threads beside the
    // caller; as many are made or in the making at once as there are buffers.
    FramesAhead(std::size_t count, int helpers, std::vector<FrameBuffer>& buffers,
                std::function<void(std::size_t index, FrameBuffer& buffer)> make);
    ~FramesAhead();
    FramesAhead(const FramesAhead&) = delete;
    FramesAhead& operator=(const FramesAhead&) = delete;

    // Waits for item index, taking indices 0, 1, 2 ... in turn; made here when
    // no helper has begun it. Returns its buffer, the caller's until the next
    // Take, which gives it back for another item.
    FrameBuffer& Take(std::size_t index);

    // How many helpers a machine's cores are worth, and how far ahead they go.
    static int Helpers();

private:
    bool MayBegin(std::size_t index) const { return index < m_released + m_buffers.size(); }
    void MakeOutsideLock(std::size_t index, std::unique_lock<std::mutex>& lock);
    void Help();

    std::function<void(std::size_t, FrameBuffer&)> m_make;
    std::size_t m_count;
    std::vector<FrameBuffer>& m_buffers;
    std::vector<char> m_ready;
    std::size_t m_next = 0;      // the first index nobody has begun
    std::size_t m_released = 0;  // items below it are done with
    bool m_stopping = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    WorkerThreads m_helpers;
};

}  // namespace quenvale::defects
