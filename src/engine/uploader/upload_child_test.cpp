/*
 * Runs small /bin/sh scripts in the role of the upload tool through run_upload_child and checks
 * the outcome's kind, its bounded log, and the lines and steps the sink received. One
 * RecordingSink takes both the log and the progress and also owns the cancel token, so a test
 * reads a run's whole effect from one object. Pseudo-terminals play the board: the port is lost
 * when the master closes or when a link to it is removed. The scripts sleep for times picked
 * against the watch's limits and its 250 ms check period, so those numbers have to change
 * together.
 */
#include "engine/uploader/upload_child.hpp"

#include <signal.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "engine/uploader/recording_sink_for_tests.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/pty_pair.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::uploader {
namespace {

namespace process = platform::process;

// Both streams are piped because run_upload_child returns an error for a child that lacks either
// pipe. The shell is the direct child, so a program the script puts in the background is a
// descendant that would outlive a kill of the shell alone.
process::ChildProcess start_script(const std::string& script) {
    auto command = process::make_command("/bin/sh", {"-c", script});
    command.stdout_mode = process::StreamMode::pipe;
    command.stderr_mode = process::StreamMode::pipe;
    auto child = process::ChildProcess::spawn(command);
    EXPECT_TRUE(child);
    return std::move(*child);
}

// Passes no flash plan and no port watch: percentages are taken as the tool prints them, and no
// silence or stall limit ends the script. The bare subscription converts to an UploadCancel
// without a build.
Result<UploadChildOutcome> run(RecordingSink& sink, const std::string& script, std::string_view label) {
    return run_upload_child(start_script(script), std::nullopt, sink.token.subscribe(), sink, sink, label);
}

// With no output there is nothing to parse, so the single 100% step comes from the successful exit
// itself.
TEST(UploadChild, ASilentSuccessLogsOnlyTheFrameLines) {
    RecordingSink sink;
    const auto outcome = run(sink, "exit 0", "direct-avrdude");

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, UploadChildOutcome::Kind::succeeded);
    // The log and the sink differ on purpose: the transport line stands only in the log, the
    // timing line only in the sink, and the exit line in both.
    EXPECT_EQ(outcome->log,
              "[ZARN] Upload transport: direct-avrdude\n[INFO] Upload process exited successfully "
              "(direct-avrdude).\n");
    EXPECT_EQ(sink.steps, (std::vector<UploadProgressStep>{{100.0F, "Upload complete"}}));
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_TRUE(sink.lines[0].starts_with("[Timing] Upload direct-avrdude process: "));
    EXPECT_EQ(sink.lines[1], "[INFO] Upload process exited successfully (direct-avrdude).\n");
}

// Standard error must reach the log like standard output, since that is where this script states
// its cause of failure.
TEST(UploadChild, AFailingToolKeepsBothStreamsAndItsStatus) {
    RecordingSink sink;
    const auto outcome = run(
        sink, "echo 'Writing | ## | 40%'; echo 'avrdude: ser_open(): no port' >&2; exit 1", "arduino-cli");

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, UploadChildOutcome::Kind::failed);
    // The two lines are looked up separately, with no order between them asserted, because they
    // arrive through different pipes.
    EXPECT_NE(outcome->log.find("Writing | ## | 40%\n"), std::string::npos);
    EXPECT_NE(outcome->log.find("avrdude: ser_open(): no port\n"), std::string::npos);
    EXPECT_TRUE(outcome->log.ends_with("[ERROR] Upload process failed (arduino-cli, status Some(1)).\n"));
    EXPECT_TRUE(sink.lines.front().starts_with("[Timing] Upload arduino-cli first output: "));
    EXPECT_EQ(sink.lines.back(), "[ERROR] Upload process failed (arduino-cli, status Some(1)).\n");
    // Without a plan the 40% passes through unscaled; a tracker with an empty plan would make it
    // 0.4 * 94 + 5 = 42.6. The failed exit adds no step, so the bar stays where the tool left it.
    EXPECT_EQ(sink.steps, (std::vector<UploadProgressStep>{{40.0F, "Uploading (40.0%)..."}}));
}

