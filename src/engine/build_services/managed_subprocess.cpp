/*
 * Runs one child process to its end on the calling thread, captures both output streams, and turns
 * the outcome into either the output or one error. A run has fixed stages: refuse a cancelled
 * build, start and register the child, read its pipes, wait for its exit, drain what is left,
 * record telemetry, choose the result. One wakeup carries the build's cancellation into both the
 * reading and the waiting; since it stays raised, the final drain goes by a deadline instead.
 * Telemetry comes before the choice of result, so cancelled and overflowed runs are recorded too.
 */
#include "engine/build_services/managed_subprocess.hpp"

#include <fcntl.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/json/writer.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/quoted.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/build_box.hpp"
#include "platform/process/tool_limits.hpp"
#include "platform/process/wakeup.hpp"

namespace zarn::engine::build_services {

namespace {

using Clock = std::chrono::steady_clock;
using platform::fs::Fd;
using platform::process::ChildProcess;
using platform::process::ExitStatus;
using platform::process::Wakeup;

// Bounds how much of each stream an overflow error quotes, so the message stays small although the
// captures may hold megabytes.
constexpr std::uint64_t k_overflow_tail_bytes = 4'096;
constexpr std::string_view k_engine_log_target = "zarn_core::builder::demo";

ProcessError cancelled_error() {
    return {ProcessErrorKind::interrupted, fmt::format("{}: build cancelled by user", BUILD_CANCELED_MARKER)};
}

// The build's cancellation as a wakeup for the waits of one run; none outside a build.
class CancelWatch {
public:
    // An empty context leaves the receiver unset, which makes wakeup() null and requested() false.
    // The listener is installed before the current value is read: a cancellation that falls
    // between the two steps is then seen by one or the other, while the reverse order could miss
    // it.
    explicit CancelWatch(const BuildContext& context) {
        if (!context) {
            return;
        }
        m_receiver.emplace(subscribe_build_cancel(*context));
        m_listener = m_receiver->on_change([this] { m_changed.raise(); });
        if (m_receiver->current()) {
            m_changed.raise();
        }
    }
    // The listener's callback holds `this`, so a copy or a move would leave it raising the wakeup
    // of another object.
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

