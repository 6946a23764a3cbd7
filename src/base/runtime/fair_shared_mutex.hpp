#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <stop_token>

namespace zarn::runtime {

// A reader-writer lock that serves its waiters in arrival order. Once an exclusive request waits, every
// later request waits behind it and every attempt to take the lock without waiting fails, so a stream of
// shared holders cannot starve an exclusive one. A waiter that gives up (deadline or stop request) leaves
// the queue and lets the waiters behind it move up. Meets the standard SharedTimedLockable requirements,
// so std::unique_lock and std::shared_lock work with it.
class FairSharedMutex {
public:
    using Clock = std::chrono::steady_clock;

    void lock() { try_lock_until(Clock::time_point::max()); }
    bool try_lock();
    bool try_lock_until(Clock::time_point deadline, std::stop_token stop = {});
    template <class Rep, class Period>
    bool try_lock_for(std::chrono::duration<Rep, Period> timeout) {
        return try_lock_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
    }
    void unlock();

    void lock_shared() { try_lock_shared_until(Clock::time_point::max()); }
    bool try_lock_shared();
    bool try_lock_shared_until(Clock::time_point deadline, std::stop_token stop = {});
    template <class Rep, class Period>
    bool try_lock_shared_for(std::chrono::duration<Rep, Period> timeout) {
        return try_lock_shared_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
    }
    void unlock_shared();

    // Holders and waiters at this moment, for diagnostics and tests.
    std::size_t shared_holders();
    bool exclusively_held();
    std::size_t waiting();

private:
    struct Waiter {
        bool exclusive = false;
        bool granted = false;
    };

    bool acquire(bool exclusive, Clock::time_point deadline, std::stop_token stop);
    // Grants the queue's head, and the shared requests right behind a shared head, while they fit.
    void grant_locked();

    std::mutex m_mutex;
    std::condition_variable_any m_handoff;
    std::size_t m_shared = 0;
    bool m_exclusive = false;
    std::list<Waiter> m_waiters;
};

}  // namespace zarn::runtime
