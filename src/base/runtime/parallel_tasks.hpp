#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "base/runtime/detached_thread.hpp"
#include "base/runtime/processors.hpp"

namespace zarn::runtime {

// The stack of a thread the tasks run on: the system's default for a new thread.
inline constexpr std::size_t k_parallel_task_stack_bytes = std::size_t{8} << 20;

// The number of threads `task_count` tasks run on: one per task, at most 8, at most the machine's.
std::size_t parallel_worker_count(std::size_t available, std::size_t task_count);

// Runs `task(index)` for every index below `count` on the calling thread and up to 7 more; false when
// a task fails or throws, after which no further task starts. It returns once every task has ended,
// not once every helper thread has: on a busy machine a helper may get no processor before the caller
// has run every task, and waiting for it to wake only to find nothing left cost milliseconds. A helper
// that wakes late takes no task and touches nothing but the shared counters, which it keeps alive.
template <typename Task>
bool run_in_parallel(std::size_t count, const Task& task) {
    struct Progress {
        std::atomic<std::size_t> cursor{0};
        std::atomic<std::size_t> ended{0};
        std::atomic<bool> failed{false};
    };
    if (count == 0) {
        return true;
    }
    const auto progress = std::make_shared<Progress>();
    const auto run = [progress, count, &task] {
        for (std::size_t index = progress->cursor.fetch_add(1); index < count;
             index = progress->cursor.fetch_add(1)) {
            if (!progress->failed.load()) {
                try {
                    if (!task(index)) {
                        progress->failed.store(true);
                    }
                } catch (...) {
                    progress->failed.store(true);
                }
            }
            if (progress->ended.fetch_add(1) + 1 == count) {
                progress->ended.notify_all();
            }
        }
    };
    // Asked once: the processor count is read from the system every time.
    const std::size_t threads = parallel_worker_count(available_processors(), count);
    for (std::size_t index = 1; index < threads; ++index) {
        // A thread that cannot start leaves the rest to those already started and to this one.
        if (!spawn_detached_thread("zarn-parallel", k_parallel_task_stack_bytes, run)) {
            break;
        }
    }
    run();
    for (std::size_t ended = progress->ended.load(); ended != count; ended = progress->ended.load()) {
        progress->ended.wait(ended);
    }
    return !progress->failed.load();
}

}  // namespace zarn::runtime
