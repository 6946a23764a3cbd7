/*
 * Starts real shell process trees and checks that ending them leaves no descendant running,
 * whether through a tree kill, a dropped owner, an install drain or a cancelled build. The scripts
 * write their pids to a file, and the tests wait for those pids before they act, so each check
 * concerns processes known to have started. Runs that block are moved to a second thread while the
 * test thread asks for the end. The last test needs no tree and covers the output limit of the
 * managed runner.
 */
#include <signal.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "engine/processes/install_state.hpp"
#include "platform/process/child_process.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/test_support.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using engine::build_services::BuildContext;
using engine::build_services::ProcessError;
using engine::build_services::ProcessErrorKind;
using platform::process::ChildProcess;
using platform::process::make_command;

constexpr std::size_t k_tree_pids = 5;

// The count is checked first, because a short list would let a process that was never seen go
// unnoticed.
void expect_all_gone(const std::vector<pid_t>& pids) {
    ASSERT_EQ(pids.size(), k_tree_pids);
    for (const pid_t pid : pids) {
        EXPECT_TRUE(testing::wait_until_gone(pid)) << "process " << pid << " survived";
    }
}

class ProcessTree : public ::testing::Test {
protected:
    // Blocks until the whole tree has reported itself. The pids go to the sweeper before the
    // caller asserts anything, so an early return from a failed test cannot skip that.
    std::vector<pid_t> started_tree_pids() {
        std::vector<pid_t> pids = testing::wait_for_pids(m_pid_file, k_tree_pids);
        m_sweeper.add(pids);
        return pids;
    }

    platform::process::ProcessCommand tree_command() {
        return make_command("sh", {"-c", testing::tree_script(m_pid_file)});
    }

    testing::TempDir m_folder;
    std::filesystem::path m_pid_file = m_folder / "pids";
    testing::ProcessSweeper m_sweeper;
};

TEST_F(ProcessTree, TreeKillReachesTheGroupAndDescendantsInNewSessions) {
    auto child = ChildProcess::spawn(tree_command());
    ASSERT_TRUE(child.has_value());
    const std::vector<pid_t> pids = started_tree_pids();
    EXPECT_TRUE(child->kill_tree().success);
    // The signal shows that the shell died from the kill and did not end by itself.
    EXPECT_EQ(child->wait()->signal, SIGKILL);
    expect_all_gone(pids);
}

TEST_F(ProcessTree, DroppingTheOwnerKillsTheTree) {
    {
        // Leaving this scope destroys `child`, and that is the act under test; no kill is called.
        auto child = ChildProcess::spawn(tree_command());
        ASSERT_TRUE(child.has_value());
        started_tree_pids();
    }
    // The pid file outlives the processes, so the list can be read again after they were killed.
    expect_all_gone(testing::wait_for_pids(m_pid_file, k_tree_pids));
}

TEST_F(ProcessTree, DroppingAnEndedChildKillsWhatItLeftInItsGroup) {
    const std::string f = "'" + m_pid_file.string() + "'";
    std::vector<pid_t> pids;
    {
        // The shell exits at once and leaves the background sleep in its process group; `$!` is
        // the pid of that sleep.
        auto child = ChildProcess::spawn(make_command("sh", {"-c", "sleep 60 & echo $! >> " + f}));
        ASSERT_TRUE(child.has_value());
        EXPECT_TRUE(child->wait()->success());
        pids = testing::wait_for_pids(m_pid_file, 1);
        m_sweeper.add(pids);
        ASSERT_EQ(pids.size(), 1u);
        // Proves that waiting for the shell did not end the sleep already, so its end below is due
        // to dropping `child`.
        EXPECT_TRUE(testing::process_alive(pids[0]));
    }
    EXPECT_TRUE(testing::wait_until_gone(pids[0]));
}

TEST_F(ProcessTree, ShutdownDrainKillsARegisteredInstallTree) {
    const auto state = std::make_shared<engine::processes::InstallState>();
    auto process = engine::processes::spawn_registered_install_process(
        state, tree_command(), "arduino-cli core install",
        engine::processes::InstallProcessKind::core_install);
    ASSERT_TRUE(process.has_value());
    const std::vector<pid_t> pids = started_tree_pids();
    bool killed_by_request = false;
    // The owner reads the end of its child, asks whether it was killed, then ends the registration.
    std::thread owner([&, process = std::move(*process)]() mutable {
        [[maybe_unused]] const auto status = process.child.wait();
        // Has to run before the registration is moved away below. The test reads the result after
        // join(), so no lock is needed.
        killed_by_request = engine::processes::was_install_process_kill_requested(process.registration);
        { auto done = std::move(process.registration); }
    });
    // Waits up to 10 seconds for the registration to end, which the owner thread does once its
    // child has died; on a single thread it would run into the deadline.
    const auto report = engine::processes::drain_install_processes_for_shutdown(*state, 10s);
    owner.join();
    EXPECT_EQ(report, (engine::processes::InstallDrainReport{1, 0, false}));
    EXPECT_TRUE(killed_by_request);
    expect_all_gone(pids);
}

