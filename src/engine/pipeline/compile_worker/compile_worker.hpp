#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error/error.hpp"
#include "base/runtime/detached_thread.hpp"
#include "base/runtime/one_shot.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/pipeline/compile_worker/compile_runtime.hpp"

namespace zarn::engine::pipeline {

inline constexpr std::string_view k_compile_worker_thread_name = "zarn-compile-worker";
inline constexpr std::size_t k_compile_worker_stack_bytes = 16 * 1024 * 1024;

struct CompileWorkerOptions {
    std::size_t stack_bytes = k_compile_worker_stack_bytes;
};

// What a compile sees on its worker: the scope installed around it and its own runtime.
struct CompileWorkerContext {
    const BuildScope& scope;
    CompileRuntime& runtime;
};

namespace detail {

// Logs a compile that ended by an exception; its worker then ends without a result.
void report_abnormal_compile_end(std::string_view what);

// Everything that moves from the caller onto the worker thread; the worker owns it from then on.
template <class Sink, class Request, class Pipeline, class Outcome>
struct CompileWorkerPayload {
    Sink sink;
    Request request;
    BuildScope scope;
    Pipeline pipeline;
    runtime::OneShotSender<Result<Outcome>> result;
};

template <class Sink, class Request, class Pipeline, class Outcome>
Result<Outcome> observe_compile_resources(CompileWorkerPayload<Sink, Request, Pipeline, Outcome>& payload,
                                          CompileRuntime& compile_runtime) {
    return install_build_scope(payload.scope, [&](const BuildScope& scope) -> Result<Outcome> {
        const CompileWorkerContext context{scope, compile_runtime};
        return payload.pipeline(payload.sink, std::as_const(payload.request), context);
    });
}

// The worker thread's body: builds the compile's runtime, runs the compile inside the captured scope,
// waits for the compile's blocking work and only then sends the result. A compile that throws ends
// the thread without a result, which the caller sees as a closed channel.
template <class Sink, class Request, class Pipeline, class Outcome>
void run_dedicated_compile_runtime(CompileWorkerPayload<Sink, Request, Pipeline, Outcome>& payload) {
    auto sender = std::move(payload.result);
    std::optional<Result<Outcome>> result;
    try {
        auto compile_runtime = CompileRuntime::create();
        if (!compile_runtime) {
            result = fail_with_cause("failed to create the dedicated compile runtime",
                                     std::move(compile_runtime).error());
        } else {
            result = observe_compile_resources(payload, **compile_runtime);
            (*compile_runtime)->wait_for_blocking_work();
        }
    } catch (const std::exception& error) {
        report_abnormal_compile_end(error.what());
        return;
    } catch (...) {
        report_abnormal_compile_end("unknown error");
        return;
    }
    // A caller that stopped waiting has left nobody to receive it; the value is then discarded.
    sender.send(std::move(*result));
}

}  // namespace detail

// A compile running on its worker. Dropping it abandons the wait only: the compile runs to its end
// with all its effects unless its build is cancelled through the build context.
template <class Outcome>
class CompileWorkerWait {
public:
    explicit CompileWorkerWait(runtime::OneShotReceiver<Result<Outcome>> receiver)
        : m_receiver(std::move(receiver)) {}

    // The compile's result, as the worker produced it; no time limit.
    Result<Outcome> wait() {
        if (auto result = m_receiver.take()) {
            return std::move(*result);
        }
        return fail("dedicated compile worker terminated unexpectedly");
    }

private:
    runtime::OneShotReceiver<Result<Outcome>> m_receiver;
};

// The outcome type of a compile pipeline called with (Sink&, const Request&, const CompileWorkerContext&).
template <class Pipeline, class Sink, class Request>
using CompileOutcomeOf =
    typename std::invoke_result_t<Pipeline&, Sink&, const Request&, const CompileWorkerContext&>::value_type;

// Moves one compile onto a new "zarn-compile-worker" thread: the sink moves, the request is copied
// (shared handles inside it stay shared), the caller's scope is captured. Fails with "failed to spawn
// compile worker" when the thread cannot start; nothing of the compile has run then.
template <class Sink, class Request, class Pipeline>
Result<CompileWorkerWait<CompileOutcomeOf<Pipeline, Sink, Request>>> start_compile_worker(
    Sink sink, const Request& request, const BuildScope& caller_scope, Pipeline pipeline,
    const CompileWorkerOptions& options = {}) {
    using Outcome = CompileOutcomeOf<Pipeline, Sink, Request>;
    using Payload = detail::CompileWorkerPayload<Sink, Request, Pipeline, Outcome>;
    auto [sender, receiver] = runtime::make_one_shot<Result<Outcome>>();
    auto payload = std::make_unique<Payload>(Payload{std::move(sink), Request(request),
                                                     capture_build_scope(caller_scope), std::move(pipeline),
                                                     std::move(sender)});
    auto started = runtime::spawn_detached_thread(
        k_compile_worker_thread_name, options.stack_bytes,
        [payload = std::move(payload)] { detail::run_dedicated_compile_runtime(*payload); });
    if (!started) {
        return fail_with_cause("failed to spawn compile worker", std::move(started).error());
    }
    return CompileWorkerWait<Outcome>(std::move(receiver));
}

// Runs one compile on its own worker and waits for its result: the compile's outcome or error
// unchanged, or "dedicated compile worker terminated unexpectedly" when the worker ended without one.
template <class Sink, class Request, class Pipeline>
Result<CompileOutcomeOf<Pipeline, Sink, Request>> spawn_compile_worker(
    Sink sink, const Request& request, const BuildScope& caller_scope, Pipeline pipeline,
    const CompileWorkerOptions& options = {}) {
    auto worker = start_compile_worker(std::move(sink), request, caller_scope, std::move(pipeline), options);
    if (!worker) {
        return std::unexpected(std::move(worker).error());
    }
    return worker->wait();
}

}  // namespace zarn::engine::pipeline