using zarn::testing::wait_until_gone;

TEST(UploadChild, CancellingKillsTheWholeToolTree) {
    RecordingSink sink;
    // The trigger is a line printed after the helper's pid on the same stream, so the pid is
    // already recorded when the tree is killed.
    sink.cancel_on = "started\n";
    // A tool with a helper of its own, both blocking; the helper's pid is printed first.
    const auto outcome = run(sink, "sleep 60 & echo $!; echo started; sleep 60", "arduino-cli");

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, UploadChildOutcome::Kind::canceled);
    EXPECT_EQ(sink.lines.back(), "[INFO] Upload cancel requested by user.\n");
    const pid_t helper = std::stoi(sink.lines.at(1));
    // Killed with its tool; it may run on for a moment, or stay a zombie until reaped.
    EXPECT_TRUE(wait_until_gone(helper));
}

// The token is canceled before the script is even spawned. The sink must stay empty, without the
// timing line or the "cancel requested" line that a cancel during the run leaves.
TEST(UploadChild, ACancelBeforeTheRunStartsNoReader) {
    RecordingSink sink;
    sink.token.cancel();
    const auto outcome = run(sink, "echo never read; sleep 60", "arduino-cli");

    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, UploadChildOutcome::Kind::canceled);
    EXPECT_TRUE(sink.lines.empty());
}

