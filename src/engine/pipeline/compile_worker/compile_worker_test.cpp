/*
 * Runs small stand-alone pipelines on real worker threads and checks what reaches the caller. The
 * pipelines report the thread, stack, runtime and scope they saw, or fail, throw, leave work
 * behind or wait to be cancelled. Where timing matters, latches hold a compile at a known point,
 * so the outcome does not hang on scheduling. Sinks are handed over by value, yet the test reads
 * the lines from its own one, because copies of RecordingSink share their recording.
 */
#include "engine/pipeline/compile_worker/compile_worker.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/recording_sink.hpp"

namespace zarn::engine::pipeline {
namespace {

using namespace std::chrono_literals;

using testing::RecordingSink;

struct Request {
    std::string sketch;
};

// What a compile saw of the thread it ran on.
struct Seen {
    std::string thread_name;
    std::thread::id thread;
    std::size_t stack_bytes = 0;
    // Serves only for comparing addresses: the runtime is destroyed before the worker sends its
    // result, so it must not be dereferenced.
    const CompileRuntime* runtime = nullptr;
    BuildScope scope;
};

// Has to be called on the worker itself, since the name, id and stack size are those of the
// calling thread.
Seen observe(const CompileWorkerContext& context) {
    Seen seen;
    // Room for the 15 bytes the kernel keeps and the terminating zero.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen.thread_name = name;
    seen.thread = std::this_thread::get_id();
    pthread_attr_t attributes;
    // Reads the attributes of the running thread, not the defaults for new ones. The call may
    // allocate inside the attributes, hence the destroy below.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &seen.stack_bytes);
    pthread_attr_destroy(&attributes);
    seen.runtime = &context.runtime;
    // Copied, because the context refers to a scope that ends with the worker.
    seen.scope = context.scope;
    return seen;
}

TEST(CompileWorker, RunsOnItsOwnThreadAndRuntimeWithTheCallersScope) {
    const BuildScope caller{
        build_services::new_build_cancel_handle(), std::make_shared<ResourceObservationSlot>(),
        std::make_shared<const CompileScope>(CompileScope{{"extra.cpp", "int x;"}}), "project-7"};
    RecordingSink sink;
    // Both compiles wait for each other, so they are alive at once and their threads cannot be one.
    auto both_running = std::make_shared<std::latch>(2);
    const auto pipeline = [both_running](RecordingSink& events, const Request& request,
                                         const CompileWorkerContext& context) -> Result<Seen> {
        events.log_line("compiling " + request.sketch);
        ResourceBoardIdentity identity;
        identity.mcu = "atmega328p";
        // Writes through the slot the scope shares with the caller, which is how the record
        // becomes visible there. The second compile has no slot and must get through this call as
        // well.
        store_resource_board_identity(context.scope, identity);
        both_running->arrive_and_wait();
        return observe(context);
    };
    auto first_worker = start_compile_worker(sink, Request{"blink"}, caller, pipeline);
    auto second_worker = start_compile_worker(sink, Request{"fade"}, BuildScope{}, pipeline);
    ASSERT_TRUE(first_worker.has_value());
    ASSERT_TRUE(second_worker.has_value());
    const auto first = first_worker->wait();
    const auto second = second_worker->wait();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());

    EXPECT_EQ(first->thread_name, "zarn-compile-wo");  // the kernel keeps 15 bytes of the name
    // At least, not exactly: the system may round the requested size up.
    EXPECT_GE(first->stack_bytes, k_compile_worker_stack_bytes);
    EXPECT_NE(first->thread, std::this_thread::get_id());
    EXPECT_NE(first->thread, second->thread);
    EXPECT_NE(first->runtime, second->runtime);
    EXPECT_EQ(first->scope.build_context, caller.build_context);
    EXPECT_EQ(first->scope.compile_scope, caller.compile_scope);
    EXPECT_EQ(first->scope.scope_text, "project-7");
    // Read only after both waits, when the worker's write is certain to be done.
    EXPECT_EQ(caller.resource_observation->record()->mcu, "atmega328p");
    // The second compile came from a caller without a scope and sees none of the first one's.
    EXPECT_FALSE(second->scope.build_context);
    EXPECT_FALSE(second->scope.resource_observation);
    EXPECT_FALSE(second->scope.scope_text);
    auto lines = sink.lines();
    // The two threads log in no fixed order.
    std::ranges::sort(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"compiling blink", "compiling fade"}));
}

