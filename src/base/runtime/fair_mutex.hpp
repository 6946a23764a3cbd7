#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

namespace zarn::runtime {

// A mutex that grants the lock to waiters in arrival order, with timed attempts. A waiter that gives
// up leaves the queue without disturbing the order of the others. Meets the standard TimedLockable
// requirements, so std::unique_lock works with it.
class FairMutex {
public:
    using Clock = std::chrono::steady_clock;

    void lock() { try_lock_until(Clock::time_point::max()); }
    bool try_lock();
    bool try_lock_until(Clock::time_point deadline);
    template <class Rep, class Period>
    bool try_lock_for(std::chrono::duration<Rep, Period> timeout) {
        return try_lock_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
    }
    void unlock();

private:
    struct Waiter {
        bool granted = false;
    };

    std::mutex m_mutex;
    std::condition_variable m_handoff;
    bool m_locked = false;
    std::list<Waiter> m_waiters;
};

}  // namespace zarn::runtime
