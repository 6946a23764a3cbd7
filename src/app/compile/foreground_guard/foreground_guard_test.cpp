/*
 * Exercises cancelling a running foreground build, the guard that counts such builds, and the
 * stopping of warmups in favour of a foreground compile. The first test runs the cancel command
 * against a real shell process tree, while a thread plays the build that owns it. The second holds
 * the build lock exclusively so that a guard has to wait. The third compares captured log lines
 * row by row. Where threads meet, the tests poll for a visible state before going on, so the
 * outcome does not rest on which thread starts first.
 */
#include "app/compile/foreground_guard/foreground_guard.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

#include "app/dispatch/test_context.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/processes/foreground_builds.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/process_tree.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/process_probe.hpp"

namespace zarn::app::compile {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view k_run_id = "0f8fad5b-d9cb-469f-a165-70867728950e";

using zarn::testing::wait_until_gone;

// Reaches the command by its name in the command table, so reading the argument and wording the
// answer are tested along with the cancelling itself.
class CancelForegroundBuild : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    dispatch::CommandOutcome cancel(std::string_view run_id) {
        dispatch::Arguments arguments;
        arguments.set("runId", json::Value{std::string(run_id)});
        return command_bodies().at("cancel_foreground_build")(
            dispatch::BodyInput{context, "main", arguments});
    }
};

TEST_F(CancelForegroundBuild, EndsTheRunsChildTreeAndAnswersOnceTheRunHasEnded) {
    auto registration = engine::processes::register_foreground_build(foreground, k_run_id);
    ASSERT_TRUE(registration) << registration.error().message;
    // Taken before the registration moves into the build thread, because the child has to be
    // registered under this run's handle.
    const auto handle = registration->cancel();
    // One sleep runs in the background and one in the foreground, so there are processes below the
    // shell that would outlive a kill of the shell alone.
    auto child = platform::process::ChildProcess::spawn(
        platform::process::make_command("/bin/sh", {"-c", "sleep 60 & sleep 60; wait"}));
    ASSERT_TRUE(child) << child.error().message;
    const pid_t root = static_cast<pid_t>(child->pid());
    auto registered_child = engine::build_services::register_build_child(handle, *child);
    ASSERT_TRUE(registered_child);
    std::set<pid_t> tree;
    // The shell needs a moment to fork, so the listing is polled. The set it leaves behind is
    // checked again at the end, when these processes must be gone.
    ASSERT_TRUE(zarn::testing::eventually([&] {
        tree = platform::process::tree_members(platform::process::list_processes(), root);
        return tree.size() == 2;
    }));

    // The build: ends once its compiler is gone, a little later than the kill.
    std::atomic<bool> build_ended{false};
    // The thread takes over the registration, the child and the child's registration by move, so
    // their lifetimes end with the simulated build. The lambda is mutable because it moves from
    // and releases those captures.
    std::thread build([&, registration = std::move(*registration), child = std::move(*child),
                       registered_child = std::move(*registered_child)]() mutable {
        (void)child.wait();
        // Keeps the run registered for a while after its processes have died. A cancel that
        // answered right after the kill would then find build_ended still false.
        std::this_thread::sleep_for(50ms);
        registered_child.release();
        // Set before the inner block destroys the registration. In the opposite order a cancel
        // could see the run end and answer before the flag is true.
        build_ended = true;
        { auto ended = std::move(registration); }
    });
    // Two cancels at once, one in another letter case with blanks: one kills, both wait for the end.
    auto first = std::async(std::launch::async, [&] { return cancel(k_run_id); });
    auto second =
        std::async(std::launch::async, [&] { return cancel("  0F8FAD5B-D9CB-469F-A165-70867728950E "); });
    // Which of the two calls does the kill is not fixed, so the answers are compared as a set and
    // either order passes.
    std::set<std::string> answers;
    for (auto* pending : {&first, &second}) {
        const auto answer = pending->get();
        ASSERT_TRUE(answer) << answer.error().as_string();
        EXPECT_TRUE(build_ended.load());
        answers.insert(answer->as_string());
    }
    build.join();
    // The answers differ just in the count: 1 for the call that ended the tree, 0 for the one that
    // found it already taken. Both print the lower-case id, although one request was written in
    // capitals.
    const std::string prefix = "build run " + std::string(k_run_id) + " cancelled; ";
    EXPECT_EQ(answers, (std::set<std::string>{prefix + "0 active process tree(s) terminated and waited",
                                              prefix + "1 active process tree(s) terminated and waited"}));
    EXPECT_TRUE(wait_until_gone(root));
    for (const pid_t member : tree) {
        EXPECT_TRUE(wait_until_gone(member)) << member;
    }

    // Cancelling a run that has ended is a success with its own text, while an id that is no UUID
    // is an error.
    const auto ended = cancel(k_run_id);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->as_string(), "build run " + std::string(k_run_id) + " is no longer active");
    const auto malformed = cancel("run-1");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().as_string(), "Build runId must be a UUID");
}