// Covers three ways to end without a value: an error the pipeline returns passes through
// unchanged, an exception becomes the fixed text about a terminated worker, and a thread that
// cannot start fails before the pipeline runs.
TEST(CompileWorker, FailuresReachTheCallerWithTheirTexts) {
    RecordingSink sink;
    const auto failing = [](RecordingSink&, const Request&, const CompileWorkerContext&) -> Result<int> {
        return fail("arduino-cli compile failed: exit status 1");
    };
    EXPECT_EQ(spawn_compile_worker(sink, Request{}, BuildScope{}, failing).error().message,
              "arduino-cli compile failed: exit status 1");

    const auto throwing = [](RecordingSink&, const Request&, const CompileWorkerContext&) -> Result<int> {
        throw std::runtime_error("broken invariant");
    };
    // The exception's own text goes to the log and not to the caller, who sees just the closed
    // channel.
    EXPECT_EQ(spawn_compile_worker(sink, Request{}, BuildScope{}, throwing).error().message,
              "dedicated compile worker terminated unexpectedly");

    const auto logging = [](RecordingSink& events, const Request&,
                            const CompileWorkerContext&) -> Result<int> {
        events.log_line("started");
        return 0;
    };
    // No address space holds this stack, so the system refuses the thread: nothing of the compile ran.
    const auto refused = spawn_compile_worker(sink, Request{}, BuildScope{}, logging,
                                              CompileWorkerOptions{.stack_bytes = std::size_t{1} << 62});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "failed to spawn compile worker");
    ASSERT_EQ(refused.error().causes.size(), 1u);
    // Looks only for the part with the error number, because the wording before it comes from the
    // system.
    EXPECT_NE(refused.error().causes[0].find("(os error "), std::string::npos);
    EXPECT_TRUE(sink.lines().empty());
}

TEST(CompileWorker, TheResultComesOnlyAfterTheCompilesBlockingWorkEnded) {
    // Shared, because the job still uses the flag after the pipeline has returned.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const auto pipeline = [finished](RecordingSink&, const Request&,
                                     const CompileWorkerContext& context) -> Result<int> {
        // Started and not waited for: the runtime's end waits for it instead.
        (void)context.runtime.spawn_blocking([finished] {
            // Long enough that a result sent straight after the pipeline's return would arrive
            // while the flag is still false.
            std::this_thread::sleep_for(50ms);
            finished->store(true);
        });
        return 0;
    };
    ASSERT_TRUE(spawn_compile_worker(RecordingSink{}, Request{}, BuildScope{}, pipeline).has_value());
    EXPECT_TRUE(finished->load());
}

TEST(CompileWorker, OnlyACompileWithABuildContextCanBeCancelled) {
    // Builds a pipeline with two stops: it reports that it has started, then waits until the test
    // has asked for the cancel. The check after that sees a request that is already in place, so
    // no run depends on luck.
    const auto waiting_check = [](std::shared_ptr<std::latch> started,
                                  std::shared_ptr<std::latch> cancelled) {
        return [started, cancelled](RecordingSink&, const Request&,
                                    const CompileWorkerContext& context) -> Result<int> {
            started->count_down();
            cancelled->wait();
            ZARN_TRY(check_build_canceled(context.scope));
            return 1;
        };
    };
    for (const bool with_context : {true, false}) {
        SCOPED_TRACE(with_context ? "with a build context" : "without one");
        const auto handle = build_services::new_build_cancel_handle();
        // The handle is cancelled in both rounds, but in the second the scope does not carry it,
        // so the compile cannot notice and returns 1.
        const BuildScope caller{with_context ? handle : nullptr, nullptr, nullptr, std::nullopt};
        auto started = std::make_shared<std::latch>(1);
        auto cancelled = std::make_shared<std::latch>(1);
        auto worker =
            start_compile_worker(RecordingSink{}, Request{}, caller, waiting_check(started, cancelled));
        ASSERT_TRUE(worker.has_value());
        // Makes sure the compile is already running when the cancel comes, so this is not a build
        // cancelled before its start.
        started->wait();
        build_services::request_build_cancel(*handle);
        cancelled->count_down();
        const auto result = worker->wait();
        if (with_context) {
            EXPECT_EQ(result.error().message, "ZARN_BUILD_CANCELED: build cancelled by user");
        } else {
            EXPECT_EQ(result.value(), 1);
        }
    }
}

TEST(CompileStepRuntime, KeepsTheBuildContextAliveWithTheRuntime) {
    auto handle = build_services::new_build_cancel_handle();
    const std::weak_ptr<build_services::BuildCancelHandle> watch = handle;
    // The handle is moved in and the watch is weak, so only the step can be keeping the context
    // alive from here on.
    auto step = new_compile_step_runtime(std::move(handle));
    ASSERT_TRUE(step.has_value());
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(step->runtime->spawn_blocking([] { return 5; }).join().value(), 5);
}

}  // namespace
}  // namespace zarn::engine::pipeline
