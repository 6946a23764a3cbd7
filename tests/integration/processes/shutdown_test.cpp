/*
 * Runs the shutdown coordinator on a fresh set of application states and compares the exact log
 * lines it writes. The cases are an idle application, one where every participant outlives a
 * budget of 30 ms, and one with real process trees that end in time. A registration counts as
 * active until its owner gives it up, so the tests steer the outcome by keeping registrations or
 * by ending them on other threads. The log capture is shared, so each test empties it before it
 * starts.
 */
#include "engine/processes/shutdown.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/build_services/managed_subprocess.hpp"
#include "tests/support/process_probe.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::processes {
namespace {

using namespace std::chrono_literals;

// The application log lines since the last call, as "[LEVEL] message".
std::vector<std::string> take_log_lines() {
    std::vector<std::string> lines;
    std::ranges::transform(testing::LogCapture::installed().take(), std::back_inserter(lines),
                           testing::level_and_message);
    return lines;
}

// Every managed state the coordinator reaches, fresh.
struct Application {
    ApplicationShutdownState shutdown;
    MonitorState monitor;
    std::shared_ptr<InstallState> install = std::make_shared<InstallState>();
    ForegroundBuildState foreground;
    std::shared_ptr<UploadState> upload = std::make_shared<UploadState>();
    runtime::ThreadPool blocking_pool{"test-blocking", 16};
    // Declared last because it is built from the members above. The `{}` leaves warmup_drain
    // unset; a test that wants warmup builds in the report assigns it later.
    ShutdownParticipants participants{shutdown, monitor, install, foreground, upload, {}, blocking_pool};
};

constexpr std::string_view k_start =
    "[INFO] [SHUTDOWN] Cancelling active Zarn-owned tasks and waiting for child reaping...";
constexpr std::string_view k_done = "[INFO] [SHUTDOWN] Zarn-owned task shutdown coordinator completed.";

TEST(Shutdown, IdleApplicationLogsThreeLinesAndRunsOnce) {
    take_log_lines();
    Application app;
    shutdown_owned_tasks(app.participants);
    EXPECT_EQ(take_log_lines(), (std::vector<std::string>{
                              std::string(k_start),
                              "[INFO] [SHUTDOWN] Install process registry drained (initially active: 0).",
                              std::string(k_done)}));
    // The first call marked `app.shutdown`, so this one returns without a line. New foreground
    // builds are refused from then on as well.
    shutdown_owned_tasks(app.participants);
    EXPECT_TRUE(take_log_lines().empty());
    EXPECT_EQ(
        register_foreground_build(app.foreground, "0f8fad5b-d9cb-469f-a165-70867728950e").error().message,
        "Application shutdown is already in progress");
}

// A monitor whose close fails, to show that the coordinator logs the error and still drops the
// session.
class FailingMonitor : public RunningSerialMonitor {
public:
    Result<void> close() override { return fail("reader thread panicked"); }
    bool is_running() const override { return false; }
    Result<void> write(std::span<const std::uint8_t>) override { return {}; }
};

TEST(Shutdown, ReportsEverythingThatOutlivedItsBudget) {
    take_log_lines();
    Application app;
    SerialOperationLock serial;
    // The session takes over the hold on `serial`, so the lock can be taken again only after the
    // session is destroyed, which the end of the test checks.
    app.monitor.lock()->emplace(SerialMonitorSession{
        "/dev/ttyUSB0", std::make_unique<FailingMonitor>(),
        std::make_shared<SerialOperationHold>(*try_acquire_serial_operation_lock(serial))});
    auto install =
        spawn_registered_install_process(app.install, platform::process::make_command("sleep", {"60"}),
                                         "arduino-cli core install", InstallProcessKind::core_install);
    ASSERT_TRUE(install.has_value());
    auto build = register_foreground_build(app.foreground, "0f8fad5b-d9cb-469f-a165-70867728950e");
    auto upload = begin_upload_session(app.upload);
    ASSERT_TRUE(build && upload);
    // Reports a timeout with 2 builds left without waiting, so the budget plays no part in this
    // step.
    app.participants.warmup_drain = [](std::chrono::milliseconds) { return WarmupDrainReport{true, 2}; };

    // None of them ends its registration, so every drain runs into its deadline.
    shutdown_owned_tasks(app.participants, 30ms);
    // The order of the lines is the order of the steps: monitor, installs, foreground builds,
    // warmups, uploads. An error in one does not keep the next from running.
    EXPECT_EQ(take_log_lines(), (std::vector<std::string>{
                              std::string(k_start),
                              "[ERROR] [SHUTDOWN] 串口关闭失败，端口释放状态无法确认：reader thread panicked",
                              "[ERROR] [SHUTDOWN] Timed out with 1 install process(es) still registered.",
                              "[ERROR] [SHUTDOWN] Timed out with 1 foreground build(s) still active.",
                              "[ERROR] [SHUTDOWN] Timed out with 2 warmup build(s) still active.",
                              "[ERROR] [SHUTDOWN] Timed out waiting for active upload session(s).",
                              std::string(k_done),
                          }));
    EXPECT_FALSE(app.monitor.lock()->has_value());
    EXPECT_TRUE(try_acquire_serial_operation_lock(serial).has_value());
    // The upload was asked to cancel although its session never ended.
    EXPECT_TRUE(upload->cancel.current());
    // The sleep was killed too; what timed out is its registration, which this test still holds.
    EXPECT_TRUE(install->child.wait()->signal != 0);
}

TEST(Shutdown, DrainsRegisteredProcessTreesWithinItsBudget) {
    take_log_lines();
    Application app;
    testing::TempDir folder;
    testing::ProcessSweeper sweeper;
    const auto install_pids = folder / "install-pids";
    const auto build_pids = folder / "build-pids";

    auto install = spawn_registered_install_process(
        app.install, platform::process::make_command("sh", {"-c", testing::tree_script(install_pids)}),
        "arduino-cli core install", InstallProcessKind::core_install);
    ASSERT_TRUE(install.has_value());
    // Stands in for the code that owns an install: it reaps the killed child and then ends the
    // registration, which is what the drain waits for.
    std::thread install_owner([process = std::move(*install)]() mutable {
        [[maybe_unused]] const auto status = process.child.wait();
        { auto done = std::move(process.registration); }
    });

    auto registration = register_foreground_build(app.foreground, "0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(registration.has_value());
    std::optional<engine::build_services::ProcessErrorKind> build_error;
    std::thread build_worker([&build_error, &build_pids, registration = std::move(*registration)]() mutable {
        // Taking the cancel handle from the registration ties the run to it, so the shutdown's
        // cancel of the build reaches the process tree.
        const engine::build_services::BuildContext context = registration.cancel();
        const auto outcome = engine::build_services::run_managed_subprocess(
            platform::process::make_command("sh", {"-c", testing::tree_script(build_pids)}), context);
        if (!outcome) {
            build_error = outcome.error().kind;
        }
        { auto done = std::move(registration); }
    });
    // Both trees must be complete before the shutdown starts, 5 pids from each, or a process that
    // had not yet reported would be missing from the final check of 10.
    std::vector<pid_t> pids = testing::wait_for_pids(install_pids, 5);
    const std::vector<pid_t> more = testing::wait_for_pids(build_pids, 5);
    pids.insert(pids.end(), more.begin(), more.end());
    sweeper.add(pids);

    shutdown_owned_tasks(app.participants, 10s);
    install_owner.join();
    // build_error is written by the worker thread and may be read only after this join.
    build_worker.join();
    // A foreground build that drains in time leaves no line of its own; the install registry
    // reports the 1 process it began with.
    EXPECT_EQ(take_log_lines(), (std::vector<std::string>{
                              std::string(k_start),
                              "[INFO] [SHUTDOWN] Install process registry drained (initially active: 1).",
                              std::string(k_done),
                          }));
    EXPECT_EQ(build_error, engine::build_services::ProcessErrorKind::interrupted);
    ASSERT_EQ(pids.size(), 10u);
    for (const pid_t pid : pids) {
        EXPECT_TRUE(testing::wait_until_gone(pid)) << "process " << pid << " survived";
    }
}

}  // namespace
}  // namespace zarn::engine::processes
