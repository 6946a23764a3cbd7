/*
 * Exercises managed runs with real `sh` children, and checks the quoting and telemetry text
 * directly. Runs without a build pass a null context; the cancellation and live-output tests
 * create a handle and share it with the run. The hardest case cancels a run while processes
 * outside the child's tree still hold its pipes, which takes a second thread, since a run blocks
 * its caller, and files of process ids to know when everything is in place. The telemetry switch
 * is tested through the process environment, which is restored to unset afterwards.
 */
#include "engine/build_services/managed_subprocess.hpp"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/process_probe.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::build_services {
namespace {

using platform::process::ProcessCommand;

// The script's last exit status becomes the status of the run.
ProcessCommand shell(std::string script) {
    return platform::process::make_command("sh", {"-c", std::move(script)});
}

// Exit code 3 still yields a value: judging the code is left to the caller.
TEST(ManagedSubprocess, ReturnsBothStreamsAndTheExitCode) {
    const auto output = run_managed_subprocess(shell("printf out; printf 'err\\n' >&2; exit 3"), nullptr);
    ASSERT_TRUE(output.has_value()) << output.error().message;
    EXPECT_EQ(output->stdout_bytes, "out");
    EXPECT_EQ(output->stderr_bytes, "err\n");
    EXPECT_EQ(output->status, 3);
}

TEST(ManagedSubprocess, LimitIsInclusiveAndOverflowIsAnError) {
    // 2097152 is 2 * 1024 * 1024, exactly the limit, and must come back whole. `tr` turns the zero
    // bytes into letters that are easy to compare.
    const auto exact = run_managed_subprocess(shell("head -c 2097152 /dev/zero | tr '\\0' a"), nullptr);
    ASSERT_TRUE(exact.has_value()) << exact.error().message;
    EXPECT_EQ(exact->stdout_bytes, std::string(2'097'152, 'a'));

    // One byte more on standard output fails the run, although standard error is far below its own
    // limit.
    const auto over =
        run_managed_subprocess(shell("head -c 2097153 /dev/zero | tr '\\0' a; printf 'e\"\\t'>&2"), nullptr);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind, ProcessErrorKind::invalid_data);
    EXPECT_EQ(
        over.error().message,
        "managed subprocess output exceeded the 2097152 byte per-stream safety limit (stdout=2097153 bytes, "
        "stderr=3 bytes); refusing to parse truncated hook output; stdout_tail=\"" +
            std::string(4'096, 'a') + "\"; stderr_tail=\"\"");
}

// The cancellation comes before the run, so the script must never start; the file it would create
// is the proof.
TEST(ManagedSubprocess, CancelledBuildStartsNothing) {
    testing::TempDir folder;
    const BuildContext context = new_build_cancel_handle();
    request_build_cancel(*context);
    const auto output = run_managed_subprocess(shell("touch '" + (folder / "ran").string() + "'"), context);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error(),
              (ProcessError{ProcessErrorKind::interrupted, "ZARN_BUILD_CANCELED: build cancelled by user"}));
    EXPECT_FALSE(std::filesystem::exists(folder / "ran"));
}

TEST(ManagedSubprocess, ForwardsStandardErrorLinesLive) {
    // Nothing receives until the run has returned, so the forwarded pieces have to fit in the
    // channel's 16 places.
    auto [sender, receiver] = runtime::make_bounded_channel<std::string>(16);
    const BuildContext context = new_build_cancel_handle();
    // The second line is written in two parts and has no line feed at its end, yet it must arrive
    // whole. "hidden" goes to standard output and must not show up in the channel.
    const auto output = run_managed_subprocess(shell("printf 'one\\ntw' >&2; printf o >&2; echo hidden"),
                                               context, std::move(sender));
    ASSERT_TRUE(output.has_value());
    std::string live;
    // The run dropped its sender, so the channel ends once drained.
    while (auto text = receiver.receive()) {
        live += *text;
    }
    EXPECT_EQ(live, "one\ntwo");
    // The run has to take its child off the build's list before it returns.
    EXPECT_TRUE(context->children.empty());
}

// A process the child leaves outside its tree keeps the child's streams open, so no kill of the tree
// ends them: a cancel must end the run all the same, whether it comes while the child runs or after it
// ended, and name the pipe still held.
TEST(ManagedSubprocess, ACancelEndsTheRunWhileAProcessLeftBehindHoldsItsOutput) {
    struct Row {
        const char* label;
        const char* orphan_streams;  // how the process left behind keeps the child's streams
        std::vector<const char*> orphans;  // what each process left behind runs while it holds them
        // Chooses whether the cancellation meets a live child or one that has already ended with
        // its pipes still open.
        bool child_exits;
        // The stream the error must name. With both held it is stdout, because that capture is
        // checked first.
        const char* held;
    };
    const Row rows[] = {
        {"both held, child running", "", {"sleep 600"}, false, "stdout"},
        {"both held, child ended", "", {"sleep 600"}, true, "stdout"},
        {"stderr held, child running", ">/dev/null", {"sleep 600"}, false, "stderr"},
        {"stderr held, child ended", ">/dev/null", {"sleep 600"}, true, "stderr"},
        // Writers that never pause keep the pipes always readable: the grace must still end the run.
        {"both held, written without end", "", {"yes", "yes >&2", "yes", "yes >&2"}, false, "stdout"},
        {"stderr held, written without end",
         ">/dev/null",
         {"yes >&2", "yes >&2", "yes >&2", "yes >&2"},
         true,
         "stderr"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        testing::TempDir folder;
        const std::string left = (folder / "left").string();
        const std::string child = (folder / "child").string();
        std::string script;
        for (const char* orphan : row.orphans) {
            // `setsid` moves the process into a session of its own, and the subshell ends at once,
            // so killing the child's tree doesn't reach it. `exec` keeps the process id that `$$`
            // has just written, so the file names the process that really holds the pipes. With
            // ">/dev/null" as its streams, only standard error stays held.
            script += fmt::format("(setsid sh -c 'echo $$ >> {}; exec {}' {} &); ", left, orphan,
                                  row.orphan_streams);
        }
        // Written after the others are launched. Without the `exec sleep 600` the script ends here
        // and the child exits.
        script += fmt::format("echo $$ >> {}{}", child, row.child_exits ? "" : "; exec sleep 600");
        const BuildContext context = new_build_cancel_handle();
        ManagedRunTimings timings;
        // Far below the default of 3 seconds, to keep the rows quick.
        timings.reader_grace = std::chrono::milliseconds(20);
        // Declared before the thread that fills it, so it outlives that thread, and read only
        // after the join.
        std::optional<ProcessResult<ManagedOutput>> output;
        std::jthread run([&] { output = run_managed_subprocess(shell(script), context, std::nullopt, timings); });
        // Declared after `run`, so an early return from a failed assertion destroys it before the
        // thread is joined.
        testing::ProcessSweeper sweeper;
        // Waits until each process left behind has reported its id; a cancellation sent sooner
        // could find the pipes not yet held.
        sweeper.add(testing::wait_for_pids(left, row.orphans.size()));
        const std::vector<pid_t> child_pid = testing::wait_for_pids(child, 1);
        ASSERT_EQ(child_pid.size(), 1U);
        // For these rows the child must be gone before the cancellation, so that only the
        // processes left behind keep the run going.
        if (row.child_exits) {
            ASSERT_TRUE(testing::wait_until_gone(child_pid[0]));
        }
        request_build_cancel(*context);
        run.join();
        ASSERT_TRUE(output.has_value());
        ASSERT_FALSE(output->has_value());
        // The kind is timed_out and not interrupted, since the held pipe is reported ahead of the
        // plain cancellation.
        EXPECT_EQ(output->error().kind, ProcessErrorKind::timed_out);
        // Only the start is compared, which leaves out the text of the grace period.
        EXPECT_TRUE(output->error().message.starts_with(
            fmt::format("ZARN_BUILD_CANCELED: cancelled managed {} pipe stayed open for ", row.held)))
            << output->error().message;
    }
}

// The system's message for a missing program reaches the caller unchanged, with nothing put in
// front.
TEST(ManagedSubprocess, StartFailureIsReturned) {
    const auto output =
        run_managed_subprocess(platform::process::make_command("/nonexistent/zarn-tool", {}), nullptr);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().message, "No such file or directory");
}

TEST(ManagedSubprocess, QuotesTailsLikeDebugLiterals) {
    EXPECT_EQ(quoted_text_literal("a\"b\\c\n\r\t"), R"("a\"b\\c\n\r\t")");
    // The explicit length of 3 is needed because the text begins with a NUL, where a plain C
    // string would end.
    EXPECT_EQ(quoted_text_literal(std::string("\0\x01\x7f", 3)), R"("\0\u{1}\u{7f}")");
    // The accented letter is printable and stays as it is, while the bytes E2 80 8B are the
    // zero-width space U+200B and get escaped.
    EXPECT_EQ(quoted_text_literal("caf\xC3\xA9 \xE2\x80\x8B"), "\"caf\xC3\xA9 \\u{200b}\"");
}

TEST(ManagedSubprocess, TelemetryLineHasItsMembersInNameOrder) {
    ManagedCommandTelemetry telemetry;
    telemetry.program = "avr-\"gcc\"";
    telemetry.pid = 42;
    // 1900 microseconds must appear as 1, which shows that durations are cut and not rounded.
    telemetry.spawn = std::chrono::microseconds(1'900);
    telemetry.wait = std::chrono::milliseconds(10);
    telemetry.drain = std::chrono::milliseconds(2);
    // Set on its own; the line prints the total it is given and doesn't add up the other
    // durations.
    telemetry.total = std::chrono::milliseconds(14);
    telemetry.status_code = 0;
    telemetry.stdout_bytes = 5;
    telemetry.stderr_bytes = 3'000'000;
    telemetry.stderr_truncated = true;
    EXPECT_EQ(
        managed_command_telemetry_line(telemetry),
        R"({"pid":42,"pipeDrainMs":2,"program":"avr-\"gcc\"","schemaVersion":1,"spawnMs":1,"statusCode":0,)"
        R"("stderrBytes":3000000,"stderrTruncated":true,"stdoutBytes":5,"stdoutTruncated":false,)"
        R"("success":true,"totalMs":14,"waitMs":10})"
        "\n");
    // With both optionals empty the keys stay in the line with null values, and success turns
    // false.
    telemetry.pid.reset();
    telemetry.status_code.reset();
    const std::string failed = managed_command_telemetry_line(telemetry);
    EXPECT_NE(failed.find(R"("pid":null)"), std::string::npos);
    EXPECT_NE(failed.find(R"("statusCode":null)"), std::string::npos);
    EXPECT_NE(failed.find(R"("success":false)"), std::string::npos);
}

TEST(ManagedSubprocess, WritesTelemetryOnlyWhenSwitchedOn) {
    testing::TempDir folder;
    const auto path = folder / "telemetry.jsonl";
    ::setenv("ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_PATH", path.c_str(), 1);
    ::setenv("ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_ENABLED", "true", 1);
    // "true" is not the value that enables telemetry, so this run must not even create the file.
    ASSERT_TRUE(run_managed_subprocess(shell("exit 0"), nullptr).has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
    ::setenv("ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_ENABLED", "1", 1);
    ASSERT_TRUE(run_managed_subprocess(shell("exit 0"), nullptr).has_value());
    // A run with a non-zero exit is recorded as well, and is appended after the first line instead
    // of replacing it.
    ASSERT_TRUE(run_managed_subprocess(shell("exit 2"), nullptr).has_value());
    ::unsetenv("ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_ENABLED");
    ::unsetenv("ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_PATH");
    const std::string lines = testing::read_file(path);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
    EXPECT_NE(lines.find(R"("program":"sh")"), std::string::npos);
    EXPECT_NE(lines.find(R"("statusCode":2)"), std::string::npos);
}

}  // namespace
}  // namespace zarn::engine::build_services
