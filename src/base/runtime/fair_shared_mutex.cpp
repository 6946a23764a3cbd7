/*
 * Keeps lock requests in one list and lets a single routine decide which of them hold the lock. A
 * waiting request adds its entry, runs that routine, then sleeps until its own flag is set, the
 * deadline passes or a stop is requested. Both unlocks change the holder state and run the routine
 * again, so a freed lock goes to the queue first. Holder state and queue are read and changed only
 * under `m_mutex`.
 */
#include "base/runtime/fair_shared_mutex.hpp"

namespace zarn::runtime {

bool FairSharedMutex::try_lock() {
    std::lock_guard lock(m_mutex);
    if (m_exclusive || m_shared != 0 || !m_waiters.empty()) {
        return false;
    }
    m_exclusive = true;
    return true;
}

bool FairSharedMutex::try_lock_shared() {
    std::lock_guard lock(m_mutex);
    if (m_exclusive || !m_waiters.empty()) {
        return false;
    }
    ++m_shared;
    return true;
}

bool FairSharedMutex::try_lock_until(Clock::time_point deadline, std::stop_token stop) {
    return acquire(true, deadline, std::move(stop));
}

bool FairSharedMutex::try_lock_shared_until(Clock::time_point deadline, std::stop_token stop) {
    return acquire(false, deadline, std::move(stop));
}

bool FairSharedMutex::acquire(bool exclusive, Clock::time_point deadline, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    const auto waiter = m_waiters.insert(m_waiters.end(), Waiter{exclusive, false});
    // A request that fits is granted here without sleeping, even when its deadline has already
    // passed.
    grant_locked();
    if (!waiter->granted) {
        m_handoff.wait_until(lock, stop, deadline, [&] { return waiter->granted; });
    }
    // Grants are made under the mutex, so the flag read here is final.
    const bool granted = waiter->granted;
    m_waiters.erase(waiter);
    if (!granted) {
        // A request that gave up may have held back shared requests queued behind it.
        grant_locked();
    }
    return granted;
}

void FairSharedMutex::grant_locked() {
    bool woke = false;
    // With nothing held and shared, shared, exclusive, shared queued, the first two are granted
    // and `m_shared` becomes 2; the exclusive entry then ends the loop, so the last one waits.
    for (Waiter& waiter : m_waiters) {
        // A granted entry stays listed until its thread wakes and erases it; the holder state
        // already counts it.
        if (waiter.granted) {
            continue;
        }
        if (waiter.exclusive) {
            if (!m_exclusive && m_shared == 0) {
                waiter.granted = true;
                m_exclusive = true;
                woke = true;
            }
            break;
        }
        if (m_exclusive) {
            break;
        }
        waiter.granted = true;
        ++m_shared;
        woke = true;
    }
    if (woke) {
        // The waiters share one condition variable, so each has to wake and check its own flag.
        m_handoff.notify_all();
    }
}

void FairSharedMutex::unlock() {
    std::lock_guard lock(m_mutex);
    m_exclusive = false;
    grant_locked();
}

void FairSharedMutex::unlock_shared() {
    std::lock_guard lock(m_mutex);
    if (m_shared != 0) {
        --m_shared;
    }
    grant_locked();
}

std::size_t FairSharedMutex::shared_holders() {
    std::lock_guard lock(m_mutex);
    return m_shared;
}

bool FairSharedMutex::exclusively_held() {
    std::lock_guard lock(m_mutex);
    return m_exclusive;
}

std::size_t FairSharedMutex::waiting() {
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    for (const Waiter& waiter : m_waiters) {
        count += waiter.granted ? 0 : 1;
    }
    return count;
}

}  // namespace zarn::runtime
