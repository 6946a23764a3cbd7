#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/runtime/watch.hpp"
#include "engine/uploader/upload_progress.hpp"
#include "platform/process/child_process.hpp"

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
using UploadCancel = runtime::WatchReceiver<bool>;

struct UploadChildOutcome {
    enum class Kind { succeeded, failed, canceled };
    Kind kind = Kind::canceled;
    std::string log;  // the run's bounded log; empty when canceled
};

// Runs one upload tool to its end: streams its output lines (both streams, in arrival order) to the log
// sink and a bounded log, turns them into progress steps, and kills its process tree on cancellation.
// The child must have piped standard output and error. Errors: a missing pipe ("Failed to open upload
// stdout"/"stderr") or a failed wait for the exit.
Result<UploadChildOutcome> run_upload_child(platform::process::ChildProcess child,
                                            std::optional<std::vector<UploadFlashSegment>> plan,
                                            UploadCancel cancel, UploadEventSink& log_sink,
                                            UploadEventSink& progress_sink, std::string_view label);

// Kills the child's process tree and the child itself, then reaps it; every failure is ignored.
void wait_child_with_cancel(platform::process::ChildProcess& child);

}  // namespace zarn::engine::uploader