TEST_F(ProcessTree, CancelledManagedRunKillsItsTreeAndReportsTheMarker) {
    const BuildContext context = engine::build_services::new_build_cancel_handle();
    std::optional<engine::build_services::ProcessResult<engine::build_services::ManagedOutput>> outcome;
    std::thread build(
        [&] { outcome = engine::build_services::run_managed_subprocess(tree_command(), context); });
    const std::vector<pid_t> pids = started_tree_pids();
    // The tree writes its pids as it starts, which can come before the run has registered it (the
    // registration then kills it): the request is made once it has, so that the request is what kills it.
    ASSERT_TRUE(testing::eventually([&] {
        // The build thread changes `children` while this thread polls it. After build.join()
        // further down, the list is read without the lock.
        std::lock_guard lock(context->children_mutex);
        return !context->children.empty();
    }));
    // The result counts the running children the request reached, here the one shell.
    EXPECT_EQ(engine::build_services::request_build_cancel(*context), 1u);
    build.join();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    EXPECT_EQ(outcome->error(),
              (ProcessError{ProcessErrorKind::interrupted, "ZARN_BUILD_CANCELED: build cancelled by user"}));
    EXPECT_TRUE(context->children.empty());
    expect_all_gone(pids);
}

TEST_F(ProcessTree, PipeHeldByAnEscapedDescendantEndsAfterTheGrace) {
    // The subshell starts a new-session sleeper and exits, so the sleeper is re-parented away from the tree
    // while it still holds both pipes. Each writes its pid only once that has happened: the sleeper after
    // leaving the group, the shell after the subshell ended.
    const std::string f = "'" + m_pid_file.string() + "'";
    // The inner shell receives the pid file as its `$0`. `exec` replaces that shell with sleep
    // under the same pid, so the pid it wrote is that of the sleeper.
    const auto command = make_command("sh", {"-c", "(setsid sh -c 'echo $$ >> \"$0\"; exec sleep 60' " + f +
                                                       " &); echo $$ >> " + f + "; sleep 60"});
    const BuildContext context = engine::build_services::new_build_cancel_handle();
    engine::build_services::ManagedRunTimings timings;
    // Kept short to make the test quick; the value reappears as "100ms" in the expected message.
    timings.reader_grace = 100ms;
    std::optional<engine::build_services::ProcessResult<engine::build_services::ManagedOutput>> outcome;
    std::thread build([&] {
        outcome = engine::build_services::run_managed_subprocess(command, context, std::nullopt, timings);
    });
    const std::vector<pid_t> pids = testing::wait_for_pids(m_pid_file, 2);
    m_sweeper.add(pids);
    engine::build_services::request_build_cancel(*context);
    build.join();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->has_value());
    // The cancel kills the shell but not the escaped sleeper, so the pipe never reaches its end.
    // The error is therefore timed_out, where a tree that dies completely gives interrupted.
    EXPECT_EQ(outcome->error(),
              (ProcessError{
                  ProcessErrorKind::timed_out,
                  "ZARN_BUILD_CANCELED: cancelled managed stdout pipe stayed open for 100ms; a descendant "
                  "process may still own it"}));
}

TEST(ManagedRunner, ThreeMebibytesOverflowTheTwoMebibyteLimit) {
    // 3145728 is 3 * 1048576, above the limit of 2 * 1048576 = 2097152. `tr` turns the zero bytes
    // into "x", which makes the tail in the message printable. A null context runs the command
    // without a cancel handle.
    const auto output = engine::build_services::run_managed_subprocess(
        make_command("sh", {"-c", "head -c 3145728 /dev/zero | tr '\\0' x"}), nullptr);
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().kind, ProcessErrorKind::invalid_data);
    // The message gives the full 3145728 bytes, so the runner counts on past the limit, while the
    // tail it quotes is the last 4096 characters.
    EXPECT_EQ(
        output.error().message,
        "managed subprocess output exceeded the 2097152 byte per-stream safety limit (stdout=3145728 bytes, "
        "stderr=0 bytes); refusing to parse truncated hook output; stdout_tail=\"" +
            std::string(4'096, 'x') + "\"; stderr_tail=\"\"");
}

}  // namespace
}  // namespace zarn
