/*
 * Keeps a process-wide set of helper threads that work through offered jobs. An offer queues one
 * entry per wanted helper, wakes parked threads and starts new ones for the rest. Each thread
 * takes entries until the queue is empty, then parks or ends. One mutex guards the queue and both
 * counters, and it is not held while tasks run.
 */
#include "base/runtime/parallel_tasks.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/runtime/detached_thread.hpp"

namespace zarn::runtime {

namespace {

constexpr std::size_t k_max_workers = 8;
constexpr std::size_t k_unknown_parallelism = 4;

// The helper threads of every run: starting seven threads for each run cost the caller more than a
// toolchain's worth of file checks. Never destroyed: a helper may still end a job while the program exits.
class Helpers {
public:
    static Helpers& shared() {
        static Helpers* const helpers = new Helpers;
        return *helpers;
    }

    void offer(const std::shared_ptr<ParallelJob>& job, std::size_t wanted) {
        std::size_t started = 0;
        {
            const std::lock_guard lock(m_mutex);
            // Entries of jobs with no task left to take would only keep those jobs in memory and
            // occupy helpers for nothing.
            std::erase_if(m_offers,
                          [](const std::shared_ptr<ParallelJob>& offer) { return offer->exhausted(); });
            m_offers.insert(m_offers.end(), wanted, job);
            // Helpers promised to an earlier offer do not count as free: with 7 wanted, 3 parked
            // and 1 promised, 2 are woken and 5 started.
            const std::size_t woken = std::min(wanted, m_parked - std::min(m_parked, m_promised));
            m_promised += woken;
            started = wanted - woken;
            for (std::size_t index = 0; index < woken; ++index) {
                m_wake.notify_one();
            }
        }
        for (std::size_t index = 0; index < started; ++index) {
            if (!spawn_detached_thread("zarn-parallel", k_parallel_task_stack_bytes, [this] { serve(); })) {
                break;
            }
        }
    }

private:
    Helpers() = default;

    void serve() {
        std::unique_lock lock(m_mutex);
        while (true) {
            if (!m_offers.empty()) {
                const std::shared_ptr<ParallelJob> job = std::move(m_offers.front());
                m_offers.pop_front();
                // A task may start a run of its own and come back into `offer`, which would
                // deadlock on a mutex still held here.
                lock.unlock();
                job->take_tasks();
                lock.lock();
                continue;
            }
            // At most 7 threads park, which is as many helpers as one run asks for beside its
            // caller.
            if (m_parked + 1 >= k_max_workers) {
                return;
            }
            ++m_parked;
            m_wake.wait(lock);
            --m_parked;
            m_promised -= std::min<std::size_t>(m_promised, 1);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<ParallelJob>> m_offers;
    std::size_t m_parked = 0;
    // Parked helpers already woken for an offer, not yet up.
    std::size_t m_promised = 0;
};

}  // namespace

void offer_to_helpers(const std::shared_ptr<ParallelJob>& job, std::size_t helpers) {
    if (helpers > 0) {
        Helpers::shared().offer(job, helpers);
    }
}

std::size_t parallel_worker_count(std::size_t available, std::size_t task_count) {
    const std::size_t parallelism =
        available == 0 ? k_unknown_parallelism : std::min(available, k_max_workers);
    // Zero tasks still give 1, so a caller that subtracts itself from the count cannot wrap below
    // zero.
    return std::max<std::size_t>(1, std::min(parallelism, task_count));
}

}  // namespace zarn::runtime