    // Raised once the build is cancelled, or the flag went away; stays raised.
    const Wakeup* wakeup() const { return m_receiver ? &m_changed : nullptr; }
    bool requested() const { return m_receiver && m_receiver->current(); }
    void stop() { m_listener.reset(); }

private:
    std::optional<runtime::WatchReceiver<bool>> m_receiver;
    Wakeup m_changed;
    // Declared last so that it is destroyed first, while the wakeup its callback raises still
    // exists.
    runtime::WatchListener m_listener;
};

// Waits for the child's exit while watching the build's cancellation: a cancellation ends the child's tree.
ProcessResult<ExitStatus> wait_watching_cancel(ChildProcess& child, CancelWatch& cancel,
                                               const ManagedRunTimings& timings) {
    const auto to_process_error = [](const Error& error) {
        return ProcessError{ProcessErrorKind::other, error.message};
    };
    // Without a build there is nothing to watch, so a plain blocking wait is enough.
    if (cancel.wakeup() == nullptr) {
        const auto status = child.wait();
        return status ? ProcessResult<ExitStatus>(*status)
                      : std::unexpected(to_process_error(status.error()));
    }
    if (!cancel.requested()) {
        // The deadline is the largest time point, so an empty status here means the wakeup was
        // raised, not that time ran out.
        const auto status = child.wait_until(Clock::time_point::max(), cancel.wakeup());
        if (!status) {
            return std::unexpected(to_process_error(status.error()));
        }
        if (*status) {
            return **status;
        }
        if (!cancel.requested()) {
            // The signal went away without a cancellation: stop watching.
            cancel.stop();
            // The wakeup stays raised, so another wait that took it would return at once; this one
            // goes without it.
            const auto exited = child.wait();
            return exited ? ProcessResult<ExitStatus>(*exited)
                          : std::unexpected(to_process_error(exited.error()));
        }
    }
    // Reached when the cancellation was there on entry or arrived during the wait. The status
    // returned is that of the ended child, and reap_timeout bounds the wait for it.
    return terminate_managed_process_tree(child, timings.reap_timeout);
}

// Reads what the streams still hold once the child has ended, until `deadline`: a pipe some descendant
// still holds open then fails its stream.
void drain_after_exit(ChildStreams& streams, Clock::time_point deadline, Clock::duration grace) {
    // No wakeup is passed: after a cancellation it is still raised and would cut this last read
    // short.
    if (read_child_streams(streams, nullptr, deadline)) {
        return;
    }
    for (ChildStream& stream : streams) {
        // A pipe that is no longer valid belongs to a stream that already finished, so its capture
        // is kept. With stdout finished and stderr held, only stderr gets the error.
        if (!stream.pipe.valid()) {
            continue;
        }
        const std::string message = fmt::format(
            "{}: cancelled managed {} pipe stayed open for {}; a descendant process may still own it",
            BUILD_CANCELED_MARKER, stream.name, duration_text(grace));
        log::write(log::Level::warn, k_engine_log_target, message);
        // The partial capture gives way to the error, so the caller can't take it for full output.
        // Closing the pipe and dropping the live sender lets go of both ends even though another
        // process still holds the stream.
        stream.capture = std::unexpected(ProcessError{ProcessErrorKind::timed_out, message});
        stream.pipe.reset();
        stream.live.reset();
    }
}

// Names both streams whichever one overflowed. The counts are of bytes seen, not bytes kept, so a
// stream one byte over the limit shows as 2097153.
ProcessError overflow_error(const OutputCapture& out, const OutputCapture& err) {
    return {ProcessErrorKind::invalid_data,
            fmt::format(
                "managed subprocess output exceeded the {} byte per-stream safety limit (stdout={} bytes, "
                "stderr={} bytes); refusing to parse truncated hook output; stdout_tail={}; stderr_tail={}",
                k_managed_capture_limit, out.seen_bytes, err.seen_bytes,
                quoted_text_literal(capture_tail_text(out, k_overflow_tail_bytes)),
                quoted_text_literal(capture_tail_text(err, k_overflow_tail_bytes)))};
}

// Cuts off the fraction instead of rounding: 1900 microseconds give 1.
std::int64_t whole_milliseconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

json::Value optional_number(const std::optional<std::int64_t>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

// A build's child runs in the build's box once the build named its inputs, seeing its working folder too.
std::expected<ChildProcess, platform::process::SpawnError> start_managed_child(
    const platform::process::ProcessCommand& command, const BuildContext& context) {
    const std::shared_ptr<const BuildBoxInputs> box = build_box_of(context);
    if (!box) {
        return ChildProcess::spawn(command);
    }
    // The inputs are shared by the build's commands, so the working folder is added to a copy and
    // stays visible to this child alone.
    BuildBoxInputs inputs = *box;
    if (command.working_directory) {
        inputs.read_only.emplace_back(*command.working_directory);
    }
    auto started = start_build_child(command, inputs);
    if (!started) {
        return std::unexpected(std::move(started).error());
    }
    // exchange returns the old value, so among concurrent runs of one build a single one logs the
    // warning. The flag is touched only when a child really started unboxed.
    if (started->unboxed && !context->unboxed_told.exchange(true)) {
        log::write(log::Level::warn, k_engine_log_target,
                   text::trim_white_space(unboxed_build_line(*started->unboxed)));
    }
    return std::move(started->child);
}

}  // namespace

// Errors are returned, with a non-zero exit code counting as a result and not as an error. A run
// that fails before the child is started and registered leaves no telemetry line.
ProcessResult<ManagedOutput> run_managed_subprocess(const platform::process::ProcessCommand& command,
                                                    const BuildContext& context,
                                                    std::optional<LiveOutputSender> live_channel,
                                                    const ManagedRunTimings& timings) {
    // Checked before anything is spawned, so a build that is already cancelled has no side effects
    // from this command.
    if (!check_build_canceled(context)) {
        return std::unexpected(cancelled_error());
    }
    const Clock::time_point started = Clock::now();
    ManagedCommandTelemetry telemetry;
    telemetry.program = text::to_valid_utf8(command.program);

    // Works on a copy because the modes are forced to pipes whatever the caller chose; the
    // captures below depend on that.
    platform::process::ProcessCommand piped = command;
    piped.stdout_mode = platform::process::StreamMode::pipe;
    piped.stderr_mode = platform::process::StreamMode::pipe;
    const platform::process::ResourceLimits tool_limits = platform::process::tool_resource_limits();
    // A limit set by the caller wins, and the tool default fills in only what was left open, each
    // limit on its own.
    if (!piped.limits.address_space_bytes) {
        piped.limits.address_space_bytes = tool_limits.address_space_bytes;
    }
    if (!piped.limits.cpu_seconds) {
        piped.limits.cpu_seconds = tool_limits.cpu_seconds;
    }
    auto spawned = start_managed_child(piped, context);
    telemetry.spawn = Clock::now() - started;
    if (!spawned) {
        return std::unexpected(ProcessError{ProcessErrorKind::other, spawned.error().message});
    }
    ChildProcess& child = *spawned;
    telemetry.pid = child.pid();

    // Held across reading, waiting and draining, so the child stays known to the build for as long
    // as the run works with it.
    std::optional<BuildChildRegistration> registration;
    if (context) {
        auto registered = register_build_child(context, child);
        if (!registered) {
            return std::unexpected(registered.error());
        }
        registration.emplace(std::move(*registered));
    }
    // Both streams are read here, while the build's cancellation is watched; standard output is never
    // forwarded live.
    CancelWatch cancel(context);
    // The order matters: index 0 is read back as standard output and index 1 as standard error.
    ChildStreams streams{child_stream("stdout", child.take_stdout()),
                         child_stream("stderr", child.take_stderr(), std::move(live_channel))};
    const Clock::time_point wait_started = Clock::now();
    // Reading comes before waiting because a child that fills a pipe nobody empties would block
    // and never exit. False means the wakeup stopped the reading before both streams ended.
    const bool ended = read_child_streams(streams, cancel.wakeup(), Clock::time_point::max());
    const ProcessResult<ExitStatus> status = wait_watching_cancel(child, cancel, timings);
    const Clock::time_point drain_started = Clock::now();
    telemetry.wait = drain_started - wait_started;

    // Sampled once, after the child's exit, so the drain deadline and the choice of result go by
    // the same answer. A cancellation that came too late to stop the child still makes the run a
    // cancelled one.
    const bool cancelled = context && is_build_cancel_requested(*context);
    if (!ended) {
        // Only a cancelled run has a limit here, by default 3 seconds from the start of the drain.
        // When the signal merely went away, the streams are read to their end however long that
        // takes.
        drain_after_exit(streams, cancelled ? drain_started + timings.reader_grace : Clock::time_point::max(),
                         timings.reader_grace);
    }
    ProcessResult<OutputCapture> out_capture = std::move(streams[0].capture);
    ProcessResult<OutputCapture> err_capture = std::move(streams[1].capture);

    const Clock::time_point finished = Clock::now();
    telemetry.drain = finished - drain_started;
    telemetry.total = finished - started;
    // A failed wait leaves the code empty, which telemetry shows as null and as no success.
    if (status) {
        telemetry.status_code = status->code;
    }
    if (out_capture) {
        telemetry.stdout_bytes = out_capture->seen_bytes;
        telemetry.stdout_truncated = !is_capture_complete(*out_capture);
    }
    if (err_capture) {
        telemetry.stderr_bytes = err_capture->seen_bytes;
        telemetry.stderr_truncated = !is_capture_complete(*err_capture);
    }
    record_managed_command_telemetry(telemetry);
    registration.reset();

    // A cancelled run never returns output, even if the child finished cleanly. Stream errors go
    // first so that a pipe still held is named instead of hidden behind the general cancellation
    // error; with both held, standard output is the one reported.
    if (cancelled) {
        if (!out_capture) {
            return std::unexpected(out_capture.error());
        }
        if (!err_capture) {
            return std::unexpected(err_capture.error());
        }
        if (!status) {
            return std::unexpected(status.error());
        }
        return std::unexpected(cancelled_error());
    }
    if (!status) {
        return std::unexpected(status.error());
    }
    if (!out_capture) {
        return std::unexpected(out_capture.error());
    }
    if (!err_capture) {
        return std::unexpected(err_capture.error());
    }
    // Tested after the stream and wait errors, since both captures must exist before their sizes
    // can be compared and quoted.
    if (!is_capture_complete(*out_capture) || !is_capture_complete(*err_capture)) {
        return std::unexpected(overflow_error(*out_capture, *err_capture));
    }
    return ManagedOutput{capture_into_bytes(std::move(*out_capture)),
                         capture_into_bytes(std::move(*err_capture)), status->code};
}

std::string quoted_text_literal(std::string_view text) {
    return text::debug_quoted_text(text, text::NulEscape::short_form);
}

std::string managed_command_telemetry_line(const ManagedCommandTelemetry& telemetry) {
    // Members in the byte order of their names.
    json::Object line;
    line.set("pid", optional_number(telemetry.pid));
    line.set("pipeDrainMs", whole_milliseconds(telemetry.drain));
    line.set("program", telemetry.program);
    line.set("schemaVersion", 1);
    line.set("spawnMs", whole_milliseconds(telemetry.spawn));
    line.set("statusCode", optional_number(telemetry.status_code));
    line.set("stderrBytes", telemetry.stderr_bytes);
    line.set("stderrTruncated", telemetry.stderr_truncated);
    line.set("stdoutBytes", telemetry.stdout_bytes);
    line.set("stdoutTruncated", telemetry.stdout_truncated);
    // An empty optional doesn't equal 0, so a run without a status counts as no success.
    line.set("success", telemetry.status_code == 0);
    line.set("totalMs", whole_milliseconds(telemetry.total));
    line.set("waitMs", whole_milliseconds(telemetry.wait));
    return json::write(line) + "\n";
}

void record_managed_command_telemetry(const ManagedCommandTelemetry& telemetry) {
    // Both variables are read on each call, so telemetry can be switched during the life of the
    // process. Only the exact text "1" enables it; "true" does not.
    const char* enabled = std::getenv("ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_ENABLED");
    if (enabled == nullptr || std::string_view(enabled) != "1") {
        return;
    }
    const char* path = std::getenv("ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_PATH");
    if (path == nullptr || *path == '\0') {
        return;
    }
    // Built before the lock is taken, so the lock covers just the file work.
    const std::string line = managed_command_telemetry_line(telemetry);
    // One writer at a time, so lines of concurrent runs never interleave.
    static std::mutex file_mutex;
    std::lock_guard lock(file_mutex);
    // Append mode puts each write at the current end of the file, and close-on-exec keeps the
    // descriptor out of children that other threads start meanwhile.
    const Fd file(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (file.valid()) {
        // The whole line goes out in one write, and the result is dropped so that a telemetry
        // failure can't fail the run.
        [[maybe_unused]] const auto written = ::write(file.get(), line.data(), line.size());
    }
}

}  // namespace zarn::engine::build_services
