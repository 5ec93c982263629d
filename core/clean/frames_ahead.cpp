/*
 * Makes numbered items on helper threads inside a sliding window and hands them over in order.
 * Item i goes into buffer i modulo the buffer count, and the window is as wide as that count, so
 * two items in use never share a buffer. Take moves the window on; one mutex guards the counters
 * and flags, and is let go while an item is made.
 */
#include "core/clean/frames_ahead.h"

#include <algorithm>
#include <thread>

namespace quenvale::defects {

FramesAhead::FramesAhead(std::size_t count, int helpers, std::vector<FrameBuffer>& buffers,
                         std::function<void(std::size_t, FrameBuffer&)> make)
    : m_make(std::move(make)), m_count(count), m_buffers(buffers), m_ready(count, 0)
{
    // Buffers are picked by a modulo, so there must be at least one.
    if (m_buffers.empty())
        m_buffers.resize(1);
    if (helpers > 0 && count > 1)
        m_helpers.Start(helpers, [this](int) { Help(); });
}

FramesAhead::~FramesAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // A helper in the middle of an item finishes it before it sees m_stopping.
    m_helpers.Join();
}

int FramesAhead::Helpers()
{
    // May be 0 when the number is unknown, which gives no helpers, as one core does; 2 cores give
    // 2, 8 give 4.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? int(std::min(cores, 4u)) : 0;
}

void FramesAhead::MakeOutsideLock(std::size_t index, std::unique_lock<std::mutex>& lock)
{
    FrameBuffer& buffer = m_buffers[index % m_buffers.size()];
    lock.unlock();
    m_make(index, buffer);
    lock.lock();
    m_ready[index] = 1;
    m_changed.notify_all();
}

void FramesAhead::Help()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || m_next >= m_count || MayBegin(m_next); });
        if (m_stopping || m_next >= m_count)
            return;
        // The index is claimed while the lock is still held, so no other thread makes the same
        // item.
        MakeOutsideLock(m_next++, lock);
    }
}

FrameBuffer& FramesAhead::Take(std::size_t index)
{
    std::unique_lock lock(m_mutex);
    // With 4 buffers, Take(3) gives back items 0 to 2 and lets items up to 6 begin.
    if (index > m_released) {
        m_released = index;
        m_changed.notify_all();
    }
    // Whoever gets to an item first makes it: with no helper running (none
    // could start, or they are all busy further on) the caller does.
    while (!m_ready[index]) {
        if (m_next == index && MayBegin(index))
            MakeOutsideLock(m_next++, lock);
        else
            m_changed.wait(lock);
    }
    return m_buffers[index % m_buffers.size()];
}

}  // namespace quenvale::defects
