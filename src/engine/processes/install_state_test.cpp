/*
 * Exercises the install registry with real children: a long `sleep` where a kill must end the run,
 * short commands where the child ends by itself or must not start. Each test builds its own state,
 * because a shutdown drain closes a state to further starts for good. Since an entry lasts until
 * its registration ends, a test either keeps the registration to make a drain time out or hands it
 * to an owner thread that lets the drain finish.
 */
#include "engine/processes/install_state.hpp"

#include <signal.h>

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::processes {
namespace {

using namespace std::chrono_literals;
using platform::process::ExitStatus;
using platform::process::make_command;

// SIGKILL is 9, so the code is 128 + 9 = 137, the shell convention for death by a signal, with the
// signal itself beside it.
const ExitStatus k_killed{128 + SIGKILL, SIGKILL};

// Sixty seconds outlast the 10 s drains used below, so a sleeper that ends within a test was
// killed. The label is the same for both kinds, as it only appears in error texts.
Result<RegisteredInstallProcess> spawn_sleeper(const std::shared_ptr<InstallState>& state,
                                               InstallProcessKind kind) {
    return spawn_registered_install_process(state, make_command("sleep", {"60"}), "arduino-cli core install",
                                            kind);
}

// Like the runner that owns a child: waits for its end, then ends the registration.
std::thread wait_then_unregister(RegisteredInstallProcess process, std::optional<ExitStatus>& status) {
    // `status` is written from the thread through a reference, so it must outlive the thread and
    // may be read only after the join.
    return std::thread([process = std::move(process), &status]() mutable {
        status = process.child.wait().value();
        { InstallProcessRegistration done = std::move(process.registration); }
    });
}

TEST(InstallState, EmptyDrainReturnsAtOnceAndIdsStartAtOne) {
    const auto state = std::make_shared<InstallState>();
    // The first count is already 0, so none of the 10 s is spent.
    EXPECT_EQ(drain_install_processes_for_shutdown(*state, 10s), (InstallDrainReport{0, 0, false}));

    // The drained state refuses starts, so the id check needs a fresh one.
    const auto open = std::make_shared<InstallState>();
    auto first = spawn_sleeper(open, InstallProcessKind::cli_command);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(first->registration.id(), 1u);
}

TEST(InstallState, OnlyTheFirstKillOfAChildRuns) {
    const auto state = std::make_shared<InstallState>();
    auto process = spawn_sleeper(state, InstallProcessKind::cli_command);
    ASSERT_TRUE(process.has_value());
    EXPECT_FALSE(was_install_process_kill_requested(process->registration));
    EXPECT_TRUE(kill_registered_install_process(process->registration));
    // The id is already marked, so the second call signals nothing and returns false.
    EXPECT_FALSE(kill_registered_install_process(process->registration));
    EXPECT_TRUE(was_install_process_kill_requested(process->registration));
    EXPECT_EQ(process->child.wait().value(), k_killed);
    // Registered until the owner ends the registration.
    EXPECT_EQ(count_registered_install_processes(*state), 1u);
}

TEST(InstallState, ChildThatEndsByItselfWasNotKilled) {
    const auto state = std::make_shared<InstallState>();
    auto process = spawn_registered_install_process(state, make_command("true", {}), "arduino-cli version",
                                                    InstallProcessKind::cli_command);
    ASSERT_TRUE(process.has_value());
    EXPECT_TRUE(process->child.wait()->success());
    // Ids are marked by the kill paths alone; a normal exit leaves no mark, even though the entry
    // is still there.
    EXPECT_FALSE(was_install_process_kill_requested(process->registration));
}

TEST(InstallState, StartFailureNamesTheRun) {
    const auto state = std::make_shared<InstallState>();
    const auto process =
        spawn_registered_install_process(state, make_command("/nonexistent/arduino-cli", {}),
                                         "arduino-cli core install", InstallProcessKind::core_install);
    ASSERT_FALSE(process.has_value());
    EXPECT_EQ(process.error().message, "Failed to start arduino-cli core install: No such file or directory");
    // The start failed before an id was drawn or an entry added, so there is nothing to clean up.
    EXPECT_EQ(count_registered_install_processes(*state), 0u);
}

TEST(InstallState, DrainKillsOnceTimesOutAndThenRefusesStarts) {
    testing::TempDir folder;
    const auto state = std::make_shared<InstallState>();
    auto stubborn = spawn_sleeper(state, InstallProcessKind::cli_command);
    ASSERT_TRUE(stubborn.has_value());
    // Its registration never ends, so the drain must give up.
    EXPECT_EQ(drain_install_processes_for_shutdown(*state, 0ms), (InstallDrainReport{1, 1, true}));
    EXPECT_TRUE(was_install_process_kill_requested(stubborn->registration));
    // The drain marked this id already, so a single kill afterwards has nothing left to do.
    EXPECT_FALSE(kill_registered_install_process(stubborn->registration));
    EXPECT_EQ(stubborn->child.wait().value(), k_killed);

    // `touch` would create this file, so its absence shows that the refusal came before the start
    // and not after it.
    const auto marker = folder / "started";
    const auto refused =
        spawn_registered_install_process(state, make_command("touch", {marker.string()}),
                                         "arduino-cli lib install", InstallProcessKind::cli_command);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Application shutdown is already in progress");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(InstallState, CoreInstallCancelSparesOtherRunsAndKeepsTheRegistryOpen) {
    const auto state = std::make_shared<InstallState>();
    auto core = spawn_sleeper(state, InstallProcessKind::core_install);
    auto library = spawn_sleeper(state, InstallProcessKind::cli_command);
    ASSERT_TRUE(core && library);
    std::optional<ExitStatus> core_status;
    // The drain below ends only when this registration does, so another thread has to own the
    // child; kept on this thread, it would use up the 10 s and time out.
    std::thread core_owner = wait_then_unregister(std::move(*core), core_status);

    // Two children are registered, but only the core installation counts: one at first, none left.
    EXPECT_EQ(cancel_core_install_processes(*state, 10s), (InstallDrainReport{1, 0, false}));
    core_owner.join();
    EXPECT_EQ(core_status, k_killed);
    // No status yet means that the other child is still running.
    EXPECT_EQ(library->child.try_wait().value(), std::nullopt);
    EXPECT_FALSE(was_install_process_kill_requested(library->registration));
    // Cancelling leaves the shutdown flag unset, so even a new core installation may start.
    EXPECT_TRUE(spawn_sleeper(state, InstallProcessKind::core_install).has_value());
}

TEST(InstallState, DamagedRegistryFallsBackSafely) {
    const auto state = std::make_shared<InstallState>();
    auto process = spawn_sleeper(state, InstallProcessKind::core_install);
    ASSERT_TRUE(process.has_value());
    try {
        // The guard is destroyed while the exception unwinds, which leaves the registry damaged
        // for every later lock.
        auto registry = state->registry.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(spawn_sleeper(state, InstallProcessKind::cli_command).error().message,
              "Failed to lock install process registry");
    // The sleeper's entry was never removed; a damaged registry simply counts as 0.
    EXPECT_EQ(count_registered_install_processes(*state), 0u);
    EXPECT_FALSE(kill_registered_install_process(process->registration));
    EXPECT_TRUE(was_install_process_kill_requested(process->registration));
    // That same 0 makes the drain return at once with nothing reported, yet the flag is still set.
    EXPECT_EQ(drain_install_processes_for_shutdown(*state, 10s), (InstallDrainReport{0, 0, false}));
    EXPECT_TRUE(state->shutting_down.load());
}

}  // namespace
}  // namespace zarn::engine::processes
