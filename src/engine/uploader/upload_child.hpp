#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/runtime/watch.hpp"
#include "engine/build_services/build_box.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/uploader/upload_progress.hpp"
#include "platform/process/child_process.hpp"
#include "platform/serial/port_presence.hpp"

namespace zarn::engine::uploader {

// Where an upload reports to: the application's build-event sinks (the UI's "build-log" and
// "build-progress" events) implement it. Called from the upload's thread only.
class UploadEventSink {
public:
    virtual ~UploadEventSink() = default;
    // One log line, ending in "\n".
    virtual void log_line(std::string_view line) = 0;
    // A progress step with its percentage.
    virtual void progress(float percent, std::string_view message) = 0;
    // A stage message without a percentage.
    virtual void progress_message(std::string_view message) = 0;
};

// The build's cancellation flag as an upload watches it.
using UploadCancelFlag = runtime::WatchReceiver<bool>;

// The cancellation an upload watches: the flag, and the build whose cancellation kills (and counts) the
// upload's tools; no build for an upload that runs outside one.
struct UploadCancel {
    // Not explicit: a bare flag is an upload outside a build.
    UploadCancel(UploadCancelFlag cancel_flag, build_services::SharedBuildCancelHandle cancel_build = nullptr)
        : flag(std::move(cancel_flag)), build(std::move(cancel_build)) {}

    bool current() const { return flag.current(); }

    UploadCancelFlag flag;
    build_services::SharedBuildCancelHandle build;
};

// How long an upload tool may go on without a sign of life; none: as long as it likes.
struct UploadWatchLimits {
    // No output at all.
    std::optional<std::chrono::steady_clock::duration> silence{};
    // A write that moved (a progress bar's marks, a percentage) and then stands still.
    std::optional<std::chrono::steady_clock::duration> stall{};
};

// The board's port as an upload watches it: the device node seen when the upload started, and the
// limits of the tool on it.
struct UploadPortWatch {
    std::filesystem::path port;
    platform::serial::DeviceNodeIdentity identity;
    UploadWatchLimits limits{};
};

// How often a watched port is looked at: an unplugged board ends the upload well within a second.
inline constexpr auto k_upload_port_check_period = std::chrono::milliseconds(250);

// The watch of `port` from now on; none for a name that is no device node (a missing port).
std::optional<UploadPortWatch> watch_upload_port(std::string_view port, UploadWatchLimits limits = {});

// Whether the watched port is gone or now names another device (unplugged, maybe plugged back).
bool upload_port_lost(const UploadPortWatch& watch);

// The box every program an upload starts runs in: it sees the toolchain root's view and `inputs` (the build
// folder) read-only, and the one port.
build_services::BuildBoxInputs upload_box_inputs(const std::filesystem::path& toolchain_root,
                                                 std::string_view port,
                                                 std::vector<std::filesystem::path> inputs = {});

// Starts an upload tool in `box` with the app's standard input, piped output and the tools' limits.
std::expected<build_services::BuildChildStart, platform::process::SpawnError> start_upload_tool(
    const std::filesystem::path& program, std::vector<std::string> arguments,
    const build_services::BuildBoxInputs& box);

struct UploadChildOutcome {
    // port_lost: the port went away; write_stalled: a write stood still with the port present;
    // tool_silent: the tool wrote nothing for its silence limit with the port present;
    // board_not_answering: the board left the tool's first attempts to reach it unanswered. The tool's
    // tree was ended in all four.
    enum class Kind { succeeded, failed, canceled, port_lost, write_stalled, tool_silent, board_not_answering };
    Kind kind = Kind::canceled;
    std::string log;  // the run's bounded log; empty when canceled
};

// Runs one upload tool to its end: streams its output lines (both streams, in arrival order) to the log
// sink and a bounded log, turns them into progress steps, and kills its process tree on cancellation, when
// the watched port is lost, when the tool outlives a limit of the watch, or once the board left two of the
// tool's attempts to reach it unanswered (the tool's own count would only repeat the wait). A tool that says it moved the
// board to another port (a 1200-baud touch) takes the watch along: the old port may go during the touch,
// the port it names is watched from then on. The child must have piped standard output and error. Errors: a missing
// pipe ("Failed to open upload stdout"/"stderr") or a failed wait for the exit.
Result<UploadChildOutcome> run_upload_child(platform::process::ChildProcess child,
                                            std::optional<std::vector<UploadFlashSegment>> plan,
                                            UploadCancel cancel, UploadEventSink& log_sink,
                                            UploadEventSink& progress_sink, std::string_view label,
                                            std::optional<UploadPortWatch> port_watch = std::nullopt);

// Kills the child's process tree and the child itself, then reaps it; every failure is ignored.
void wait_child_with_cancel(platform::process::ChildProcess& child);

}  // namespace zarn::engine::uploader
