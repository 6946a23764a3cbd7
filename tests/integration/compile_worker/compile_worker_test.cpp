/*
 * Runs real shell children through the compile worker and checks two ways a caller can leave a
 * compile: by cancelling it, and by dropping the worker handle without waiting. Both tests start
 * the worker with the same step, which runs the request's script as a managed subprocess under the
 * build context it is handed. The cancel test finds its processes through a pid file; the other
 * one watches the sink and the file that the script writes.
 */
#include <latch>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "engine/pipeline/compile_worker/compile_worker.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/recording_sink.hpp"
#include "tests/support/test_support.hpp"

namespace zarn {
namespace {

using engine::pipeline::BuildScope;
using engine::pipeline::CompileWorkerContext;

struct ShellRequest {
    std::string script;
};

// The compile of these tests: one managed child run inside the build, its output a log line.
Result<std::string> run_shell_step(testing::RecordingSink& sink, const ShellRequest& request,
                                   const CompileWorkerContext& context) {
    sink.log_line("[Compiling] shell step");
    const auto output = engine::build_services::run_managed_subprocess(
        platform::process::make_command("sh", {"-c", request.script}), context.scope.build_context);
    if (!output) {
        return fail(output.error().message);
    }
    sink.log_line(output->stdout_bytes);
    return output->stdout_bytes;
}

TEST(CompileWorkerProcesses, CancelKillsTheCompilesChildTreeAndTheRunFailsWithTheCancelText) {
    testing::TempDir folder;
    const auto pid_file = folder / "pids";
    testing::ProcessSweeper sweeper;
    const auto handle = engine::build_services::new_build_cancel_handle();
    const BuildScope caller{handle, nullptr, nullptr, std::nullopt};
    // The script appends two pids, the shell's own ($$) and the background sleep's ($!), then
    // stays in a second sleep, so both recorded processes are still running when the cancel comes.
    const ShellRequest request{"echo $$ >> '" + pid_file.string() + "'; sleep 60 & echo $! >> '" +
                               pid_file.string() + "'; sleep 60"};

    auto worker =
        engine::pipeline::start_compile_worker(testing::RecordingSink{}, request, caller, run_shell_step);
    ASSERT_TRUE(worker.has_value());
    const std::vector<pid_t> pids = testing::wait_for_pids(pid_file, 2);
    // A failed ASSERT leaves the test at once, so the pids are handed over before their number is
    // checked.
    sweeper.add(pids);
    ASSERT_EQ(pids.size(), 2u);
    // The shell may write its pids before the worker has registered it; the registration then ends it.
    engine::build_services::request_build_cancel(*handle);

    const auto result = worker->wait();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "ZARN_BUILD_CANCELED: build cancelled by user");
    for (const pid_t pid : pids) {
        EXPECT_TRUE(testing::wait_until_gone(pid)) << "process " << pid << " survived the cancel";
    }
}

TEST(CompileWorkerProcesses, ACallerThatStopsWaitingDoesNotStopTheCompile) {
    testing::TempDir folder;
    const auto artifact = folder / "sketch.ino.hex";
    testing::RecordingSink sink;
    // Captured by value as a shared_ptr, so a copy of the lambda still owns the latch after this
    // scope has let go of it.
    auto may_run = std::make_shared<std::latch>(1);
    const auto gated = [may_run](testing::RecordingSink& events, const ShellRequest& request,
                                 const CompileWorkerContext& context) -> Result<std::string> {
        may_run->wait();
        return run_shell_step(events, request, context);
    };
    {
        auto worker = engine::pipeline::start_compile_worker(
            sink, ShellRequest{"printf ':00000001FF' > '" + artifact.string() + "'; printf done"},
            BuildScope{}, gated);
        ASSERT_TRUE(worker.has_value());
    }  // the caller goes away before the compile has started its work
    may_run->count_down();

    // The two lines are the start line and the script's output, "done"; the hex text goes to the
    // file instead. The output is logged after the child has ended, so the artifact can be read
    // once the second line is there.
    EXPECT_TRUE(testing::eventually([&] { return sink.lines().size() == 2; }));
    EXPECT_EQ(testing::read_file(artifact), ":00000001FF");
    EXPECT_EQ(sink.lines().back(), "done");
}

}  // namespace
}  // namespace zarn