// A board's port that goes away, a write that stands still, or a tool that falls silent on it ends the
// tool's tree, each as its own cause; a tool that keeps writing (a progress bar without line ends, a
// percentage that moves, the same line over and over while nothing is being written) runs on past the limits.
TEST(UploadChild, AWatchedPortEndsTheToolWhenItGoesOrTheToolFallsSilent) {
    using namespace std::chrono_literals;
    using Kind = UploadChildOutcome::Kind;
    // The rows run under a silence limit of 2s and a stall limit of 1s. "bar moving" writes for 3s
    // with gaps of 0.3s, so neither limit is met; its rest of 1.5s after 100% is longer than the
    // stall limit but shorter than the silence limit, and must pass because the write is over. A
    // row that expects anything but success has to print its helper's pid first, as the loop reads
    // it from there.
    const struct {
        const char* name;
        const char* script;
        // Closes the board's side before the tool starts, so the port is already gone at the run's
        // first look at it.
        bool unplug;
        Kind kind;
        // A fragment, not the whole line: text such as the port's name differs from run to run. It
        // must occur in the sink's last line and somewhere in the log.
        const char* last_line;
    } cases[] = {
        {"unplugged", "sleep 60 & echo $!; sleep 60", true, Kind::port_lost,
         " disconnected during the upload; ending direct-avrdude.\n"},
        {"silent", "sleep 60 & echo $!; sleep 60", false, Kind::tool_silent,
         "[WARN] Upload direct-avrdude gave no output for 2s on port "},
        // avrdude's bar stops while it complains every few seconds: output, but no progress.
        {"bar stands still", "sleep 60 & echo $!; printf 'Writing | ####'; sleep 0.6; "
         "echo '--------- | 23% 0.60s'; "
         "while true; do sleep 0.3; echo 'avrdude: stk500_recv(): programmer is not responding' >&2; done",
         false, Kind::write_stalled, "[WARN] Upload direct-avrdude write stood still for 1s on port "},
        // Frozen in its write: the tool's, not the board's.
        {"stopped in the write", "sleep 60 & echo $!; printf 'Writing | ####'; sleep 0.6; "
         "echo '--------- | 23% 0.60s'; kill -STOP $$",
         false, Kind::tool_silent, "[WARN] Upload direct-avrdude is stopped and its write stood still for 1s on port "},
        {"percentage stands still", "sleep 60 & echo $!; echo 'Writing at 0x00001000... (5 %)'; "
         "while true; do sleep 0.3; echo 'Writing at 0x00001000... (5 %)'; done",
         false, Kind::write_stalled, "[WARN] Upload direct-avrdude write stood still for 1s on port "},
        {"writing", "for i in 1 2 3 4 5 6 7 8 9 10; do printf '#'; sleep 0.2; done; echo", false,
         Kind::succeeded, "[INFO] Upload process exited successfully (direct-avrdude).\n"},
        {"bar moving", "printf 'Writing | '; for i in 1 2 3 4 5 6 7 8 9 10; do printf '##'; sleep 0.3; done; "
         "echo ' | 100% 3.00s'; sleep 1.5; echo done", false, Kind::succeeded,
         "[INFO] Upload process exited successfully (direct-avrdude).\n"},
        {"percentage moving, then at rest", "for p in 10 20 30 40 50 60 70 80 90 100; do "
         "echo \"Writing at 0x00001000... ($p %)\"; sleep 0.3; done; "
         "echo 'Wrote 1000 bytes at 0x00001000'; sleep 1.5; echo done", false, Kind::succeeded,
         "[INFO] Upload process exited successfully (direct-avrdude).\n"},
        {"talking while syncing", "for i in 1 2 3 4 5 6 7 8 9 10; do echo 'attempt of 10: not in sync'; "
         "sleep 0.3; done", false, Kind::succeeded, "[INFO] Upload process exited successfully (direct-avrdude).\n"},
        // A board that leaves the second attempt unanswered ends the tool there, however many it would make:
        // avrdude's STK500 (a read and the attempt it closes), STK500v2 and AVR109 programmers. (One stream
        // each, so that the lines keep their order.)
        {"STK500 sync attempts unanswered", "sleep 60 & echo $!; for n in 1 2; do "
         "echo 'avrdude error: programmer is not responding'; "
         "echo \"avrdude warning: attempt $n of 10: not in sync: resp=0x00\"; done; sleep 60; echo 'a third try'",
         false, Kind::board_not_answering, "[WARN] Upload direct-avrdude: the board did not answer 2 attempts on port "},
        {"STK500v2 reads unanswered", "sleep 60 & echo $!; echo 'avrdude error: timeout'; sleep 0.3; "
         "echo 'avrdude: stk500v2_ReceiveMessage(): timeout'; sleep 60; echo 'a third try'",
         false, Kind::board_not_answering, "[WARN] Upload direct-avrdude: the board did not answer 2 attempts on port "},
        {"AVR109 reads unanswered", "sleep 60 & echo $!; for n in 1 2; do "
         "echo 'avrdude error: programmer is not responding'; sleep 0.3; done; sleep 60; echo 'a third try'",
         false, Kind::board_not_answering, "[WARN] Upload direct-avrdude: the board did not answer 2 attempts on port "},
        // Once the board answered, a read it leaves unanswered is no attempt to reach it.
        {"answered at the second attempt", "echo 'avrdude error: programmer is not responding'; "
         "echo 'avrdude warning: attempt 1 of 10: not in sync: resp=0x00'; "
         "echo 'Reading | ################################################## | 100% 0.00s'; "
         "echo 'avrdude error: programmer is not responding'; echo 'avrdude error: timeout'",
         false, Kind::succeeded, "[INFO] Upload process exited successfully (direct-avrdude).\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh pair for each row, since an unplugged row leaves its own unusable for the next.
        zarn::testing::PtyPair board;
        // The watch has to be taken while the master is open: it records the identity of the
        // device node, and a name without a node gives no watch.
        auto watch = watch_upload_port(board.name(), {.silence = 2s, .stall = 1s});
        ASSERT_TRUE(watch);
        if (row.unplug) {
            board.close_master();
        }
        RecordingSink sink;
        const auto outcome = run_upload_child(start_script(row.script), std::nullopt, sink.token.subscribe(),
                                              sink, sink, "direct-avrdude", std::move(watch));

        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, row.kind) << sink.text();
        // The reason for the end must be the last thing the sink hears, so no tool output may
        // follow it.
        EXPECT_NE(sink.lines.back().find(row.last_line), std::string::npos) << sink.lines.back();
        EXPECT_NE(outcome->log.find(row.last_line), std::string::npos) << outcome->log;
        if (row.kind != Kind::succeeded) {
            EXPECT_TRUE(wait_until_gone(std::stoi(sink.lines.at(1))));
        }
        // Ended right after the second: the third never came.
        EXPECT_EQ(outcome->log.find("a third try"), std::string::npos) << outcome->log;
    }
}

