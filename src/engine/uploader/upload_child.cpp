#include "engine/uploader/upload_child.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "base/runtime/bounded_channel.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/output_lines.hpp"
#include "engine/sysroot/board_caches.hpp"
#include "platform/process/tool_limits.hpp"
#include "platform/process/process_tree.hpp"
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

// Where the marks of a progress bar line ("Writing | ###") begin; none for any other line.
std::optional<std::size_t> bar_start(std::string_view line) {
    const std::size_t bar = line.find(" | ");
    if (bar == std::string_view::npos || bar == 0 ||
        !std::ranges::all_of(line.substr(0, bar), [](unsigned char c) { return std::isalpha(c) != 0; })) {
        return std::nullopt;
    }
    return bar + 3;
}

// The marks of a progress bar still being drawn: all a tool that ends its bar's line only at 100 % shows
// of a write that moves.
std::size_t bar_marks(std::string_view partial) {
    const auto start = bar_start(partial);
    return start ? static_cast<std::size_t>(std::ranges::count(partial.substr(*start), '#')) : 0;
}

// What the readers note for the runner besides the lines: when the tool last wrote anything, a partial
// line too, and how many marks its progress bars gained.
struct OutputSigns {
    std::atomic<Clock::rep> last_output{Clock::now().time_since_epoch().count()};
    std::atomic<std::uint64_t> bar_moves{0};
};

// Reads one stream to its end, line by line; a read error arrives as one last line.
void read_output(const Fd& pipe, const Wakeup& abort, OutputSigns& signs,
                 runtime::ChannelSender<RunnerMessage> sender) {
    std::string pending;
    std::size_t marks = 0;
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
        signs.last_output = Clock::now().time_since_epoch().count();
        for (OutputLine& line :
             build_services::split_output_lines(pending, std::string_view(buffer.data(), **count))) {
            if (!sender.send(std::move(line))) {
                return;
            }
        }
        const std::size_t now_marks = bar_marks(pending);
        if (now_marks > marks) {
            signs.bar_moves += now_marks - marks;
        }
        marks = now_marks;
    }
    sender.send(ReaderDone{});
}

// The two reader threads; they end with their streams, or when aborted.
class OutputReaders {
public:
    OutputReaders(Fd out, Fd err, const runtime::ChannelSender<RunnerMessage>& sender)
        : m_out(std::move(out)), m_err(std::move(err)) {
        m_threads[0] = std::thread(read_output, std::cref(m_out), std::cref(m_abort), std::ref(m_signs), sender);
        m_threads[1] = std::thread(read_output, std::cref(m_err), std::cref(m_abort), std::ref(m_signs), sender);
    }
    OutputReaders(const OutputReaders&) = delete;
    OutputReaders& operator=(const OutputReaders&) = delete;
    ~OutputReaders() { join(); }

    Clock::time_point last_output() const {
        return Clock::time_point(Clock::duration(m_signs.last_output.load()));
    }
    std::uint64_t bar_moves() const { return m_signs.bar_moves.load(); }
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
    OutputSigns m_signs;
    std::array<std::thread, 2> m_threads;
};

// Ends a tool early: kills its tree, lets the readers drain what is left for a moment, then stops them
// and closes the queue.
void stop_tool(ChildProcess& child, std::optional<runtime::ChannelReceiver<RunnerMessage>>& receiver,
               OutputReaders& readers, int readers_left) {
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
}

// The tool's words for a board it moved to another port: the touch that sends the board away, and the
// port it came back on (or the one used when none came).
constexpr std::string_view k_touch_line = "Performing 1200-bps touch reset on serial port ";
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> k_moved_port_lines{{
    {"Upload port found on ", ""},
    {"No upload port found, using ", " as fallback"},
}};

std::optional<std::string_view> moved_port(std::string_view line) {
    for (const auto& [head, tail] : k_moved_port_lines) {
        if (const std::size_t at = line.find(head); at != std::string_view::npos) {
            std::string_view port = line.substr(at + head.size());
            if (!tail.empty() && port.ends_with(tail)) {
                port.remove_suffix(tail.size());
            }
            return port;
        }
    }
    return std::nullopt;
}

// How many of the tool's attempts to reach the board may go unanswered: the second tells what all ten
// would (avrdude's STK500 tries ten times, some 5.6 s each), and a board slow out of its reset still
// answers the second.
constexpr int k_unanswered_attempts = 2;

// The attempt an STK500 sync line names ("attempt 2 of 10: not in sync: resp=0x00"); none for any other
// line. It closes the attempt whose unanswered read the tool reported just before it.
std::optional<int> unanswered_sync_attempt(std::string_view line) {
    constexpr std::string_view head = "attempt ";
    const std::size_t end = line.find(" of ");
    const std::size_t at = line.rfind(head, end);
    if (end == std::string_view::npos || at == std::string_view::npos || at + head.size() >= end ||
        line.find(": not in sync", end) == std::string_view::npos) {
        return std::nullopt;
    }
    int attempt = 0;
    const std::string_view digits = line.substr(at + head.size(), end - at - head.size());
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), attempt);
    return error == std::errc() && stop == digits.data() + digits.size() ? std::optional(attempt) : std::nullopt;
}

