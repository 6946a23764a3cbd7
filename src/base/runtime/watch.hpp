#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace zarn::runtime {

// How a wait on a watched value ended.
enum class WatchWait { changed, closed, timed_out };

namespace detail {

template <class T>
struct WatchState {
    explicit WatchState(T initial) : value(std::move(initial)) {}

    // Callers hold `mutex`. Listeners run under it, so they must be short and never touch the watch.
    void notify_locked() {
        changed.notify_all();
        for (auto& [id, listener] : listeners) {
            listener();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    std::uint64_t next_listener = 1;
    std::map<std::uint64_t, std::function<void()>> listeners;
};

}  // namespace detail

// Keeps a change callback registered while it lives.
class WatchListener {
public:
    WatchListener() = default;
    explicit WatchListener(std::function<void()> remove) : m_remove(std::move(remove)) {}
    WatchListener(WatchListener&& other) noexcept : m_remove(std::exchange(other.m_remove, {})) {}
    WatchListener& operator=(WatchListener&& other) noexcept {
        reset();
        m_remove = std::exchange(other.m_remove, {});
        return *this;
    }
    ~WatchListener() { reset(); }

    void reset() {
        if (m_remove) {
            std::exchange(m_remove, {})();
        }
    }

private:
    std::function<void()> m_remove;
};

// The reading side of a single-value broadcast: reads the newest value and waits for the next change.
template <class T>
class WatchReceiver {
public:
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : m_state(std::move(state)) {
        std::lock_guard lock(m_state->mutex);
        m_seen = m_state->version;
    }

    T current() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }

    // Waits until a value newer than the last one this receiver waited for is sent, the sending
    // side is gone, or the deadline passes.
    WatchWait wait_changed_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_state->mutex);
        const bool woke = m_state->changed.wait_until(
            lock, deadline, [&] { return m_state->version != m_seen || m_state->closed; });
        return settle(woke);
    }

    WatchWait wait_changed() {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return m_state->version != m_seen || m_state->closed; });
        return settle(true);
    }

    // Runs `callback` after every send and when the sending side goes away.
    WatchListener on_change(std::function<void()> callback) const {
        std::lock_guard lock(m_state->mutex);
        const std::uint64_t id = m_state->next_listener++;
        m_state->listeners.emplace(id, std::move(callback));
        return WatchListener([state = m_state, id] {
            std::lock_guard inner(state->mutex);
            state->listeners.erase(id);
        });
    }

private:
    WatchWait settle(bool woke) {
        if (m_state->version != m_seen) {
            m_seen = m_state->version;
            return WatchWait::changed;
        }
        return woke ? WatchWait::closed : WatchWait::timed_out;
    }

    std::shared_ptr<detail::WatchState<T>> m_state;
    std::uint64_t m_seen = 0;
};

// The sending side of a single-value broadcast. Every send wakes all receivers; when the sender
// is destroyed, receivers learn that no further value will come.
template <class T>
class WatchSender {
public:
    explicit WatchSender(T initial) : m_state(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        close();
        m_state = std::move(other.m_state);
        return *this;
    }
    ~WatchSender() { close(); }

    void send(T value) {
        std::lock_guard lock(m_state->mutex);
        m_state->value = std::move(value);
        ++m_state->version;
        m_state->notify_locked();
    }

    // Replaces the value and returns the previous one, atomically.
    T exchange(T value) {
        std::lock_guard lock(m_state->mutex);
        T previous = std::exchange(m_state->value, std::move(value));
        ++m_state->version;
        m_state->notify_locked();
        return previous;
    }

    T current() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->value;
    }

    WatchReceiver<T> subscribe() const { return WatchReceiver<T>(m_state); }

private:
    void close() {
        if (!m_state) {
            return;
        }
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        m_state->notify_locked();
    }

    std::shared_ptr<detail::WatchState<T>> m_state;
};

}  // namespace zarn::runtime