TEST(ForegroundBuildGuard, CountsWhileWaitingAndGivesTheCountBackWhenAbandoned) {
    accel::CompileAccelState state;
    // The exclusive hold forces the guard requested below to queue.
    std::unique_lock maintenance(state.build_lock);
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] {
        return acquire_foreground_build_guard(state, stop.get_token()).has_value();
    });
    // Once the lock reports a waiter, the request is known to have been counted and to be blocked,
    // so the next two checks cannot run too early.
    ASSERT_TRUE(zarn::testing::eventually([&] { return state.build_lock.waiting() == 1; }));
    EXPECT_EQ(state.activity.pending_foreground_builds.load(), 1u);
    EXPECT_TRUE(engine::processes::is_build_activity_active(state.activity));
    // The stop comes while the lock is still held, so the guard can come back empty only by giving
    // up its wait. Its count must then return from 1 to 0.
    stop.request_stop();
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(state.activity.pending_foreground_builds.load(), 0u);
    maintenance.unlock();

    {
        // Foreground builds share the lock: two guards are held at once, and both stay counted for
        // as long as they live.
        auto first = acquire_foreground_build_guard(state);
        auto second = acquire_foreground_build_guard(state);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(state.build_lock.shared_holders(), 2u);
        EXPECT_EQ(state.activity.pending_foreground_builds.load(), 2u);
    }
    EXPECT_EQ(state.activity.pending_foreground_builds.load(), 0u);
    // An exclusive lock can be had only when both shared holds ended with the scope above.
    EXPECT_TRUE(state.build_lock.try_lock());
    state.build_lock.unlock();
}

TEST(CancelConflictingWarmups, StopsEveryWarmupAndSaysWhy) {
    // Empties the shared capture, so that lines logged earlier do not enter the first comparison.
    testing::LogCapture::installed().take();
    accel::CompileAccelState state;
    state.warmup_queue.lock()->queued_boards.insert("arduino:avr:nano");
    auto add = [&](std::string key, accel::ActiveWarmup warmup) {
        state.active_warmups.lock()->emplace(std::move(key), std::move(warmup));
    };
    add("arduino:avr:mega", {.fqbn = "arduino:avr:mega"});
    add("arduino:avr:uno",
        {.fqbn = "arduino:avr:uno", .code_hint = "0123456789abcdef", .signature_hint = "fedcba9876543210"});
    // This entry is cancelled quietly, yet its log line is expected in the same form as the
    // others.
    add("esp32:esp32:esp32", {.fqbn = "esp32:esp32:esp32", .quiet_cancel = true});

    struct Case {
        std::optional<std::string> code;
        std::optional<std::string> signature;
        std::string uno_line;
    };
    // The hints of the uno warmup are fixed and the foreground's vary: absent, equal, and equal in
    // code but not in signature. Hints are printed cut to 12 characters, so 0123456789abcdef shows
    // as 0123456789ab, and an absent one shows as a dash. The last row prints both pairs although
    // the code agrees.
    const Case cases[] = {
        {std::nullopt, std::nullopt,
         "[CompileLock] Cancel warmup for arduino:avr:uno due hint mismatch (code - != 0123456789ab, sig - "
         "!= "
         "fedcba987654)"},
        {"0123456789abcdef", "fedcba9876543210",
         "[CompileLock] Cancel compatible warmup for arduino:avr:uno to prioritize foreground compile"},
        {"0123456789abcdef", "other",
         "[CompileLock] Cancel warmup for arduino:avr:uno due hint mismatch (code "
         "0123456789ab != 0123456789ab, sig other != fedcba987654)"},
    };
    // The rows share one state. The same three lines are expected each time, so a cancelled warmup
    // has to stay in the active map.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.uno_line);
        cancel_conflicting_warmups(state, row.code, row.signature,
                                   engine::fqbn::BoardTarget::decode("arduino:avr:uno").value());
        std::vector<std::string> lines;
        for (const auto& record : testing::LogCapture::installed().take()) {
            EXPECT_EQ(record.target, k_compile_accel_log_target);
            lines.push_back(record.message);
        }
        // The order counts too: mega, uno, esp32, which is the order of the keys.
        EXPECT_EQ(lines,
                  (std::vector<std::string>{
                      "[CompileLock] Cancel warmup for arduino:avr:mega, because foreground compile is "
                      "prioritizing arduino:avr:uno",
                      row.uno_line,
                      "[CompileLock] Cancel warmup for esp32:esp32:esp32, because foreground compile is "
                      "prioritizing arduino:avr:uno"}));
    }
    for (const auto& [key, warmup] : *state.active_warmups.lock()) {
        EXPECT_TRUE(warmup.cancel.is_cancelled()) << key;
    }
    EXPECT_TRUE(state.warmup_queue.lock()->queued_boards.empty());
}

}  // namespace
}  // namespace zarn::app::compile
