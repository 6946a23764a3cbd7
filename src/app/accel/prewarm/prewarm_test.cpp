/*
 * Drives the scheduler with fake builds that record what they were given, and checks merging,
 * giving way, withdrawal, follow-up callbacks, the worker limit and the code hash. Several tests
 * hold a lock the worker needs, send requests while it is stuck, then release the lock and look at
 * the recorded builds. The fixture joins a compile state, a two-thread pool, the recorder and a
 * scheduler, and its tests wait on a future, on polling or on a settling build. The concurrency
 * test sets up its own pool and blocking builds instead.
 */
#include "app/accel/prewarm/prewarm.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/accel/cache_maintenance/cache_maintenance.hpp"
#include "app/accel/compile_state/compile_accel_settings.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::accel {
namespace {

using namespace std::chrono_literals;

engine::fqbn::BoardTarget board(std::string_view text) {
    return engine::fqbn::BoardTarget::decode(text).value();
}

// Records every build; each build reports on the future of the next awaited one.
class RecordingBuilds {
public:
    // The returned callable points back at this recorder, which must therefore outlive the
    // scheduler that holds it.
    WarmupBuild build() {
        return [this](const engine::sysroot::Sysroot&, const PendingWarmup& warmup, runtime::CancellationToken,
                      const std::function<bool()>& may_build_again) {
            // Asked before the recorder's mutex is taken, as the answer takes the warm-up queue's
            // lock.
            const bool again = may_build_again();
            std::lock_guard lock(m_mutex);
            m_built.push_back(warmup);
            m_again.push_back(again);
            if (m_waiting) {
                m_waiting->set_value();
                // A promise can be fulfilled once, so it is dropped here and later builds find
                // none until next() is called again.
                m_waiting.reset();
            }
        };
    }

    std::future<void> next() {
        std::lock_guard lock(m_mutex);
        // Must happen before the request is sent, since a build that ran earlier is not reported.
        // A second call replaces a promise that is still waiting.
        m_waiting.emplace();
        return m_waiting->get_future();
    }

    std::vector<PendingWarmup> built() {
        std::lock_guard lock(m_mutex);
        return m_built;
    }

    // Whether each build, in order, was allowed a second profile.
    std::vector<bool> allowed_again() {
        std::lock_guard lock(m_mutex);
        return m_again;
    }

private:
    std::mutex m_mutex;
    std::vector<PendingWarmup> m_built;
    std::vector<bool> m_again;
    std::optional<std::promise<void>> m_waiting;
};

class Prewarm : public ::testing::Test {
protected:
    CompileWarmupRequest request(std::string fqbn, std::optional<std::string> code = std::nullopt) {
        return new_warmup_request({}, board(fqbn), std::move(code));
    }

    // Queues a warm-up of another board and waits for it: everything queued before it has been handled.
    void settle() {
        // Taken first so that the build cannot slip past it. It turns ready inside the build
        // callback, so the worker may still hold the board's lock when this returns.
        auto done = builds.next();
        scheduler.run_board_warmup(request("test:settle:board"));
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    }

    // A dropped request forgets its board.
    void wait_until_forgotten(const std::string& base) {
        // The mark also goes when a warm-up is claimed, so this alone does not prove a drop; the
        // tests check the build count as well.
        ASSERT_TRUE(
            testing::eventually([&] { return !state->warmup_queue.lock()->queued_boards.contains(base); }));
    }

    std::shared_ptr<CompileAccelState> state = std::make_shared<CompileAccelState>();
    runtime::ThreadPool pool{"prewarm-test", 2};
    RecordingBuilds builds;
    // Declared last and so destroyed first: its destructor waits for running workers while the
    // state, pool and recorder they use still exist.
    PrewarmScheduler scheduler{state, pool, builds.build()};
};

TEST(WarmupCodeHash, IgnoresLineEndingStyleAndIsSixteenHexDigits) {
    EXPECT_EQ(hash_warmup_code("a\r\nb\r\n"), hash_warmup_code("a\nb\n"));
    EXPECT_NE(hash_warmup_code("a\nb\n"), hash_warmup_code("a\nc\n"));
    // With no bytes the loop does not run, which leaves the starting value of FNV-1a.
    EXPECT_EQ(hash_warmup_code(""), "cbf29ce484222325");
    EXPECT_EQ(new_warmup_request({}, board("arduino:avr:uno"), "x").warmup.code_hash, hash_warmup_code("x"));
    EXPECT_FALSE(new_warmup_request({}, board("arduino:avr:uno"), std::nullopt).warmup.code_hash);
}

TEST_F(Prewarm, RequestsForABoardThatWaitsMergeIntoOneBuildOfTheNewestCode) {
    // Holding the board's lock stops the worker before its claim, so all ten requests arrive while
    // the slot is unclaimed. They carry a cpu option but the lock is looked up without it, which
    // relies on the key ignoring options.
    const std::shared_ptr<runtime::FairSharedMutex> lock = board_compile_lock(*state, "arduino:avr:uno");
    // Wrapped in an optional so that reset() can release the lock in mid-test.
    std::optional<std::unique_lock<runtime::FairSharedMutex>> board(std::in_place, *lock);
    auto built = builds.next();
    for (int i = 0; i < 10; ++i) {
        scheduler.run_board_warmup(request("arduino:avr:uno:cpu=atmega328", std::to_string(i)));
    }
    board.reset();
    ASSERT_EQ(built.wait_for(10s), std::future_status::ready);
    settle();
    const std::vector<PendingWarmup> all = builds.built();
    // One merged build plus the settling one; ten unmerged builds would make eleven. The loop
    // sends codes 0 to 9 and the last one wins.
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0].board.text(), "arduino:avr:uno:cpu=atmega328");
    EXPECT_EQ(all[0].code, "9");
}

