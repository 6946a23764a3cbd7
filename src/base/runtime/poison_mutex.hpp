#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace zarn::runtime {

// A mutex around a value that marks itself damaged when a holder leaves its critical section by an
// exception. The mark never clears; holders ask `damaged()` and take their fallback path, and can
// still reach the value (a shutdown drain sets its flag even under a damaged lock).
template <class T>
class PoisonMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonMutex& owner)
            : m_owner(&owner), m_lock(owner.m_mutex), m_exceptions(std::uncaught_exceptions()) {}
        Guard(Guard&&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > m_exceptions) {
                m_owner->m_damaged.store(true);
            }
        }

        bool damaged() const { return m_owner->m_damaged.load(); }
        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }

    private:
        PoisonMutex* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    PoisonMutex() = default;
    explicit PoisonMutex(T value) : m_value(std::move(value)) {}

    Guard lock() { return Guard(*this); }
    bool damaged() const { return m_damaged.load(); }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_damaged{false};
    T m_value{};
};

}  // namespace zarn::runtime
