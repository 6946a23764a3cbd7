#include "base/runtime/timer_queue.hpp"

#include <algorithm>

namespace zarn::runtime {

TimerQueue::TimerQueue() : m_thread([this] { run(); }) {}

TimerQueue::~TimerQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

TimerQueue::TimerId TimerQueue::schedule_at(Clock::time_point deadline, std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    const TimerId id = m_next_id++;
    m_timers.emplace(std::pair(deadline, id), std::move(callback));
    m_wake.notify_all();
    return id;
}

bool TimerQueue::cancel(TimerId id) {
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_timers.begin(), m_timers.end(),
                                    [id](const auto& entry) { return entry.first.second == id; });
    if (found == m_timers.end()) {
        return false;
    }
    m_timers.erase(found);
    return true;
}

void TimerQueue::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_timers.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto next = m_timers.begin();
        // A copy: the wait reads its deadline again after waking, and a cancel may erase the entry
        // while the lock is released.
        const Clock::time_point deadline = next->first.first;
        if (Clock::now() < deadline) {
            m_wake.wait_until(lock, deadline);
            continue;
        }
        auto callback = std::move(next->second);
        m_timers.erase(next);
        lock.unlock();
        callback();
        lock.lock();
    }
}

}  // namespace zarn::runtime