// A read of the tool's that the board left unanswered: avrdude's STK500 and AVR109 programmers ("programmer
// is not responding") and its STK500v2 one ("avrdude error: timeout", "stk500v2_ReceiveMessage(): timeout"),
// one line per attempt.
bool unanswered_read(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line.find("programmer is not responding") != std::string_view::npos || line.ends_with(": timeout");
}

// Some process of the tool's tree is stopped (by a signal, a debugger or job control).
bool tool_tree_stopped(pid_t root) {
    const auto processes = platform::process::list_processes();
    std::set<pid_t> members = platform::process::tree_members(processes, root);
    members.insert(root);
    return std::ranges::any_of(processes, [&](const platform::process::ProcessEntry& entry) {
        return members.contains(entry.pid) && (entry.state == 'T' || entry.state == 't');
    });
}

long long whole_seconds(Clock::duration limit) {
    return std::chrono::duration_cast<std::chrono::seconds>(limit).count();
}

// The tool's signs of life on the watched port, and the verdict when they stop.
class ToolWatch {
public:
    ToolWatch(UploadPortWatch watch, std::string_view label) : m_watch(std::move(watch)), m_label(label) {}

    void line(std::string_view text, Clock::time_point now) {
        if (text.find(k_touch_line) != std::string_view::npos) {
            m_moving = true;
        } else if (const auto port = m_moving ? moved_port(text) : std::nullopt) {
            m_watch.port = std::string(*port);
            m_watch.identity = platform::serial::device_node_identity(m_watch.port).value_or(
                platform::serial::DeviceNodeIdentity{});
            m_moving = false;
        }
        // Until the board answered, the tool's reads it left unanswered count its attempts; a line naming
        // the attempt counts none of its own.
        if (!m_answered) {
            m_unanswered_reads += unanswered_read(text) ? 1 : 0;
            m_unanswered = std::max({m_unanswered, m_unanswered_reads, unanswered_sync_attempt(text).value_or(0)});
        }
        // A percentage that changes moves the write; a finished bar or segment puts it at rest. A bar
        // moves by its marks only: the line that ends one cut short names where it stopped.
        std::string_view trimmed = text.substr(std::min(text.find_first_not_of(' '), text.size()));
        const auto percent = parse_upload_percentage(text);
        if ((percent && *percent >= 100.0F) || trimmed.starts_with("Wrote ")) {
            m_moved.reset();
            m_percent.reset();
        } else if (percent && percent != m_percent && !bar_start(text)) {
            m_moved = now;
            m_percent = percent;
        }
        m_answered = m_answered || percent.has_value();
    }

    void bar(std::uint64_t moves, Clock::time_point now) {
        if (moves > m_bar_moves) {
            m_bar_moves = moves;
            m_moved = now;
            m_answered = true;
        }
    }

