/*
 * Runs the cache budget against real folders in a temporary directory, checking what a sweep
 * removes, how a path maps to its entry and twin, and when a finished build triggers a sweep.
 * make_entry gives folders a chosen size and age, so the 1 MiB limit is exceeded by known amounts.
 * BudgetFixture adds a shared state, a fresh build and an old one for the tests of
 * enforce_cache_budget; those with a background sweep wait for `running` to clear before they look
 * at the folders.
 */
#include "app/accel/cache_budget/cache_budget.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/processes/build_activity.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::accel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// One entry of 600 KiB fits the 1 MiB limit used below; two, at 1200 KiB, do not.
constexpr std::size_t k_entry_bytes = 600 * 1024;

// An entry folder holding `bytes` bytes, last used `age` ago.
fs::path make_entry(const fs::path& folder, fs::file_time_type::duration age,
                    std::size_t bytes = k_entry_bytes) {
    testing::write_tree_file(folder / "data.bin", std::string(bytes, 'x'));
    const auto when = fs::file_time_type::clock::now() - age;
    testing::write_file(folder / k_cache_access_marker_name, "zarn-cache-access-v1\n");
    fs::last_write_time(folder / k_cache_access_marker_name, when);
    // Set last, because creating files in the folder moves its time to now. Both times must be
    // old, since the sweep uses the later one.
    fs::last_write_time(folder, when);
    return folder;
}

TEST(CacheBudget, SweepRemovesTheLeastRecentlyUsedUnprotectedEntries) {
    const TempDir temp;
    const std::vector<fs::path> roots = cache_budget_roots(temp.path());
    const fs::path oldest = make_entry(roots[0] / "build" / "sketch_old", 5h);
    const fs::path protected_entry = make_entry(roots[0] / "build" / "sketch_kept", 4h);
    const fs::path older = make_entry(roots[1] / "shim_a", 3h);
    const fs::path newer = make_entry(roots[0] / "sketch_new", 2h, 100 * 1024);
    fs::create_directory(protected_entry / "sub");
    // Creating "sub" made the folder look just used. Without this reset it would be last in line
    // and survive by its age, not by its protection.
    fs::last_write_time(protected_entry, fs::file_time_type::clock::now() - 4h);
    // The oldest and largest folder here: if metadata counted as an entry, it would be the first
    // to go.
    const fs::path metadata = make_entry(roots[0] / "metadata", 9h, 4 * k_entry_bytes);
    const fs::path link = roots[1] / "link";
    fs::create_directory_symlink(oldest, link);
    const fs::path marker = roots[0] / "sketch_old.force-rebuild";
    zarn::testing::write_file(marker, "force-rebuild-v1");
    fs::last_write_time(marker, fs::file_time_type::clock::now() - 9h);

    // The entries hold about 600 + 600 + 600 + 100 = 1900 KiB against 1024. Removing the oldest
    // leaves 1300, the protected one is passed over, and removing the shim leaves 700, so the
    // newest stays.
    ASSERT_TRUE(evict_caches_over_budget(cache_limit_bytes(1), roots, {protected_entry / "sub"},
                                         [] { return false; }));
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_FALSE(fs::exists(older));
    EXPECT_TRUE(fs::exists(protected_entry));
    EXPECT_TRUE(fs::exists(newer)) << "the budget was met before it";
    EXPECT_TRUE(fs::exists(metadata));
    // Asks about the link itself, since fs::exists would follow it to the folder that was just
    // removed.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(marker)) << "a reset's marker is no cache entry";

    // A stop request ends the sweep before anything goes.
    EXPECT_FALSE(evict_caches_over_budget(1, roots, {}, [] { return true; }));
    // A limit of 1 byte is far exceeded, so only the stop request kept this entry.
    EXPECT_TRUE(fs::exists(newer));
}

TEST(CacheBudget, BuildFolderBelongsToItsEntryAndItsTwin) {
    const TempDir temp;
    const std::vector<fs::path> roots = cache_budget_roots(temp.path());
    const fs::path entry = roots[0] / "build" / "sketch_abc_rel";
    fs::create_directories(entry / "sketch");
    fs::create_directories(roots[0] / "sketch_abc_rel");
    fs::create_directories(roots[0] / "metadata" / "x");
    // Passes a folder inside the entry, so the lookup has to climb to the entry itself. The
    // primary comes first in the result, the twin second.
    const std::vector<CacheCandidate> candidates = cache_candidates_for_build_path(entry / "sketch", roots);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].path, fs::canonical(entry));
    EXPECT_EQ(candidates[1].path, fs::canonical(roots[0] / "sketch_abc_rel"));
    EXPECT_TRUE(candidates[0].refreshed);
    EXPECT_EQ(testing::read_file(entry / k_cache_access_marker_name), "zarn-cache-access-v1\n");
    EXPECT_FALSE(cache_candidate_of_path(roots[0] / "metadata" / "x", roots));
    // The temporary folder lies above both roots, so it belongs to no entry.
    EXPECT_FALSE(cache_candidate_of_path(temp.path(), roots));
    // A marker that is a folder cannot be refreshed.
    fs::create_directories(roots[1] / "shim" / k_cache_access_marker_name);
    EXPECT_FALSE(touch_cache_access_marker(roots[1] / "shim"));
}

