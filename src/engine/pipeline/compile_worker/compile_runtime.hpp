#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "base/error/error.hpp"
#include "base/runtime/thread_pool.hpp"
#include "base/runtime/timer_queue.hpp"
#include "engine/build_services/build_cancel.hpp"

namespace zarn::engine::pipeline {

// The runtime one compile owns: its timers and a blocking pool of its own, so the compile's blocking
// work never waits for the application's pools and the application's never for the compile's.
// Ending it waits for every piece of blocking work started on it, without a time limit.
class CompileRuntime {
public:
    // Fails with the operating system's reason when a thread of the runtime cannot start.
    [[nodiscard]] static Result<std::unique_ptr<CompileRuntime>> create();
    ~CompileRuntime();
    CompileRuntime(const CompileRuntime&) = delete;
    CompileRuntime& operator=(const CompileRuntime&) = delete;

    // Runs blocking work on the runtime's own pool.
    template <class F>
    auto spawn_blocking(F function) -> runtime::TaskHandle<std::invoke_result_t<F>> {
        return m_blocking_pool.spawn(
            [ticket = BlockingTicket(this), function = std::move(function)]() mutable { return function(); });
    }

    runtime::TimerQueue& timers() { return *m_timers; }

    // Waits until the blocking work started so far has ended.
    void wait_for_blocking_work();

private:
    // Counts one piece of blocking work from its submission until the job holding it is gone, run or not.
    class BlockingTicket {
    public:
        explicit BlockingTicket(CompileRuntime* owner) : m_owner(owner) { owner->begin_blocking(); }
        BlockingTicket(BlockingTicket&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)) {}
        BlockingTicket& operator=(BlockingTicket&&) = delete;
        ~BlockingTicket() {
            if (m_owner != nullptr) {
                m_owner->end_blocking();
            }
        }

    private:
        CompileRuntime* m_owner;
    };

    CompileRuntime() = default;
    void begin_blocking();
    void end_blocking();

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::size_t m_running = 0;
    std::unique_ptr<runtime::TimerQueue> m_timers;
    runtime::ThreadPool m_blocking_pool{"zarn-compile-io", 512};
};

// A runtime for a nested compile step, kept together with the build context it serves so the context
// lives as long as the runtime.
struct CompileStepRuntime {
    std::unique_ptr<CompileRuntime> runtime;
    build_services::BuildContext context;
};

[[nodiscard]] Result<CompileStepRuntime> new_compile_step_runtime(build_services::BuildContext context);

}  // namespace zarn::engine::pipeline
