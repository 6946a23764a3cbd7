#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace zarn::runtime {

// Runs callbacks at their deadlines on one timer thread. Callbacks must be short; longer work belongs
// on a pool. Destroying the queue drops the timers that have not fired.
class TimerQueue {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    TimerQueue();
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    TimerId schedule_at(Clock::time_point deadline, std::function<void()> callback);
    TimerId schedule_after(Clock::duration delay, std::function<void()> callback) {
        return schedule_at(Clock::now() + delay, std::move(callback));
    }

    // True when the timer had not fired yet and now never will.
    bool cancel(TimerId id);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Ordered by deadline, then by id, so equal deadlines fire in scheduling order.
    std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> m_timers;
    TimerId m_next_id = 1;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace zarn::runtime