// A warm-up may go on with a second profile only while no other board waits for its turn.
TEST_F(Prewarm, ASecondProfileWaitsForNoOtherBoard) {
    {
        const std::shared_ptr<runtime::FairSharedMutex> lock = board_compile_lock(*state, "arduino:avr:uno");
        const std::unique_lock board(*lock);
        // The worker is stuck at the Uno's lock until both boards are marked. The Uno's claim then
        // removes its own mark, so its build still sees the Nano's and gets false; the Nano's
        // build finds the set empty and gets true.
        scheduler.run_board_warmup(request("arduino:avr:uno"));
        scheduler.run_board_warmup(request("arduino:avr:nano"));
    }
    ASSERT_TRUE(testing::eventually([&] { return builds.built().size() == 2; }));
    // The order relies on the two warm-ups being handled one after the other, first in, first out.
    EXPECT_EQ(builds.built()[0].board.text(), "arduino:avr:uno");
    EXPECT_EQ(builds.allowed_again(), (std::vector<bool>{false, true}))
        << "the Uno's build had the Nano waiting, the Nano's nothing";
}

// What is to follow a board's warm-up runs on the worker once the board's folder is given back: after the
// build of the slot the request queued or merged into, and after a warm-up that gave way.
TEST_F(Prewarm, WhatFollowsABoardsWarmUpRunsOnceItHasGivenTheFolderBack) {
    const std::shared_ptr<runtime::FairSharedMutex> uno = board_compile_lock(*state, "arduino:avr:uno");
    struct Followed {
        std::string after;
        std::size_t built;
        bool folder_free;
    };
    std::mutex mutex;
    std::vector<Followed> followed;
    const auto then = [&](std::string after) {
        return [&, after] {
            // Succeeds once handle_request has returned and dropped the board's lock. Trying
            // instead of waiting makes a lock still held show up as false.
            const std::unique_lock folder(*uno, std::try_to_lock);
            const std::size_t built = builds.built().size();
            const std::lock_guard lock(mutex);
            followed.push_back({after, built, folder.owns_lock()});
        };
    };
    const auto count = [&] {
        const std::lock_guard lock(mutex);
        return followed.size();
    };
    {
        const std::unique_lock board(*uno);
        // Two requests share one slot: the second replaces the pending code and adds its callback
        // to the board's list, so a single build is followed by both.
        scheduler.run_board_warmup(request("arduino:avr:uno"), then("queued"));
        scheduler.run_board_warmup(request("arduino:avr:uno", "int x;"), then("merged"));
    }
    ASSERT_TRUE(testing::eventually([&] { return count() == 2; }));
    {
        // These guards keep the worker from getting the shared build and compile locks, so the
        // request is dropped without a build. Its callback must still run, and the build count
        // stays at 1.
        const auto maintenance = acquire_cache_maintenance_guards(*state);
        ASSERT_TRUE(maintenance);
        scheduler.run_board_warmup(request("arduino:avr:uno"), then("gave way"));
        ASSERT_TRUE(testing::eventually([&] { return count() == 3; }));
    }
    const std::lock_guard lock(mutex);
    for (const Followed& row : followed) {
        SCOPED_TRACE(row.after);
        EXPECT_EQ(row.built, 1U) << "the one merged build, before what follows it";
        EXPECT_TRUE(row.folder_free);
    }
    EXPECT_EQ(builds.built()[0].code, "int x;");
}

