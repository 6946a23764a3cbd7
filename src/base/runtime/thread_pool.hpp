#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "base/runtime/one_shot.hpp"

namespace zarn::runtime {

// The outcome of a spawned task: its value, or the failure that ended it abnormally.
template <class T>
class TaskHandle {
public:
    explicit TaskHandle(OneShotReceiver<Result<T>> receiver) : m_receiver(std::move(receiver)) {}

    // True once the task has ended; waits at most until the deadline.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const {
        return m_receiver.wait_until(deadline);
    }

    Result<T> join() {
        if (auto outcome = m_receiver.take()) {
            return std::move(*outcome);
        }
        return fail("task was dropped before it ran");
    }

private:
    OneShotReceiver<Result<T>> m_receiver;
};

// Plain worker threads that start on demand up to a maximum and then stay. The task pool is one with
// a maximum of the processor count; the blocking pool one with a large maximum, so that blocking work
// never waits behind other blocking work. Destroying the pool drops queued jobs and joins the workers.
class ThreadPool {
public:
    ThreadPool(std::string name, std::size_t max_threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void execute(std::move_only_function<void()> job);

    // Runs `function` on a worker; an exception escaping it becomes the task's failure.
    template <class F>
    auto spawn(F function) -> TaskHandle<std::invoke_result_t<F>> {
        using T = std::invoke_result_t<F>;
        auto [sender, receiver] = make_one_shot<Result<T>>();
        execute([function = std::move(function), sender = std::move(sender)]() mutable {
            sender.send(run_capturing<T>(function));
        });
        return TaskHandle<T>(std::move(receiver));
    }

private:
    template <class T, class F>
    static Result<T> run_capturing(F& function) {
        try {
            if constexpr (std::is_void_v<T>) {
                function();
                return {};
            } else {
                return function();
            }
        } catch (const std::exception& error) {
            return fail("task failed: {}", error.what());
        } catch (...) {
            return fail("task failed: unknown error");
        }
    }

    void work();

    std::string m_name;
    std::size_t m_max_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::move_only_function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

}  // namespace zarn::runtime