// A tool that sends the board away with a 1200-baud touch may lose the old port; the port it names
// next is the one watched from then on, gone or kept.
TEST(UploadChild, AToolThatMovesTheBoardTakesTheWatchAlong) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        bool new_port_goes;
        UploadChildOutcome::Kind kind;
    } cases[] = {
        {"the new port stays", false, UploadChildOutcome::Kind::succeeded},
        {"the new port goes", true, UploadChildOutcome::Kind::port_lost},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        zarn::testing::TempDir temp;
        zarn::testing::PtyPair sketch_port;
        zarn::testing::PtyPair bootloader_port;
        // Links let the script make a port vanish with a plain rm while both pseudo-terminals stay
        // open, so a loss can come only from the name that the watch follows.
        const std::filesystem::path old_link = temp / "ttyACM0";
        const std::filesystem::path new_link = temp / "ttyACM1";
        std::filesystem::create_symlink(sketch_port.name(), old_link);
        std::filesystem::create_symlink(bootloader_port.name(), new_link);
        // No limits are given, so the script's pauses cannot end the tool; only a lost port can.
        auto watch = watch_upload_port(old_link.string());
        ASSERT_TRUE(watch);
        // The old link is missing for 1s before the new port is named, about four checks at 250
        // ms, and the run must survive them. After the new port is announced, the script waits
        // 0.5s so that the watch can move, then may remove the link and stays alive for another
        // 1.5s, about six checks, so the loss is noticed before the script would end by itself.
        const std::string script = fmt::format(
            "echo 'Performing 1200-bps touch reset on serial port {0}'; sleep 0.5; rm '{0}'; sleep 1; "
            "echo 'Upload port found on {1}'; sleep 0.5; {2} sleep 1.5; echo written",
            old_link.string(), new_link.string(), row.new_port_goes ? fmt::format("rm '{}';", new_link.string()) : "");
        RecordingSink sink;
        const auto outcome = run_upload_child(start_script(script), std::nullopt, sink.token.subscribe(), sink,
                                              sink, "arduino-cli", std::move(watch));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, row.kind) << sink.text();
        if (row.new_port_goes) {
            // The old link is removed in both rows, so the warning has to name the new one to show
            // that the watch moved.
            EXPECT_NE(outcome->log.find("[WARN] Upload port " + new_link.string() + " disconnected"),
                      std::string::npos)
                << outcome->log;
        }
    }
}

TEST(UploadChild, APortThatNamesNoDeviceIsNotWatched) {
    zarn::testing::PtyPair board;
    // The name is copied first, because the node it stands for goes away with the master.
    const std::string name = board.name();
    board.close_master();
    EXPECT_FALSE(watch_upload_port(name));
    // A host name, as an upload over the network would pass, is no device node either and gets no
    // watch instead of an error.
    EXPECT_FALSE(watch_upload_port("esp32-board.local"));
}

TEST(UploadChild, AToolWithoutPipedOutputIsRefused) {
    RecordingSink sink;
    // Leaves out the pipe modes that start_script sets. The run then returns an error rather than
    // an outcome, and the message names standard output.
    auto child = process::ChildProcess::spawn(process::make_command("/bin/true", {}));
    ASSERT_TRUE(child);
    const auto outcome =
        run_upload_child(std::move(*child), std::nullopt, sink.token.subscribe(), sink, sink, "x");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Failed to open upload stdout");
}

}  // namespace
}  // namespace zarn::engine::uploader