TEST_F(Prewarm, AWithdrawnBoardIsDroppedAsStale) {
    // Empties the capture so that earlier lines cannot be mistaken for this test's.
    testing::LogCapture::installed().take();
    {
        const std::shared_ptr<runtime::FairSharedMutex> lock = board_compile_lock(*state, "arduino:avr:uno");
        const std::unique_lock board(*lock);
        scheduler.run_board_warmup(request("arduino:avr:uno", "int x;"));
        // A cache clear of the board withdraws it before the worker can claim it.
        forget_board_warmup_state(*state, "arduino:avr:uno");
    }
    // The withdrawn slot is still in the deque, so the worker dequeues it, finds no mark and logs
    // it as stale. The one recorded build is the settling one.
    settle();
    EXPECT_EQ(builds.built().size(), 1U);
    bool stale = false;
    for (const log::LogEventRecord& record : testing::LogCapture::installed().take()) {
        stale = stale || record.message ==
                             "[AUTO PREWARM] Dropped stale dequeued warmup after lock acquire: "
                             "arduino:avr:uno";
    }
    EXPECT_TRUE(stale);
}

TEST_F(Prewarm, WarmUpsGiveWayToCacheMaintenanceForegroundWorkAndShutdown) {
    {
        const auto maintenance = acquire_cache_maintenance_guards(*state);
        ASSERT_TRUE(maintenance);
        scheduler.run_board_warmup(request("arduino:avr:uno"));
        // Waits while the guards are still held; releasing them sooner could let the warm-up
        // build.
        wait_until_forgotten("arduino:avr:uno");
    }
    settle();
    {
        // The yield check looks at a count of guards and not at their boards, so a guard for
        // another board would serve as well.
        const engine::processes::BoardCompileGuard foreground =
            engine::processes::acquire_board_compile_guard(state->activity, board("arduino:avr:nano"));
        scheduler.run_board_warmup(request("arduino:avr:nano"));
        wait_until_forgotten("arduino:avr:nano");
    }
    settle();
    ASSERT_EQ(builds.built().size(), 2U) << "only the two settling builds ran";
    EXPECT_TRUE(state->warmup_queue.lock()->queued_boards.empty()) << "dropped boards are forgotten";

    testing::LogCapture::installed().take();
    // From here on the scheduler refuses before it touches the queue, so a single log line appears
    // and no mark is left.
    state->warmup_shutdown_requested.store(true);
    scheduler.run_board_warmup(request("arduino:avr:uno"));
    const auto lines = testing::LogCapture::installed().take();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].message, k_prewarm_shutdown_ignored);
    EXPECT_TRUE(state->warmup_queue.lock()->queued_boards.empty());
}

// Six boards whose builds wait until released: as many run at once as the setting allows, 1 to 4.
TEST(PrewarmWorkers, AsManyBuildAtOnceAsTheConcurrencySettingSays) {
    // Pairs of setting and expected workers: 0 is raised to 1, 2 stands and 9 is cut to 4.
    for (const auto& [setting, workers] : {std::pair{0U, 1U}, std::pair{2U, 2U}, std::pair{9U, 4U}}) {
        SCOPED_TRACE(setting);
        const testing::TempDir root;
        CompileAccelSettings settings;
        settings.prewarm_concurrency = setting;
        ASSERT_TRUE(save_compile_accel_settings(root.path(), settings));
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t running = 0;
        std::size_t most = 0;
        std::size_t finished = 0;
        bool released = false;
        const auto state = std::make_shared<CompileAccelState>();
        // Six threads exceed the limit of 4, so the scheduler and not the pool bounds the builds.
        runtime::ThreadPool pool{"prewarm-workers-test", 6};
        {
            PrewarmScheduler scheduler{
                state, pool,
                [&](const engine::sysroot::Sysroot&, const PendingWarmup&, runtime::CancellationToken,
                    const std::function<bool()>&) {
                    std::unique_lock lock(mutex);
                    most = std::max(most, ++running);
                    changed.notify_all();
                    changed.wait(lock, [&] { return released; });
                    --running;
                    ++finished;
                    changed.notify_all();
                }};
            for (int index = 0; index < 6; ++index) {
                // The first admitted request's root supplies the setting, so the requests point at
                // the temporary directory that holds it.
                scheduler.run_board_warmup(new_warmup_request(
                    {root.path(), nullptr}, board("test:board:b" + std::to_string(index)), std::nullopt));
            }
            // Declared after the scheduler and so unlocked before its destructor waits for workers
            // that may need this mutex.
            std::unique_lock lock(mutex);
            // Released whatever happens, so that the builds end and the scheduler can be dropped.
            EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return running == workers; }));
            // Stays true, so builds that start later pass straight through and all six can finish.
            released = true;
            changed.notify_all();
            EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return finished == 6; }));
        }
        // Read without the mutex, since the scheduler is gone and no worker runs. It also catches
        // an extra build that began after the first wait was met.
        EXPECT_EQ(most, workers);
    }
}

}  // namespace
}  // namespace zarn::app::accel
