#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zarn::runtime {

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t capacity) : capacity(capacity == 0 ? 1 : capacity) {}

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_gone = false;
};

}  // namespace detail

// The sending side of a bounded queue; copies share the channel, which closes when the last one goes.
template <class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    ChannelSender(const ChannelSender& other) : m_state(other.m_state) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(const ChannelSender&) = delete;
    ChannelSender& operator=(ChannelSender&&) = delete;
    ~ChannelSender() {
        if (!m_state) {
            return;
        }
        std::lock_guard lock(m_state->mutex);
        --m_state->senders;
        m_state->changed.notify_all();
    }

    // Never waits: false when the channel is full or the receiver is gone, and the item is dropped.
    bool try_send(T item) {
        std::lock_guard lock(m_state->mutex);
        if (m_state->receiver_gone || m_state->items.size() >= m_state->capacity) {
            return false;
        }
        m_state->items.push_back(std::move(item));
        m_state->changed.notify_all();
        return true;
    }

    // Waits for room; false when the receiver is gone.
    bool send(T item) {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(
            lock, [&] { return m_state->receiver_gone || m_state->items.size() < m_state->capacity; });
        if (m_state->receiver_gone) {
            return false;
        }
        m_state->items.push_back(std::move(item));
        m_state->changed.notify_all();
        return true;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&&) = delete;
    ~ChannelReceiver() {
        if (!m_state) {
            return;
        }
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_gone = true;
        m_state->items.clear();
        m_state->changed.notify_all();
    }

    // The next item; nothing once every sender is gone and the queue is empty.
    std::optional<T> receive() { return receive_until(std::chrono::steady_clock::time_point::max()); }

    // As `receive`, also nothing when the deadline passes first.
    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_until(lock, deadline,
                                    [&] { return !m_state->items.empty() || m_state->senders == 0; });
        if (m_state->items.empty()) {
            return std::nullopt;
        }
        T item = std::move(m_state->items.front());
        m_state->items.pop_front();
        m_state->changed.notify_all();
        return item;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace zarn::runtime
