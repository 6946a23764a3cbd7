#include "engine/uploader/upload_child.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "base/runtime/bounded_channel.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/output_lines.hpp"
#include "platform/process/wakeup.hpp"

namespace zarn::engine::uploader {

namespace {

using namespace std::chrono_literals;
using build_services::OutputLine;
using platform::process::ChildProcess;
using platform::process::Fd;
using platform::process::Wakeup;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_queue_lines = 100;
constexpr std::size_t k_read_size = 8'192;
constexpr std::uint64_t k_log_limit = 1'048'576;
constexpr std::uint64_t k_log_head = 131'072;
// How long the readers may still hold a pipe after the tool's tree was killed.
constexpr auto k_reader_grace = 3s;

struct CancelNotice {};
struct ReaderDone {};
using RunnerMessage = std::variant<OutputLine, CancelNotice, ReaderDone>;

// Reads one stream to its end, line by line; a read error arrives as one last line.
void read_output(const Fd& pipe, const Wakeup& abort, runtime::ChannelSender<RunnerMessage> sender) {
    std::string pending;
    std::array<char, k_read_size> buffer;
    while (true) {
        const auto count = platform::process::read_pipe(pipe, buffer, &abort);
        if (!count) {
            sender.send(OutputLine{"[ZARN] process output read failed: " + count.error().message, true});
            break;
        }
        if (!*count || **count == 0) {
            if (auto line = build_services::flush_output_line(pending); line && *count) {
                sender.send(std::move(*line));
            }
            break;
        }
        for (OutputLine& line :
             build_services::split_output_lines(pending, std::string_view(buffer.data(), **count))) {
            if (!sender.send(std::move(line))) {
                return;
            }
        }
    }
    sender.send(ReaderDone{});
}

// The two reader threads; they end with their streams, or when aborted.
class OutputReaders {
public:
    OutputReaders(Fd out, Fd err, const runtime::ChannelSender<RunnerMessage>& sender)
        : m_out(std::move(out)), m_err(std::move(err)) {
        m_threads[0] = std::thread(read_output, std::cref(m_out), std::cref(m_abort), sender);
        m_threads[1] = std::thread(read_output, std::cref(m_err), std::cref(m_abort), sender);
    }
    OutputReaders(const OutputReaders&) = delete;
    OutputReaders& operator=(const OutputReaders&) = delete;
    ~OutputReaders() { join(); }

    void abort() { m_abort.raise(); }
    void join() {
        for (std::thread& thread : m_threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

private:
    Fd m_out;
    Fd m_err;
    Wakeup m_abort;
    std::array<std::thread, 2> m_threads;
};

std::string seconds_text(Clock::duration elapsed) {
    return fmt::format("{:.3f}s", std::chrono::duration<double>(elapsed).count());
}

long long milliseconds(Clock::duration elapsed) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

// Rust-style rendering of the exit code: "Some(1)", or "None" for a tool ended by a signal.
std::string status_text(const platform::process::ExitStatus& status) {
    return status.signal != 0 ? "None" : fmt::format("Some({})", status.code);
}

}  // namespace

void wait_child_with_cancel(ChildProcess& child) {
    if (!child.known_status()) {
        (void)build_services::kill_build_child_tree(child.pid());
        (void)child.kill();
    }
    (void)child.wait();
}

Result<UploadChildOutcome> run_upload_child(ChildProcess child,
                                            std::optional<std::vector<UploadFlashSegment>> plan,
                                            UploadCancel cancel, UploadEventSink& log_sink,
                                            UploadEventSink& progress_sink, std::string_view label) {
    if (cancel.current()) {
        wait_child_with_cancel(child);
        return UploadChildOutcome{UploadChildOutcome::Kind::canceled, {}};
    }
    const auto start = Clock::now();
    Fd out = child.take_stdout();
    if (!out.valid()) {
        return fail("Failed to open upload stdout");
    }
    Fd err = child.take_stderr();
    if (!err.valid()) {
        return fail("Failed to open upload stderr");
    }
    auto [sender, channel_receiver] = runtime::make_bounded_channel<RunnerMessage>(k_queue_lines);
    std::optional<runtime::ChannelReceiver<RunnerMessage>> receiver(std::move(channel_receiver));
    // A full queue drops the notice, but then lines are waiting and the flag is read after each of them.
    runtime::WatchListener listener =
        cancel.on_change([notices = sender]() mutable { notices.try_send(CancelNotice{}); });
    OutputReaders readers(std::move(out), std::move(err), sender);
    if (cancel.current()) {
        sender.try_send(CancelNotice{});
    }

    build_services::BoundedBuildLog log = build_services::new_bounded_build_log(k_log_limit, k_log_head);
    build_services::append_bounded_log_line(log, fmt::format("[ZARN] Upload transport: {}", label));
    std::optional<UploadProgressTracker> tracker;
    if (plan) {
        tracker = new_upload_progress_tracker(std::move(*plan));
    }
    bool first_line = true;
    for (int readers_left = 2; readers_left > 0;) {
        RunnerMessage message = *receiver->receive();
        if (std::holds_alternative<ReaderDone>(message)) {
            --readers_left;
        } else if (const auto* line = std::get_if<OutputLine>(&message)) {
            if (first_line) {
                first_line = false;
                log_sink.log_line(fmt::format("[Timing] Upload {} first output: {}ms\n", label,
                                              milliseconds(Clock::now() - start)));
            }
            log_sink.log_line(line->text + "\n");
            build_services::append_bounded_log_line(log, line->text);
            if (auto step = upload_progress_step(tracker ? &*tracker : nullptr, line->text)) {
                progress_sink.progress(step->percent, step->message);
            }
        }
        if (cancel.current()) {
            log_sink.log_line("[INFO] Upload cancel requested by user.\n");
            listener.reset();
            wait_child_with_cancel(child);
            const auto grace = Clock::now() + k_reader_grace;
            while (readers_left > 0) {
                auto next = receiver->receive_until(grace);
                if (!next) {
                    break;
                }
                readers_left -= std::holds_alternative<ReaderDone>(*next) ? 1 : 0;
            }
            // A reader still blocked on its pipe or on the queue lets go now.
            readers.abort();
            receiver.reset();
            readers.join();
            return UploadChildOutcome{UploadChildOutcome::Kind::canceled, {}};
        }
    }
    listener.reset();
    const auto status = child.wait();
    if (!status) {
        return std::unexpected(status.error());
    }
    readers.join();
    log_sink.log_line(
        fmt::format("[Timing] Upload {} process: {}\n", label, seconds_text(Clock::now() - start)));
    if (!status->success()) {
        const std::string failed =
            fmt::format("[ERROR] Upload process failed ({}, status {}).\n", label, status_text(*status));
        log_sink.log_line(failed);
        build_services::append_bounded_log(log, failed);
        return UploadChildOutcome{UploadChildOutcome::Kind::failed,
                                  build_services::take_bounded_log(std::move(log))};
    }
    progress_sink.progress(100.0F, "Upload complete");
    const std::string succeeded = fmt::format("[INFO] Upload process exited successfully ({}).\n", label);
    log_sink.log_line(succeeded);
    build_services::append_bounded_log(log, succeeded);
    return UploadChildOutcome{UploadChildOutcome::Kind::succeeded,
                              build_services::take_bounded_log(std::move(log))};
}

}  // namespace zarn::engine::uploader
