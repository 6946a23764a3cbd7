/*
 * Drives the compile gate with real threads and checks who runs, who steps aside and in which
 * order. The tests hold a lock themselves, start compiles on other threads and poll the lock's
 * count of waiters, so that the next step begins only once a compile is known to be queued.
 * Outcomes are read from the returned variant, from the captured log lines and from the guard
 * count, which must be back at zero once the compiles have ended.
 */
#include "app/accel/compile_lock/compile_lock.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

#include "tests/support/log_capture.hpp"

namespace zarn::app::accel {
namespace {

engine::fqbn::BoardTarget target(std::string_view text) {
    return engine::fqbn::BoardTarget::decode(text).value();
}

using namespace std::chrono_literals;
using engine::build_services::BuildContext;

Result<int> succeed(const BuildContext&) {
    return 7;
}

// Empties the capture, so lines that do not match are lost as well and a second call sees only
// what was logged since the first.
std::vector<std::string> lines_with(std::string_view needle) {
    std::vector<std::string> found;
    for (const auto& record : testing::LogCapture::installed().take()) {
        const std::string line = testing::level_and_message(record);
        if (line.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

template <class R>
bool skipped(const CompileLockOutcome<R>& outcome) {
    return std::holds_alternative<CompileLockSkipped>(outcome);
}

class CompileLockTest : public ::testing::Test {
protected:
    // The capture outlives a single test; without this, lines logged earlier could upset the exact
    // comparisons.
    void SetUp() override { testing::LogCapture::installed().take(); }
    CompileAccelState state;
};

TEST_F(CompileLockTest, SilentCompileStepsAsideForForegroundWorkAndCacheMaintenance) {
    {
        // The guard is for the mega, yet a compile for the uno steps aside: the gate looks at the
        // total count, not at the count of its own board.
        const auto upload =
            engine::processes::acquire_board_compile_guard(state.activity, target("arduino:avr:mega"));
        EXPECT_TRUE(skipped(run_with_compile_lock(
            state, {.board = target("arduino:avr:uno:cpu=x"), .silent = true}, succeed)));
        EXPECT_EQ(lines_with("Silent compile"),
                  std::vector<std::string>{"[INFO] [CompileLock] Silent compile skipped: manual compile "
                                           "pending while scheduling arduino:avr:uno"});
    }
    {
        // Maintenance holding the compile lock, or only queued for it behind a running compile.
        std::shared_lock running(state.compile_lock);
        std::thread maintenance([&] { std::unique_lock exclusive(state.compile_lock); });
        ASSERT_TRUE(zarn::testing::eventually([&] { return state.compile_lock.waiting() == 1; }));
        // Only a shared holder exists at this moment, but the shared try still fails, because the
        // fair mutex lets no newcomer pass the queued exclusive waiter.
        EXPECT_TRUE(skipped(
            run_with_compile_lock(state, {.board = target("arduino:avr:uno"), .silent = true}, succeed)));
        // Has to come before the join: the maintenance thread cannot finish while this shared lock
        // is held.
        running.unlock();
        maintenance.join();
        EXPECT_EQ(
            lines_with("Silent compile"),
            std::vector<std::string>{
                "[INFO] [CompileLock] Silent compile skipped while cache maintenance owns the build cache"});
    }
    // A qualification compile never takes the silent road.
    const auto qualification = run_with_compile_lock(
        state, {.board = target("arduino:avr:uno"), .silent = true, .qualification = true}, succeed);
    ASSERT_TRUE(std::holds_alternative<CompileLockCompleted<Result<int>>>(qualification));
    EXPECT_EQ(state.activity.board_compile_guard_count.load(), 0u);
}

TEST_F(CompileLockTest, SilentCompileGivesUpItsBusyBoardAndYieldsToAForegroundCompileThatArrives) {
    auto board = board_compile_lock(state, "arduino:avr:uno");
    // Held by the test well past the first silent compile's 200 ms, so that one must time out.
    std::unique_lock busy(*board);
    EXPECT_TRUE(
        skipped(run_with_compile_lock(state, {.board = target("arduino:avr:uno"), .silent = true}, succeed)));
    EXPECT_EQ(lines_with("within 200ms").size(), 1u);

    // A silent compile waits for the board; a foreground compile of the same board arrives meanwhile.
    std::atomic<int> silent_ran{0};
    auto silent = std::async(std::launch::async, [&] {
        return run_with_compile_lock(state, {.board = target("arduino:avr:uno"), .silent = true},
                                     [&](const BuildContext&) -> Result<int> { return ++silent_ran; });
    });
    // From here to the unlock the test must stay within the silent compile's 200 ms; past that it
    // would log the timeout line in place of the aborted one.
    ASSERT_TRUE(zarn::testing::eventually([&] { return board->waiting() == 1; }));
    std::atomic<bool> foreground_ran{false};
    auto foreground = std::async(std::launch::async, [&] {
        return run_with_compile_lock(state, {.board = target("arduino:avr:uno")},
                                     [&](const BuildContext&) -> Result<int> {
                                         foreground_ran = true;
                                         return 1;
                                     });
    });
    // A foreground compile takes its guard before it queues for the board, so two waiters prove
    // that the guard is already counted when the board is freed.
    ASSERT_TRUE(zarn::testing::eventually([&] { return board->waiting() == 2; }));
    busy.unlock();
    EXPECT_TRUE(skipped(silent.get()));
    EXPECT_TRUE(std::holds_alternative<CompileLockCompleted<Result<int>>>(foreground.get()));
    EXPECT_EQ(silent_ran.load(), 0);
    EXPECT_TRUE(foreground_ran.load());
    // The silent compile queued first and is granted the board first. Its second check then finds
    // the foreground guard, and giving the board up lets the foreground compile run.
    EXPECT_EQ(lines_with("aborted").size(), 1u);
    EXPECT_EQ(state.activity.board_compile_guard_count.load(), 0u);
}

TEST_F(CompileLockTest, ForegroundCompilesOfOneBoardTakeTurnsInRequestOrderWhileOtherBoardsRunBeside) {
    std::mutex order_mutex;
    std::vector<std::string> order;
    // Keeps the body of uno-1 running, and so its board locked, until the other compiles are in
    // place.
    std::promise<void> release_first;
    std::shared_future<void> first_may_end = release_first.get_future().share();
    auto run = [&](std::string fqbn, std::string name, bool hold) {
        // The inner lambda copies the three parameters because they end when `run` returns, while
        // the thread goes on; the locals of the test outlive it and stay references.
        return std::async(std::launch::async, [&, fqbn, name, hold] {
            return run_with_compile_lock(state, {.board = target(fqbn)},
                                         [&](const BuildContext&) -> Result<int> {
                                             {
                                                 std::lock_guard lock(order_mutex);
                                                 order.push_back(name);
                                             }
                                             if (hold) {
                                                 first_may_end.wait();
                                             }
                                             return 0;
                                         });
        });
    };
    auto first = run("arduino:avr:uno", "uno-1", true);
    // An entry in the list means the first body has started, so its compile holds the board from
    // here on.
    ASSERT_TRUE(zarn::testing::eventually([&] {
        std::lock_guard lock(order_mutex);
        return !order.empty();
    }));
    // Same board: queued behind the first. Another board: runs while the first still holds its board.
    auto second = run("arduino:avr:uno:cpu=atmega328", "uno-2", false);
    // The lookup yields the very mutex the compiles wait on, since the first one keeps it alive.
    // Seeing each waiter before starting the next fixes the queue order that the final check
    // expects.
    ASSERT_TRUE(zarn::testing::eventually(
        [&] { return board_compile_lock(state, "arduino:avr:uno")->waiting() == 1; }));
    auto third = run("arduino:avr:uno", "uno-3", false);
    ASSERT_TRUE(zarn::testing::eventually(
        [&] { return board_compile_lock(state, "arduino:avr:uno")->waiting() == 2; }));
    // Completes only if another board can run while uno-1 holds its own; were they to share a
    // lock, this would hang, because the first is released only on the next line.
    run("arduino:avr:mega", "mega", false).get();
    release_first.set_value();
    first.get();
    second.get();
    third.get();
    EXPECT_EQ(order, (std::vector<std::string>{"uno-1", "mega", "uno-2", "uno-3"}));
    EXPECT_EQ(state.activity.board_compile_guard_count.load(), 0u);
}

TEST_F(CompileLockTest, CancellationBeforeOrWhileWaitingEndsTheCompileWithoutRunningItsBody) {
    // A plain bool is enough: it is read only after `get()`, which orders the read behind any
    // write made on the other thread.
    bool ran = false;
    auto body = [&](const BuildContext&) -> Result<int> {
        ran = true;
        return 0;
    };
    const auto early = engine::build_services::new_build_cancel_handle();
    early->cancel_signal.cancel();
    // The handle is already cancelled, so the compile ends at the check before the board's lock
    // and needs nobody to hold the board.
    auto outcome = run_with_compile_lock(state, {.board = target("arduino:avr:mega"), .cancel = early}, body);
    ASSERT_TRUE(std::holds_alternative<CompileLockFailed>(outcome));
    EXPECT_EQ(std::get<CompileLockFailed>(outcome).text, k_cancelled_waiting);

    auto board = board_compile_lock(state, "arduino:avr:mega");
    std::unique_lock busy(*board);
    const auto waiting = engine::build_services::new_build_cancel_handle();
    auto pending = std::async(std::launch::async, [&] {
        return run_with_compile_lock(state, {.board = target("arduino:avr:mega"), .cancel = waiting}, body);
    });
    // Cancelling only once the compile is queued makes sure that the wait itself is interrupted
    // and not the earlier check.
    ASSERT_TRUE(zarn::testing::eventually([&] { return board->waiting() == 1; }));
    EXPECT_EQ(engine::processes::board_compile_guards_of(state.activity, "arduino:avr:mega"), 1u);
    waiting->cancel_signal.cancel();
    outcome = pending.get();
    ASSERT_TRUE(std::holds_alternative<CompileLockFailed>(outcome));
    EXPECT_EQ(std::get<CompileLockFailed>(outcome).text, k_cancelled_waiting);
    EXPECT_FALSE(ran);
    EXPECT_EQ(state.activity.board_compile_guard_count.load(), 0u);
    // The test still holds the board, so zero waiters means that the cancelled compile has left
    // the queue.
    EXPECT_EQ(board->waiting(), 0u);
    // Nothing stays locked: maintenance gets the compile lock at once.
    EXPECT_TRUE(state.compile_lock.try_lock());
    state.compile_lock.unlock();
}

TEST_F(CompileLockTest, CancellationDuringTheBodyReplacesItsResult) {
    const auto handle = engine::build_services::new_build_cancel_handle();
    auto outcome = run_with_compile_lock(state, {.board = target("arduino:avr:uno"), .cancel = handle},
                                         [&](const BuildContext& context) -> Result<int> {
                                             EXPECT_EQ(context, handle);
                                             // The body cancels its own run and still returns 1;
                                             // the check after the body must throw that value
                                             // away.
                                             handle->cancel_signal.cancel();
                                             return 1;
                                         });
    // A completed outcome and not a failed one, since the gate was passed: the cancellation shows
    // as the error inside the result.
    const auto& completed = std::get<CompileLockCompleted<Result<int>>>(outcome);
    ASSERT_FALSE(completed.result);
    EXPECT_EQ(completed.result.error().message, "ZARN_BUILD_CANCELED");
}

TEST_F(CompileLockTest, ForegroundCompileStopsRunningWarmupsAndReportsALongWait) {
    state.active_warmups.lock()->emplace("arduino:avr:mega", ActiveWarmup{.fqbn = "arduino:avr:mega"});
    // Copies of a token share one state, so this copy sees the cancellation made through the map's
    // entry.
    runtime::CancellationToken warmup = state.active_warmups.lock()->at("arduino:avr:mega").cancel;
    auto board = board_compile_lock(state, "arduino:avr:uno");
    std::unique_lock busy(*board);
    auto pending = std::async(std::launch::async, [&] {
        return run_with_compile_lock(state, {.board = target("arduino:avr:uno")}, succeed);
    });
    ASSERT_TRUE(zarn::testing::eventually([&] { return board->waiting() == 1; }));
    // Warm-ups are signalled before the board's lock is requested, so a queued compile implies a
    // cancelled token.
    EXPECT_TRUE(warmup.is_cancelled());
    // Passes the 300 ms reporting limit. The compile noted its start time before it queued, so its
    // figure includes the whole sleep.
    std::this_thread::sleep_for(350ms);
    busy.unlock();
    pending.get();
    const auto waited = lines_with("Waited");
    ASSERT_EQ(waited.size(), 1u);
    // At least the time the lock was held; a loaded machine may make it any longer.
    std::smatch figure;
    const std::regex line(R"(\[WARN\] \[CompileLock\] Waited (\d+) ms for compile lock \(arduino:avr:uno\))");
    ASSERT_TRUE(std::regex_match(waited[0], figure, line)) << waited[0];
    EXPECT_GE(std::stoll(figure[1]), 350) << waited[0];
}

}  // namespace
}  // namespace zarn::app::accel