// Member order matters: the roots need the temporary folder, and both entries need the roots.
struct BudgetFixture {
    TempDir temp;
    std::vector<fs::path> roots = cache_budget_roots(temp.path());
    SharedCompileAccelState state = std::make_shared<CompileAccelState>();
    // Together with the old entry this exceeds the 1 MiB limit, so exactly one of them has to go.
    fs::path build = make_entry(roots[0] / "build" / "sketch_now_rel", 0s);
    fs::path old = make_entry(roots[0] / "build" / "sketch_old_rel", 3h);
    int released = 0;

    CacheBudgetRequest request() {
        // Without candidates, enforce_cache_budget finds and refreshes the build's entries itself.
        return {.cache_limit_mb = 1,
                .build_dir = build,
                .temp_root = temp.path(),
                .candidates = std::nullopt,
                .release_guard = [this] { ++released; }};
    }
    bool sweep_ended() { return !state->cache_budget.lock()->running; }
};

TEST(CacheBudget, BackgroundSweepKeepsTheBuildAndRemovesOlderEntries) {
    BudgetFixture fixture;
    {
        runtime::ThreadPool pool("budget-test", 1);
        enforce_cache_budget(fixture.state, pool, fixture.request());
        // The guard is given back before the sweep is handed to the pool, so the count is already
        // 1 when the call returns.
        EXPECT_EQ(fixture.released, 1);
        EXPECT_TRUE(testing::eventually([&] { return fixture.sweep_ended(); }));
    }
    EXPECT_TRUE(fs::exists(fixture.build));
    EXPECT_FALSE(fs::exists(fixture.old));
    // A completed sweep keeps its time, which holds back the next one for the interval.
    EXPECT_TRUE(fixture.state->cache_budget.lock()->last_run.has_value());
}

TEST(CacheBudget, CompileDuringTheDelayStopsTheSweep) {
    BudgetFixture fixture;
    {
        runtime::ThreadPool pool("budget-test", 1);
        enforce_cache_budget(fixture.state, pool, fixture.request());
        // Raised while the sweep is still in its 2 s delay, so it finds a build active and gives
        // up before removing anything.
        ++fixture.state->activity.pending_foreground_builds;
        EXPECT_TRUE(testing::eventually([&] { return fixture.sweep_ended(); }));
    }
    EXPECT_TRUE(fs::exists(fixture.old));
    // The next build may schedule again at once.
    EXPECT_FALSE(fixture.state->cache_budget.lock()->last_run.has_value());
}

TEST(CacheBudget, LowSpaceSweepRunsAtOnceOnceTheBuildGaveBackItsBoardGuard) {
    BudgetFixture fixture;
    // An upload still counts its board while it hands over; the sweep must see it gone.
    std::optional<engine::processes::BoardCompileGuard> board(
        engine::processes::acquire_board_compile_guard(fixture.state->activity,
                                                         engine::fqbn::BoardTarget::decode("arduino:avr:uno").value()));
    CacheBudgetRequest request = fixture.request();
    // If the board were still held, the sweep would see a build active, return at once and leave
    // the old entry in place.
    request.release_guard = [&board] { board.reset(); };
    // Makes practically any amount of free space count as low. The configured limit of 1 is below
    // the low-space cap, so it stays in force.
    request.low_free_space_bytes = UINT64_MAX;
    runtime::ThreadPool pool("budget-test", 1);
    enforce_cache_budget(fixture.state, pool, std::move(request));
    EXPECT_TRUE(fixture.sweep_ended()) << "a low-space sweep is synchronous";
    EXPECT_TRUE(fs::exists(fixture.build));
    EXPECT_FALSE(fs::exists(fixture.old));
}

TEST(CacheBudget, ThrowingSweepEndsTheMaintenanceInsteadOfTheProgram) {
    CompileAccelState state;
    // One exception derives from std::exception and one is a plain int, so both catch clauses are
    // reached.
    for (const auto& sweep : std::vector<std::function<bool()>>{
             []() -> bool { throw std::runtime_error("disk vanished"); },
             []() -> bool { throw 7; },
         }) {
        {
            // Puts the state as enforce_cache_budget leaves it after scheduling. The inner block
            // gives the lock back before finish_cache_sweep takes it on the same thread.
            auto budget = state.cache_budget.lock();
            budget->running = true;
            budget->last_run = std::chrono::steady_clock::now();
        }
        finish_cache_sweep(state, sweep);
        auto budget = state.cache_budget.lock();
        EXPECT_FALSE(budget.damaged());
        EXPECT_FALSE(budget->running);
        EXPECT_FALSE(budget->last_run.has_value()) << "the next build may sweep again";
    }
}

}  // namespace
}  // namespace zarn::app::accel
