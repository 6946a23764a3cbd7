/*
 * Runs the cancel handle against real `sleep`, `true` and `sh` processes, so the expected results
 * are exit statuses from the system. The cases turn on the order of three events: registering a
 * child, requesting the cancel, and waiting for the child. A child registered before the request
 * and one registered after it must both end by SIGKILL, while one already waited for must be
 * refused. The last case fixes the message texts.
 */
#include "engine/build_services/build_cancel.hpp"

#include <signal.h>

#include <gtest/gtest.h>

namespace zarn::engine::build_services {
namespace {

using platform::process::ChildProcess;
using platform::process::ExitStatus;
using platform::process::ProcessCommand;

// The 60 seconds far outlast the waits, so a sleeper that ends with SIGKILL was killed by the code
// under test.
ChildProcess spawn_sleeper() {
    auto child = ChildProcess::spawn(platform::process::make_command("sleep", {"60"}));
    EXPECT_TRUE(child.has_value());
    return std::move(*child);
}

TEST(BuildCancel, OnlyTheFirstRequestCountsAndCheckSeesIt) {
    const SharedBuildCancelHandle handle = new_build_cancel_handle();
    const BuildContext context = handle;
    EXPECT_TRUE(check_build_canceled(context).has_value());
    auto receiver = subscribe_build_cancel(*handle);

    // No child is registered, so even the effective first request returns 0; the flag and the
    // receiver show that it took effect.
    EXPECT_EQ(request_build_cancel(*handle), 0u);
    EXPECT_TRUE(is_build_cancel_requested(*handle));
    // A deadline of now leaves no time to wait, so the change must be pending already. That needs
    // the subscription to come before the request.
    EXPECT_EQ(receiver.wait_changed_until(std::chrono::steady_clock::now()), runtime::WatchWait::changed);
    EXPECT_EQ(request_build_cancel(*handle), 0u);
    EXPECT_EQ(check_build_canceled(context).error().message, "ZARN_BUILD_CANCELED: build cancelled by user");

    // Outside a build nothing is ever cancelled.
    EXPECT_TRUE(check_build_canceled(nullptr).has_value());
    const BuildContext no_handle{};
    EXPECT_TRUE(check_build_canceled(no_handle).has_value());
}

TEST(BuildCancel, RegisteredChildrenGetRisingIdsAndLeaveOnRelease) {
    const SharedBuildCancelHandle handle = new_build_cancel_handle();
    ChildProcess child = spawn_sleeper();
    {
        // Entries are keyed by id, not by process, so one child can be registered twice.
        auto first = register_build_child(handle, child);
        auto second = register_build_child(handle, child);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->id(), 1u);
        EXPECT_EQ(second->id(), 2u);
        EXPECT_EQ(handle->children.size(), 2u);
    }
    // Leaving the block destroys both registrations, which removes their entries. The next id is
    // still 3: released ids are not handed out again.
    EXPECT_TRUE(handle->children.empty());
    auto third = register_build_child(handle, child);
    EXPECT_EQ(third->id(), 3u);
}

TEST(BuildCancel, CancellationKillsRegisteredAndLateChildren) {
    const SharedBuildCancelHandle handle = new_build_cancel_handle();
    ChildProcess early = spawn_sleeper();
    auto registration = register_build_child(handle, early);
    ASSERT_TRUE(registration.has_value());
    EXPECT_EQ(request_build_cancel(*handle), 1u);
    // The pair holds 128 + 9 = 137 and the signal 9.
    EXPECT_EQ(early.wait().value(), (ExitStatus{128 + SIGKILL, SIGKILL}));

    // The handle is cancelled by now, so registration still succeeds but the sleeper is killed by
    // it.
    ChildProcess late = spawn_sleeper();
    auto late_registration = register_build_child(handle, late);
    ASSERT_TRUE(late_registration.has_value());
    EXPECT_EQ(late.wait().value(), (ExitStatus{128 + SIGKILL, SIGKILL}));
}

TEST(BuildCancel, ChildAlreadyWaitedForCannotRegister) {
    auto child = ChildProcess::spawn(platform::process::make_command("true", {}));
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->wait().has_value());
    const auto registration = register_build_child(new_build_cancel_handle(), *child);
    ASSERT_FALSE(registration.has_value());
    EXPECT_EQ(registration.error(),
              (ProcessError{ProcessErrorKind::not_found,
                            "build child exited before its process identity was registered"}));
}

TEST(BuildCancel, TerminationReturnsTheStatusOfAChildThatAlreadyEnded) {
    auto child = ChildProcess::spawn(platform::process::make_command("sh", {"-c", "exit 4"}));
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(child->wait().has_value());
    EXPECT_EQ(terminate_managed_process_tree(*child).value(), (ExitStatus{4, 0}));

    ChildProcess running = spawn_sleeper();
    EXPECT_EQ(terminate_managed_process_tree(running).value(), (ExitStatus{128 + SIGKILL, SIGKILL}));
}

TEST(BuildCancel, DescribesTerminationOutcomes) {
    EXPECT_EQ(describe_termination_outcome({"", 0, 4242, true}),
              "pid=4242 success=true status=0 detail=(none)");
    EXPECT_EQ(describe_termination_outcome({"No such process", std::nullopt, 7, false}),
              "pid=7 success=false status=unavailable detail=No such process");
    EXPECT_EQ(duration_text(std::chrono::seconds(3)), "3s");
    EXPECT_EQ(duration_text(std::chrono::milliseconds(250)), "250ms");
}

}  // namespace
}  // namespace zarn::engine::build_services
