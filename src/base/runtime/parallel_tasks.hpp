#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "base/runtime/processors.hpp"

namespace zarn::runtime {

// The stack of a thread the tasks run on: the system's default for a new thread.
inline constexpr std::size_t k_parallel_task_stack_bytes = std::size_t{8} << 20;

// The number of threads `task_count` tasks run on: one per task, at most 8, at most the machine's.
std::size_t parallel_worker_count(std::size_t available, std::size_t task_count);

// A run's tasks as helper threads take them: `take_tasks` runs tasks until none is left; `exhausted` says
// that none is, so that a helper that comes late has nothing to do.
class ParallelJob {
public:
    virtual ~ParallelJob() = default;
    virtual void take_tasks() = 0;
    [[nodiscard]] virtual bool exhausted() const = 0;
};

// Offers `job` to `helpers` helper threads: parked ones first, new ones for the rest. Threads that end a
// job park for the next run, as many as a run can use; the others end. A helper that cannot start leaves
// the job to the others and to the caller.
void offer_to_helpers(const std::shared_ptr<ParallelJob>& job, std::size_t helpers);

// Runs `task(index)` for every index below `count` on the calling thread and up to 7 more; false when
// a task fails or throws, after which no further task starts. It returns once every task has ended,
// not once every helper has: on a busy machine a helper may get no processor before the caller has run
// every task, and waiting for it to wake only to find nothing left cost milliseconds. A helper that
// takes the job late takes no task and touches nothing but the job's counters, which it keeps alive.
template <typename Task>
bool run_in_parallel(std::size_t count, const Task& task) {
    class Job final : public ParallelJob {
    public:
        Job(std::size_t count, const Task& task) : m_count(count), m_task(task) {}
        void take_tasks() override {
            for (std::size_t index = m_cursor.fetch_add(1); index < m_count; index = m_cursor.fetch_add(1)) {
                if (!m_failed.load()) {
                    try {
                        if (!m_task(index)) {
                            m_failed.store(true);
                        }
                    } catch (...) {
                        m_failed.store(true);
                    }
                }
                if (m_ended.fetch_add(1) + 1 == m_count) {
                    m_ended.notify_all();
                }
            }
        }
        [[nodiscard]] bool exhausted() const override { return m_cursor.load() >= m_count; }
        bool wait_for_all() {
            for (std::size_t ended = m_ended.load(); ended != m_count; ended = m_ended.load()) {
                m_ended.wait(ended);
            }
            return !m_failed.load();
        }

    private:
        const std::size_t m_count;
        const Task& m_task;
        std::atomic<std::size_t> m_cursor{0};
        std::atomic<std::size_t> m_ended{0};
        std::atomic<bool> m_failed{false};
    };
    if (count == 0) {
        return true;
    }
    const auto job = std::make_shared<Job>(count, task);
    // Asked once: the processor count is read from the system every time.
    offer_to_helpers(job, parallel_worker_count(available_processors(), count) - 1);
    job->take_tasks();
    return job->wait_for_all();
}

}  // namespace zarn::runtime
