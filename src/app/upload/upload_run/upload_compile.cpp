/*
 * Runs one compile attempt of an upload under the board's compile lock, then logs how long it
 * waited and how long it compiled. The work is nested: the lock supplies a build context, the
 * context is combined with the job's scope, and a compile worker runs the pipeline in that scope.
 * A lock that was not obtained and a compile that failed come back as different cases, and both
 * end up as a failed result.
 */
#include "app/upload/upload_run/upload_compile.hpp"

#include <fmt/format.h>

#include "app/accel/compile_lock/compile_lock.hpp"
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"
#include "engine/pipeline/compile_worker/compile_worker.hpp"

namespace zarn::app::upload {

namespace {

using engine::orchestrator::CompileOutcome;
using engine::orchestrator::CompileRequest;
using Clock = std::chrono::steady_clock;

float seconds(Clock::duration duration) {
    return std::chrono::duration<float>(duration).count();
}

}  // namespace

std::array<std::string, 2> upload_compile_timing_lines(std::string_view label, Clock::duration total,
                                                       Clock::duration compile) {
    // Durations are signed, so a compile measured longer than the total would print a negative
    // wait; it becomes zero instead. A total of 5.0s with 3.2s of compiling gives a wait of 1.8s.
    const Clock::duration wait = compile > total ? Clock::duration::zero() : total - compile;
    return {fmt::format("[Timing] Upload compile lock wait ({}): {:.1f}s\n", label, seconds(wait)),
            fmt::format("[Timing] Upload CLI compile phase ({}): {:.1f}s\n", label, seconds(compile))};
}

Result<CompileOutcome> wait_upload_compile_lock(accel::CompileAccelState& state,
                                                const UploadCompileJob& job) {
    const auto start = Clock::now();
    const engine::orchestrator::CompileHost host{job.temp_root, nullptr, job.worker_results};
    auto outcome = accel::run_with_compile_lock(
        state, accel::CompileLockRequest{.board = job.request.board, .cancel = job.cancel},
        [&](const engine::build_services::BuildContext& context) -> Result<CompileOutcome> {
            return engine::pipeline::with_build_context(
                job.scope, context, [&](const engine::pipeline::BuildScope& scope) {
                    return engine::pipeline::spawn_compile_worker(
                        job.sink, job.request, scope,
                        [host](UploadSink& sink, const CompileRequest& request,
                               const engine::pipeline::CompileWorkerContext& worker) {
                            return engine::orchestrator::run_compile_pipeline(sink, request, worker, host);
                        });
                });
        });
    // Returning here skips the timing lines, since nothing was compiled; the lock's own text
    // becomes the error.
    if (auto* failed = std::get_if<accel::CompileLockFailed>(&outcome)) {
        return fail(std::move(failed->text));
    }
    // A foreground compile never steps aside, so anything else completed.
    auto& completed = std::get<accel::CompileLockCompleted<Result<CompileOutcome>>>(outcome);
    // The job is const, so logging goes through a copy of its sink.
    UploadSink timing = job.sink;
    for (const std::string& line :
         upload_compile_timing_lines(job.label, Clock::now() - start, completed.duration)) {
        timing.log_line(line);
    }
    // The error text is read here, not consumed; the caller still receives it in the result below.
    if (!completed.result) {
        compile::collect_build_output_lines(job.emit, job.tracker, completed.result.error().message);
    }
    return std::move(completed.result);
}

}  // namespace zarn::app::upload
