/*
 * Runs real /bin/sh scripts through run_arduino_cli_streaming and checks the outcome it hands
 * back. A non-zero exit is still a result with both streams; an error means that the process was
 * not started. InstallState is the shared part: it carries the shutdown flag and the registry of
 * running processes, through which another thread can kill a run. Tests that let a process run to
 * its end or be killed also check that the registry is empty again.
 */
#include "arduino_client/streaming/streaming_runner.hpp"

#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::arduino_client::streaming {
namespace {

namespace processes = engine::processes;
using platform::process::make_command;

CliRun shell_run(std::string script) {
    return CliRun{make_command("/bin/sh", {"-c", std::move(script)}), "arduino-cli lib list"};
}

TEST(StreamingRunner, ReturnsBothStreamsAndANonZeroCodeWithoutFailing) {
    const auto state = std::make_shared<processes::InstallState>();
    const auto output = run_arduino_cli_streaming(state, shell_run("printf out; printf err >&2; exit 1"));
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output->stdout_bytes, "out");
    EXPECT_EQ(output->stderr_bytes, "err");
    EXPECT_EQ(output->exit_code, 1U);
    EXPECT_EQ(processes::count_registered_install_processes(*state), 0U);
}

TEST(StreamingRunner, OutputBeyondTheBudgetKeepsHeadMarkerAndTail) {
    const auto state = std::make_shared<processes::InstallState>();
    // The script prints 200,008 bytes, far over the budget of 1,055; the doubled backslash leaves
    // '\0' for tr, which turns the zero bytes into x.
    CliRun run = shell_run("printf head; head -c 200000 /dev/zero | tr '\\0' x; printf tail");
    run.stdout_budget = 1'055;
    const auto output = run_arduino_cli_streaming(state, std::move(run));
    ASSERT_TRUE(output) << output.error().message;
    const std::string& kept = output->stdout_bytes;
    EXPECT_EQ(kept.size(), 1'055U);
    // The first 250 bytes survive: the four of "head" and 246 of the filler. The marker follows
    // directly, and the end of the output fills the rest.
    EXPECT_EQ(kept.substr(0, 250), "head" + std::string(246, 'x'));
    EXPECT_EQ(kept.substr(250, processes::PROCESS_OUTPUT_TRUNCATION_MARKER.size()),
              processes::PROCESS_OUTPUT_TRUNCATION_MARKER);
    EXPECT_TRUE(kept.ends_with("xxtail"));
    EXPECT_EQ(output->exit_code, 0U);
}

TEST(StreamingRunner, RefusesToStartDuringShutdown) {
    const zarn::testing::TempDir folder;
    const auto state = std::make_shared<processes::InstallState>();
    // The flag has to be set before the call, which is then expected to refuse without running the
    // script.
    state->shutting_down.store(true);
    const auto marker = folder / "started";
    const auto output = run_arduino_cli_streaming(state, shell_run("touch '" + marker.string() + "'"));
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().message, "Application shutdown is already in progress");
    // The script's one effect would be this file, so its absence shows that the shell never ran.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(StreamingRunner, StartFailureNamesTheLabel) {
    const auto state = std::make_shared<processes::InstallState>();
    const auto output = run_arduino_cli_streaming(
        state, CliRun{make_command("/nonexistent/arduino-cli", {}), "arduino-cli lib update-index"});
    ASSERT_FALSE(output);
    EXPECT_TRUE(output.error().message.starts_with("Failed to start arduino-cli lib update-index: "))
        << output.error().message;
}

TEST(StreamingRunner, KilledTreeEndsTheRunWithTheKilledStatus) {
    const auto state = std::make_shared<processes::InstallState>();
    // Stays empty until the thread has stored an outcome, which keeps "no outcome" apart from a
    // failed run.
    std::optional<Result<CliRunOutput>> output;
    std::thread runner(
        [&] { output = run_arduino_cli_streaming(state, shell_run("sleep 60 & sleep 60; wait")); });
    // Killing before the process is registered would find nothing to kill, and the join would then
    // wait for the 60-second sleeps.
    EXPECT_TRUE(
        testing::eventually([&] { return processes::count_registered_install_processes(*state) != 0; }));
    processes::kill_all_install_processes(*state);
    runner.join();
    ASSERT_TRUE(output && *output) << (output ? output->error().message : "no outcome");
    // A death by signal is reported the shell's way, 128 plus the signal number: 128 + 9 = 137 for
    // SIGKILL.
    EXPECT_EQ((*output)->exit_code, static_cast<std::uint32_t>(128 + SIGKILL));
    EXPECT_EQ(processes::count_registered_install_processes(*state), 0U);
}

}  // namespace
}  // namespace zarn::arduino_client::streaming
