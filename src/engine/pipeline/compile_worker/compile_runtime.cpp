/*
 * Creates a compile's runtime and counts its unfinished blocking work, so that its end can wait
 * until that count is zero.
 */
#include "engine/pipeline/compile_worker/compile_runtime.hpp"

#include <string>
#include <system_error>

namespace zarn::engine::pipeline {

Result<std::unique_ptr<CompileRuntime>> CompileRuntime::create() {
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<CompileRuntime> created(new CompileRuntime());
    try {
        created->m_timers = std::make_unique<runtime::TimerQueue>();
    } catch (const std::system_error& error) {
        return fail("{} (os error {})", error.code().message(), error.code().value());
    }
    return created;
}

CompileRuntime::~CompileRuntime() {
    // Runs before the members are destroyed, because a finishing job still locks m_mutex and
    // signals m_idle.
    wait_for_blocking_work();
}

void CompileRuntime::wait_for_blocking_work() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0; });
}

void CompileRuntime::begin_blocking() {
    std::lock_guard lock(m_mutex);
    ++m_running;
}

void CompileRuntime::end_blocking() {
    std::lock_guard lock(m_mutex);
    if (--m_running == 0) {
        // Notifying under the lock keeps a waiting destructor from destroying m_idle during the
        // call.
        m_idle.notify_all();
    }
}

Result<CompileStepRuntime> new_compile_step_runtime(build_services::BuildContext context) {
    auto created = CompileRuntime::create();
    if (!created) {
        return std::unexpected(std::move(created).error());
    }
    return CompileStepRuntime{std::move(*created), std::move(context)};
}

}  // namespace zarn::engine::pipeline
