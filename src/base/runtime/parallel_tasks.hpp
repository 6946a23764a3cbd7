#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace zarn::runtime {

// The number of threads `task_count` tasks run on: one per task, at most 8, at most the machine's.
std::size_t parallel_worker_count(std::size_t available, std::size_t task_count);

// Runs `task(index)` for every index below `count` on up to 8 scoped threads; false when a task fails
// or throws, after which no further task starts.
template <typename Task>
bool run_in_parallel(std::size_t count, const Task& task) {
    std::atomic<std::size_t> cursor{0};
    std::atomic<bool> failed{false};
    const auto run = [&] {
        try {
            for (std::size_t index = cursor.fetch_add(1); index < count && !failed.load();
                 index = cursor.fetch_add(1)) {
                if (!task(index)) {
                    failed.store(true);
                }
            }
        } catch (...) {
            failed.store(true);
        }
    };
    {
        // Asked once: the machine's thread count is read from the system every time.
        const std::size_t threads = parallel_worker_count(std::thread::hardware_concurrency(), count);
        std::vector<std::jthread> workers;
        workers.reserve(threads - 1);
        for (std::size_t index = 1; index < threads; ++index) {
            workers.emplace_back(run);
        }
        run();
    }
    return !failed.load();
}

}  // namespace zarn::runtime
