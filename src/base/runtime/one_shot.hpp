#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zarn::runtime {

namespace detail {

template <class T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_gone = false;
};

}  // namespace detail

// Delivers at most one value. Dropping it unsent tells the receiver that no value will come.
template <class T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : m_state(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&&) = delete;
    ~OneShotSender() { finish(std::nullopt); }

    void send(T value) { finish(std::move(value)); }

private:
    void finish(std::optional<T> value) {
        if (!m_state) {
            return;
        }
        auto state = std::exchange(m_state, nullptr);
        std::lock_guard lock(state->mutex);
        state->value = std::move(value);
        state->sender_gone = true;
        state->ready.notify_all();
    }

    std::shared_ptr<detail::OneShotState<T>> m_state;
};

template <class T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : m_state(std::move(state)) {}

    // True once the value arrived or the sender is gone; waits at most until the deadline.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const {
        std::unique_lock lock(m_state->mutex);
        return m_state->ready.wait_until(lock, deadline, [&] { return m_state->sender_gone; });
    }

    // Waits for the outcome: the value, or nothing when the sender was dropped unsent.
    std::optional<T> take() {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return m_state->sender_gone; });
        return std::exchange(m_state->value, std::nullopt);
    }

private:
    std::shared_ptr<detail::OneShotState<T>> m_state;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
    auto state = std::make_shared<detail::OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace zarn::runtime