    // Why the tool no longer carries the upload, with the log line saying so; none while it does. A write
    // that stands still is the board's unless the tool's tree is stopped: then the tool froze.
    std::optional<std::pair<UploadChildOutcome::Kind, std::string>> verdict(
        Clock::time_point last_output, Clock::time_point now, const std::function<bool()>& tool_stopped) const {
        const std::string port = m_watch.port.string();
        if (!m_moving && upload_port_lost(m_watch)) {
            return std::pair{UploadChildOutcome::Kind::port_lost,
                             fmt::format("[WARN] Upload port {} disconnected during the upload; ending {}.",
                                         port, m_label)};
        }
        if (m_unanswered >= k_unanswered_attempts) {
            return std::pair{UploadChildOutcome::Kind::board_not_answering,
                             fmt::format("[WARN] Upload {}: the board did not answer {} attempts on port {}; "
                                         "ending it.",
                                         m_label, m_unanswered, port)};
        }
        const UploadWatchLimits& limits = m_watch.limits;
        if (limits.stall && m_moved && now - *m_moved > *limits.stall && tool_stopped()) {
            return std::pair{UploadChildOutcome::Kind::tool_silent,
                             fmt::format("[WARN] Upload {} is stopped and its write stood still for {}s on port {}; "
                                         "ending it.",
                                         m_label, whole_seconds(*limits.stall), port)};
        }
        if (limits.stall && m_moved && now - *m_moved > *limits.stall) {
            return std::pair{UploadChildOutcome::Kind::write_stalled,
                             fmt::format("[WARN] Upload {} write stood still for {}s on port {}; ending it.",
                                         m_label, whole_seconds(*limits.stall), port)};
        }
        if (limits.silence && now - last_output > *limits.silence) {
            return std::pair{UploadChildOutcome::Kind::tool_silent,
                             fmt::format("[WARN] Upload {} gave no output for {}s on port {}; ending it.",
                                         m_label, whole_seconds(*limits.silence), port)};
        }
        return std::nullopt;
    }

private:
    UploadPortWatch m_watch;
    std::string m_label;
    bool m_moving = false;  // between a touch and the port the tool names
    std::optional<Clock::time_point> m_moved;  // while a write moves: when it last did
    std::optional<float> m_percent;
    std::uint64_t m_bar_moves = 0;
    bool m_answered = false;  // the write showed progress: the board is there
    int m_unanswered_reads = 0;
    int m_unanswered = 0;  // attempts to reach the board that went unanswered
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

std::optional<UploadPortWatch> watch_upload_port(std::string_view port, UploadWatchLimits limits) {
    auto identity = platform::serial::device_node_identity(std::filesystem::path(port));
    if (!identity) {
        return std::nullopt;
    }
    return UploadPortWatch{std::filesystem::path(port), *identity, limits};
}

bool upload_port_lost(const UploadPortWatch& watch) {
    return platform::serial::device_node_identity(watch.port) != watch.identity;
}

build_services::BuildBoxInputs upload_box_inputs(const std::filesystem::path& toolchain_root,
                                                 std::string_view port,
                                                 std::vector<std::filesystem::path> inputs) {
    const std::vector<std::filesystem::path> view = engine::sysroot::toolchain_root_view(toolchain_root);
    inputs.insert(inputs.begin(), view.begin(), view.end());
    return {std::move(inputs), {}, {std::filesystem::path(port)}};
}

std::expected<build_services::BuildChildStart, platform::process::SpawnError> start_upload_tool(
    const std::filesystem::path& program, std::vector<std::string> arguments,
    const build_services::BuildBoxInputs& box) {
    auto command = platform::process::make_command(program.string(), std::move(arguments));
    command.stdin_mode = platform::process::StreamMode::inherit;
    command.stdout_mode = platform::process::StreamMode::pipe;
    command.stderr_mode = platform::process::StreamMode::pipe;
    command.limits = platform::process::tool_resource_limits();
    return build_services::start_build_child(command, box);
}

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
                                            UploadEventSink& progress_sink, std::string_view label,
                                            std::optional<UploadPortWatch> port_watch) {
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
    // The build's cancellation then ends the tool's tree itself and counts it; a tool that is gone
    // already needs no registration.
    std::optional<build_services::BuildChildRegistration> registration;
    if (cancel.build) {
        if (auto registered = build_services::register_build_child(cancel.build, child)) {
            registration.emplace(std::move(*registered));
        }
    }
    auto [sender, channel_receiver] = runtime::make_bounded_channel<RunnerMessage>(k_queue_lines);
    std::optional<runtime::ChannelReceiver<RunnerMessage>> receiver(std::move(channel_receiver));
    // A full queue drops the notice, but then lines are waiting and the flag is read after each of them.
    runtime::WatchListener listener =
        cancel.flag.on_change([notices = sender]() mutable { notices.try_send(CancelNotice{}); });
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
    std::optional<ToolWatch> watch;
    if (port_watch) {
        watch.emplace(std::move(*port_watch), label);
    }
    auto next_port_check = start + k_upload_port_check_period;
    for (int readers_left = 2; readers_left > 0;) {
        const auto wake = watch ? next_port_check : Clock::time_point::max();
        const std::optional<RunnerMessage> message = receiver->receive_until(wake);
        if (message && std::holds_alternative<ReaderDone>(*message)) {
            --readers_left;
        } else if (const auto* line = message ? std::get_if<OutputLine>(&*message) : nullptr) {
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
            if (watch) {
                watch->line(line->text, Clock::now());
            }
        }
        if (cancel.current()) {
            log_sink.log_line("[INFO] Upload cancel requested by user.\n");
            listener.reset();
            stop_tool(child, receiver, readers, readers_left);
            return UploadChildOutcome{UploadChildOutcome::Kind::canceled, {}};
        }
        if (!watch || Clock::now() < next_port_check) {
            continue;
        }
        const auto now = Clock::now();
        next_port_check = now + k_upload_port_check_period;
        watch->bar(readers.bar_moves(), now);
        if (auto verdict = watch->verdict(readers.last_output(), now,
                                          [&] { return tool_tree_stopped(static_cast<pid_t>(child.pid())); })) {
            const auto& [kind, why] = *verdict;
            log_sink.log_line(why + "\n");
            listener.reset();
            stop_tool(child, receiver, readers, readers_left);
            build_services::append_bounded_log_line(log, why);
            return UploadChildOutcome{kind, build_services::take_bounded_log(std::move(log))};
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
