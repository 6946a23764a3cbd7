/*
 * Checks how cache maintenance shares the two locks with compiles, and how the shutdown drain
 * treats warm-ups. The lock tests run compiles on other threads or hold a lock directly, and use
 * the waiting counts to fix the order in which threads queue. The drain test puts entries into the
 * warm-up queue and the active list by hand, so no real warm-up runs.
 */
#include "app/accel/cache_maintenance/cache_maintenance.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

#include "app/accel/compile_lock/compile_lock.hpp"
#include "app/compile/foreground_guard/foreground_guard.hpp"
#include "tests/support/log_capture.hpp"

namespace zarn::app::accel {
namespace {

engine::fqbn::BoardTarget target(std::string_view text) {
    return engine::fqbn::BoardTarget::decode(text).value();
}

using namespace std::chrono_literals;
using engine::build_services::BuildContext;

// A foreground compile as the compile command runs it: build guard, then the compile gate; its body
// runs until `release` is set.
std::future<void> start_compile(CompileAccelState& state, std::string fqbn, std::shared_future<void> release,
                                std::atomic<int>& started) {
    // `fqbn` and `release` are copied into the task, but `state` and `started` are references and
    // must outlive the returned future.
    return std::async(std::launch::async, [&state, fqbn, release, &started] {
        auto guard = compile::acquire_foreground_build_guard(state);
        run_with_compile_lock(state, {.board = target(fqbn)}, [&](const BuildContext&) -> Result<int> {
            ++started;
            release.wait();
            return 0;
        });
    });
}

TEST(CacheMaintenance, ACacheClearWaitsForTwoRunningCompilesAndHoldsBackLaterOnes) {
    testing::LogCapture::installed().take();
    CompileAccelState state;
    std::atomic<int> started{0};
    std::promise<void> release_uno;
    std::promise<void> release_mega;
    auto uno = start_compile(state, "arduino:avr:uno", release_uno.get_future().share(), started);
    auto mega = start_compile(state, "arduino:avr:mega", release_mega.get_future().share(), started);
    // Both bodies have been entered, so both compiles hold the build lock at the same time before
    // the clear asks for it.
    ASSERT_TRUE(zarn::testing::eventually([&] { return started == 2; }));

    auto clear = std::async(std::launch::async, [&] { return acquire_cache_maintenance_guards(state); });
    // The clear must be queued before the nano compile starts, or the nano compile could get the
    // build lock first.
    ASSERT_TRUE(zarn::testing::eventually([&] { return state.build_lock.waiting() == 1; }));
    // A compile asked for after the clear waits behind it.
    std::atomic<int> later_started{0};
    std::promise<void> release_later;
    // Released in advance: only the build lock can keep the nano body from running, so a zero
    // count in `later_started` says something about the lock.
    release_later.set_value();
    auto later = start_compile(state, "arduino:avr:nano", release_later.get_future().share(), later_started);
    ASSERT_TRUE(zarn::testing::eventually([&] { return state.build_lock.waiting() == 2; }));

    release_uno.set_value();
    uno.get();
    // The mega compile still runs, so one finished compile out of two is not enough for the clear.
    EXPECT_EQ(clear.wait_for(20ms), std::future_status::timeout);
    release_mega.set_value();
    mega.get();
    auto guards = clear.get();
    ASSERT_TRUE(guards);
    EXPECT_TRUE(state.build_lock.exclusively_held() && state.compile_lock.exclusively_held());
    EXPECT_EQ(later_started.load(), 0);

    // The nano compile still waits for the build lock, before its board guard: a silent compile meets
    // the maintenance.
    EXPECT_TRUE(std::holds_alternative<CompileLockSkipped>(
        run_with_compile_lock(state, {.board = target("arduino:avr:uno"), .silent = true},
                              [](const BuildContext&) -> Result<int> { return 0; })));
    // The guards must go before `later.get()`; the nano compile waits for the build lock they
    // hold, and the test would hang.
    guards.reset();
    later.get();
    EXPECT_EQ(later_started.load(), 1);
    // The foreground and board counters are back at zero once the three compiles are done, so none
    // of them left a count behind.
    EXPECT_EQ(state.activity.pending_foreground_builds.load(), 0u);
    EXPECT_EQ(state.activity.board_compile_guard_count.load(), 0u);
}

TEST(CacheMaintenance, TryingNeverWaitsAndLeavesTheLocksAsTheyWere) {
    testing::LogCapture::installed().take();
    CompileAccelState state;
    {
        std::shared_lock build(state.build_lock);
        // Fails at the build lock, so the compile lock is not even tried and the shared holder
        // stays the only one.
        EXPECT_FALSE(try_acquire_cache_maintenance_guards(state));
        EXPECT_EQ(state.build_lock.shared_holders(), 1u);
        EXPECT_FALSE(state.compile_lock.exclusively_held());
    }
    {
        std::shared_lock compile(state.compile_lock);
        // Here the build lock is free and gets taken first; the failure at the compile lock must
        // give it back.
        EXPECT_FALSE(try_acquire_cache_maintenance_guards(state));
        EXPECT_FALSE(state.build_lock.exclusively_held());
    }
    auto guards = try_acquire_cache_maintenance_guards(state);
    ASSERT_TRUE(guards);
    EXPECT_TRUE(std::holds_alternative<CompileLockSkipped>(
        run_with_compile_lock(state, {.board = target("arduino:avr:uno"), .silent = true},
                              [](const BuildContext&) -> Result<int> { return 0; })));
    // One line in all: the silent compile reports its skip, while the two failed tries and the
    // successful one log nothing.
    const auto lines = testing::LogCapture::installed().take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "[CompileLock] Silent compile skipped while cache maintenance owns the build cache");
}

TEST(CacheMaintenance, ShutdownDrainSignalsWarmupsUntilTheyLeaveOrTheBudgetEnds) {
    CompileAccelState state;
    // With nothing active the first look already finds zero, so the drain returns without
    // sleeping.
    auto none = drain_warmups_for_shutdown(state, 100ms);
    EXPECT_EQ(none.initially_active, 0u);
    EXPECT_EQ(none.remaining, 0u);
    EXPECT_FALSE(none.timed_out);
    EXPECT_TRUE(state.warmup_shutdown_requested.load());

    state.warmup_queue.lock()->pending.emplace(
        "arduino:avr:uno", PendingWarmup{.board = engine::fqbn::BoardTarget::decode("arduino:avr:uno").value()});
    state.active_warmups.lock()->emplace("arduino:avr:uno", ActiveWarmup{.fqbn = "arduino:avr:uno"});
    // A copy of the token, because the entry itself is erased later; the copy has to see the
    // cancellation made through the entry. The lock on the list lasts for this statement only,
    // which lets the drain and the thread take it.
    runtime::CancellationToken signal = state.active_warmups.lock()->at("arduino:avr:uno").cancel;
    // The warm-up winds down 60 ms after it was told to stop.
    std::thread warmup([&] {
        ASSERT_TRUE(zarn::testing::eventually([&] { return signal.is_cancelled(); }));
        std::this_thread::sleep_for(60ms);
        state.active_warmups.lock()->erase("arduino:avr:uno");
    });
    // The budget is far above the 60 ms wind-down, so a slow machine does not turn this into a
    // timeout. The drain ends at the first look after the entry is gone.
    auto left = drain_warmups_for_shutdown(state, 15s);
    warmup.join();
    EXPECT_EQ(left.initially_active, 1u);
    EXPECT_EQ(left.remaining, 0u);
    EXPECT_FALSE(left.timed_out);
    EXPECT_TRUE(state.warmup_queue.lock()->pending.empty());

    // Nobody erases this entry, so the drain can end only through its budget, with the entry still
    // listed.
    state.active_warmups.lock()->emplace("arduino:avr:mega", ActiveWarmup{.fqbn = "arduino:avr:mega"});
    auto stuck = drain_warmups_for_shutdown(state, 100ms);
    EXPECT_EQ(stuck.remaining, 1u);
    EXPECT_TRUE(stuck.timed_out);
}

}  // namespace
}  // namespace zarn::app::accel
