#include "base/runtime/fair_mutex.hpp"

namespace zarn::runtime {

bool FairMutex::try_lock() {
    std::lock_guard lock(m_mutex);
    if (m_locked) {
        return false;
    }
    m_locked = true;
    return true;
}

bool FairMutex::try_lock_until(Clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    if (!m_locked && m_waiters.empty()) {
        m_locked = true;
        return true;
    }
    const auto waiter = m_waiters.emplace(m_waiters.end());
    const bool granted = m_handoff.wait_until(lock, deadline, [&] { return waiter->granted; });
    // Grants are handed over under the mutex, so a waiter that times out was never granted.
    m_waiters.erase(waiter);
    return granted;
}

void FairMutex::unlock() {
    {
        std::lock_guard lock(m_mutex);
        // The lock passes straight to the oldest waiter still queued, so nobody can overtake it.
        for (Waiter& waiter : m_waiters) {
            if (!waiter.granted) {
                waiter.granted = true;
                m_handoff.notify_all();
                return;
            }
        }
        m_locked = false;
    }
}

}  // namespace zarn::runtime
