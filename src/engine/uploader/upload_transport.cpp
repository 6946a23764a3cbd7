/*
 * Uploads a built sketch to a board, first with a directly started avrdude where a recipe applies,
 * otherwise through the Arduino CLI, which gets one more run at another speed if its log calls for
 * it. ESP32 boards have their flash probed and a progress plan read before the CLI starts. A port
 * name must first pass check_upload_port, which pairs it with the identity of its device; that
 * pair is then watched during the compile and again during each tool run. Cancellation is polled
 * between the steps, and errors end the run unless a later route could still succeed.
 */
#include "engine/uploader/upload_transport.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/build_services/build_box.hpp"
#include "engine/fqbn/target_platform.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "engine/uploader/direct_avr_upload.hpp"
#include "engine/uploader/esp32_probe.hpp"
#include "engine/uploader/speed_retry.hpp"
#include "platform/process/executable_name.hpp"
#include "platform/serial/port_enumeration.hpp"

namespace zarn::engine::uploader {

namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
using build_services::BoundedBuildLog;
using Clock = std::chrono::steady_clock;

// This pair bounds both the run's own transport log and each log that join_upload_logs puts
// together, so joining several long tool logs cannot grow past the limit of one.
constexpr std::uint64_t k_log_limit = 1'048'576;
constexpr std::uint64_t k_log_head = 131'072;
// avrdude writes at least every few seconds (its reads time out after 5 s, its progress bar moves with
// every page); longer silence means it hangs on a port that is no longer the board's.
constexpr auto k_avrdude_silence_limit = std::chrono::seconds(15);
// A page goes out in milliseconds at every upload speed and esptool reports every block; a write that
// has not moved for one of avrdude's 5-second read time-outs and a bit more talks to a board that
// stopped answering.
constexpr auto k_write_stall_limit = std::chrono::seconds(6);

std::string seconds_since(Clock::time_point start) {
    return fmt::format("{:.3f}s", std::chrono::duration<double>(Clock::now() - start).count());
}

// The cast truncates: 1.9 ms is logged as 1.
long long milliseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Whether avrdude's log shows a bootloader that never answered (or answered garbage): the Arduino CLI
// would run the same avrdude into the same wait. The words of its STK500 (Uno, Nano, Pro) and AVR109
// (Leonardo) programmers, and of STK500v2 (Mega).
bool bootloader_never_answered(std::string_view log) {
    // Warnings such as "attempt 3 of 10: not in sync" also appear in runs that connect on a later
    // attempt, so these words mean something only once the tool has failed; unmendable asks in
    // that order.
    constexpr std::array<std::string_view, 3> k_no_answer{": not in sync", "programmer is not responding",
                                                          "timeout communicating with programmer"};
    return std::ranges::any_of(k_no_answer,
                               [&](std::string_view words) { return log.find(words) != std::string_view::npos; });
}

// avrdude read a device signature that is not the part's: the board carries another chip, which no other
// route or speed changes.
bool another_chip_answered(std::string_view log) {
    return text::to_ascii_lowercase(log).find("expected signature for ") != std::string::npos;
}

// The signature avrdude settled on is blank (it retries a blank one before it settles): no chip answers
// like that, its bytes were lost on the way.
bool blank_signature_answered(std::string_view log) {
    const std::string lower = text::to_ascii_lowercase(log);
    // The newline ends each pattern so that only a signature closing its line counts; a line that
    // goes on after the digits does not match. The patterns are lower case because the log is
    // lowered first.
    return std::ranges::any_of(std::array<std::string_view, 2>{"device signature = 0x000000\n",
                                                               "device signature = 0xffffff\n"},
                               [&](std::string_view line) { return lower.find(line) != std::string::npos; });
}

// How the board's upload asks to be restarted into its bootloader: none when it does not (or its platform
// cannot be read here; the CLI then says why).
std::optional<platform::serial::UploadPortWait> bootloader_touch(const sysroot::Sysroot& sysroot,
                                                                 const fqbn::BoardTarget& board) {
    platform_config::PropertyResolutionRequest request;
    request.root = sysroot.root;
    request.fqbn = board.text();
    const auto properties = platform_config::resolve_platform_properties(request, board);
    if (!properties) {
        return std::nullopt;
    }
    // A missing key and any value other than exactly "true" both count as off.
    const auto is_set = [&](const std::string& key) {
        const auto found = properties->find(key);
        return found != properties->end() && found->second == "true";
    };
    if (!is_set("upload.use_1200bps_touch")) {
        return std::nullopt;
    }
    // Three answers come out of this function: nothing means no touch at all, none means touch
    // without waiting for a port, and wait means touch and then wait. A platform that sets only
    // upload.wait_for_upload_port has already left with nothing.
    return is_set("upload.wait_for_upload_port") ? platform::serial::UploadPortWait::wait
                                                 : platform::serial::UploadPortWait::none;
}

// Tells the CLI that the board was touched and followed already, in the Arduino CLI's words.
constexpr std::array<std::string_view, 4> k_board_followed_arguments{
    "--upload-property", "upload.use_1200bps_touch=false", "--upload-property",
    "upload.wait_for_upload_port=false"};

// Builds the same command for the first run and the retry; only the FQBN differs. Because
// --input-dir points at the finished build, the CLI uploads what is there and compiles nothing.
std::vector<std::string> cli_upload_arguments(const sysroot::Sysroot& sysroot, const fs::path& build_folder,
                                              std::string_view fqbn, std::string_view port, bool followed) {
    std::vector<std::string> arguments{"--config-file",
                                       (sysroot.root / "arduino-cli.yaml").string(),
                                       "upload",
                                       "-b",
                                       std::string(fqbn),
                                       "-p",
                                       std::string(port),
                                       "--discovery-timeout",
                                       "5s",
                                       "--input-dir",
                                       build_folder.string(),
                                       "--verbose"};
    // Without these overrides the CLI would touch the port a second time, although the board was
    // already sent into its bootloader.
    if (followed) {
        arguments.insert(arguments.end(), k_board_followed_arguments.begin(),
                         k_board_followed_arguments.end());
    }
    return arguments;
}

// One run of the transport; its state lives as long as the run.
class TransportRun {
public:
    // The sinks, sysroot, build folder and port search are held by reference and must outlive the
    // run. The port name is copied because follow_into_bootloader may replace it. The watch starts
    // from the identity recorded when the port was checked, not from whatever device is there now.
    TransportRun(UploadEventSink& progress_sink, UploadEventSink& log_sink, const sysroot::Sysroot& sysroot,
                 const fs::path& build_folder, const fqbn::BoardTarget& board, const UploadPort& port,
                 UploadCancel cancel, const BootloaderPortSearch& bootloader_ports)
        : m_progress(progress_sink),
          m_log_sink(log_sink),
          m_sysroot(sysroot),
          m_build_folder(build_folder),
          m_board(board),
          m_port(port.name()),
          m_cancel(std::move(cancel)),
          m_bootloader_ports(bootloader_ports),
          m_port_watch{port.name(), port.seen(), {k_avrdude_silence_limit, k_write_stall_limit}} {}

    Result<UploadTransportOutcome> run(PhysicalFlashProbe probe);

private:
    void log(const std::string& line) { m_log_sink.log_line(line + "\n"); }
    // For lines that must also reach the caller in a successful CLI outcome: the probe's findings
    // and the bootloader touch. Lines given to log() go to the sink only.
    void keep(const std::string& line) {
        log(line);
        build_services::append_bounded_log_line(m_transport_log, line);
    }
    bool canceled() const { return m_cancel.current(); }
    // Built anew for each tool start, so a box made after the board changed ports is given the new
    // port.
    build_services::BuildBoxInputs box_inputs() const {
        return upload_box_inputs(m_sysroot.root, m_port, {m_build_folder});
    }
    // The log says once that the upload runs without its box.
    void note_unboxed(const build_services::BuildChildStart& start) {
        if (start.unboxed && !m_unboxed_noted) {
            m_log_sink.log_line(std::string(build_services::unboxed_build_line(*start.unboxed)));
            m_unboxed_noted = true;
        }
    }
    // The port seen at the start is gone or another device now: the board was unplugged.
    bool port_lost() const { return upload_port_lost(m_port_watch); }
    Result<UploadChildOutcome> run_tool(const fs::path& program, std::vector<std::string> arguments,
                                        std::string_view label);
    std::optional<Error> unmendable(const UploadChildOutcome& outcome) const;

    std::optional<Result<UploadTransportOutcome>> try_direct_avrdude();
    Result<void> probe_physical_flash();
    void plan_progress();
    void follow_into_bootloader();
    std::vector<std::string> cli_arguments(std::string_view fqbn) const {
        return cli_upload_arguments(m_sysroot, m_build_folder, fqbn, m_port, m_followed);
    }
    Result<UploadTransportOutcome> upload_with_cli();

    UploadEventSink& m_progress;
    UploadEventSink& m_log_sink;
    const sysroot::Sysroot& m_sysroot;
    const fs::path& m_build_folder;
    fqbn::BoardTarget m_board;
    // Changes together with m_port_watch; the tool and the watch must always mean the same port.
    std::string m_port;
    UploadCancel m_cancel;
    const BootloaderPortSearch& m_bootloader_ports;
    bool m_followed = false;  // the board was touched and its bootloader's port taken here
    // Set on construction, so the logged totals include a failed direct attempt, the flash probe
    // and the wait for the bootloader.
    Clock::time_point m_start = Clock::now();
    BoundedBuildLog m_transport_log = build_services::new_bounded_build_log(k_log_limit, k_log_head);
    // Stays empty for boards that are not ESP32, for a skipped probe and for one that failed or
    // timed out.
    std::optional<Esp32ProbeReport> m_report;
    // Unset and empty differ: unset means the board has no segment plan, while an empty list means
    // an ESP32 whose plan could not be read, where progress follows esptool's own percentages.
    std::optional<std::vector<UploadFlashSegment>> m_plan;
    UploadPortWatch m_port_watch;
    bool m_unboxed_noted = false;
};

// One watched tool run; a board gone before the tool could start is the disconnect too.
Result<UploadChildOutcome> TransportRun::run_tool(const fs::path& program, std::vector<std::string> arguments,
                                                  std::string_view label) {
    if (port_lost()) {
        return fail(std::string(k_upload_board_disconnected_text));
    }
    // A tool that cannot start ends the upload here, since the CLI is the last route. The direct
    // avrdude attempt therefore does not use this function: there the same failure falls back to
    // the CLI.
    auto child = start_upload_tool(program, std::move(arguments), box_inputs());
    if (!child) {
        return fail(child.error().message);
    }
    note_unboxed(*child);
    // The plan is passed without a move because a retry at another speed needs it again.
    return run_upload_child(std::move(child->child), m_plan, m_cancel, m_log_sink, m_progress, label,
                            m_port_watch);
}

// The failure of a tool run that neither the Arduino CLI nor a retry could mend; none for any other end.
std::optional<Error> TransportRun::unmendable(const UploadChildOutcome& outcome) const {
    using Kind = UploadChildOutcome::Kind;
    // Port loss is tested first because a pulled board also makes the tool fail with misleading
    // words of its own. The port is looked at again after a plain failure, as the tool may exit
    // before the watch notices the loss.
    if (outcome.kind == Kind::port_lost || (outcome.kind == Kind::failed && port_lost())) {
        return Error{std::string(k_upload_board_disconnected_text)};
    }
    if (outcome.kind == Kind::write_stalled) {
        return Error{std::string(k_upload_board_stopped_answering_text)};
    }
    if (outcome.kind == Kind::tool_silent) {
        return Error{std::string(k_upload_tool_silent_text)};
    }
    // Tested before the wrong-chip case, so a log that shows both a blank signature and a mismatch
    // is reported as a wiring fault and not as a different chip.
    if (outcome.kind == Kind::failed && blank_signature_answered(outcome.log)) {
        return Error{fmt::format("{}\n{}", k_upload_wiring_fault_text, outcome.log)};
    }
    if (outcome.kind == Kind::failed && another_chip_answered(outcome.log)) {
        return Error{fmt::format("{}\n{}", k_upload_other_chip_text, outcome.log)};
    }
    // Comes after both signature cases: a log with a signature in it gets the more exact reason,
    // even if it also holds sync warnings from earlier attempts.
    if (outcome.kind == Kind::board_not_answering ||
        (outcome.kind == Kind::failed && bootloader_never_answered(outcome.log))) {
        return Error{fmt::format("{}\n{}", k_upload_board_not_answering_text, outcome.log)};
    }
    // Success and cancellation end up here too, so callers must handle those kinds themselves
    // before they treat an empty answer as a reason to try again.
    return std::nullopt;
}

// The direct avrdude attempt: an answer when it ended the run (success or cancellation), nothing to fall
// back to the Arduino CLI.
std::optional<Result<UploadTransportOutcome>> TransportRun::try_direct_avrdude() {
    const auto check_start = Clock::now();
    // Has three results: an error means the recipe was refused, an empty value means the board has
    // no direct route, and a value is a command ready to run. Only the last one touches the port;
    // the other two leave the upload to the CLI.
    auto plan = resolve_direct_avr_upload(m_build_folder, m_board, m_port, m_sysroot);
    if (!plan) {
        log(fmt::format("[WARN] Direct AVR upload recipe was not safe to use ({}); using Arduino CLI.",
                        plan.error().message));
        return std::nullopt;
    }
    if (!*plan) {
        log(fmt::format("[Timing] Direct AVR upload check: {}ms (not applicable)",
                        milliseconds_since(check_start)));
        return std::nullopt;
    }
    if (canceled()) {
        return fail("Upload canceled by user");
    }
    const DirectAvrUpload& direct = **plan;
    log(fmt::format("[INFO] Upload Transport: direct avrdude (Arduino AVR {}, artifact {})", direct.board,
                    direct.hex.string()));
    log(fmt::format("[Timing] Direct AVR upload recipe resolution: {}ms", milliseconds_since(check_start)));
    if (port_lost()) {
        return fail(std::string(k_upload_board_disconnected_text));
    }
    auto child = start_upload_tool(direct.program, direct.arguments, box_inputs());
    if (!child) {
        log(fmt::format("[WARN] Direct AVR uploader could not start ({}); retrying with Arduino CLI.",
                        child.error().message));
        return std::nullopt;
    }
    note_unboxed(*child);
    // No segment plan is passed: plans are read for ESP32 boards only, and later in the run.
    auto outcome = run_upload_child(std::move(child->child), std::nullopt, m_cancel, m_log_sink, m_progress,
                                    "direct-avrdude", m_port_watch);
    // An error from watching the child, unlike one of the outcomes below, does not end the upload;
    // the CLI gets its turn.
    if (!outcome) {
        log(fmt::format("[WARN] Direct AVR uploader could not complete ({}); retrying with Arduino CLI.",
                        outcome.error().message));
    } else if (outcome->kind == UploadChildOutcome::Kind::succeeded) {
        log("[Timing] Upload transport total: " + seconds_since(m_start));
        // The report is empty because the direct route runs before any flash probe.
        return UploadTransportOutcome{std::nullopt, std::move(outcome->log)};
    } else if (outcome->kind == UploadChildOutcome::Kind::canceled) {
        return fail("Upload canceled by user");
    } else if (auto failure = unmendable(*outcome)) {
        return std::unexpected(std::move(*failure));
    } else {
        log("[WARN] Direct AVR uploader returned a non-zero status; retrying with Arduino CLI.");
    }
    // Reached only after avrdude really ran, so a board without a direct route never shows a retry
    // message.
    m_progress.progress_message("Retrying upload with Arduino CLI...");
    return std::nullopt;
}

// The probe mostly informs: a failure, a time-out or a missing size is logged and the upload goes
// on. Just two things stop it, a cancellation and an error from the comparison of the configured
// with the detected flash size.
Result<void> TransportRun::probe_physical_flash() {
    m_progress.progress_message("Checking physical Flash...");
    const auto probe_start = Clock::now();
    Esp32ProbeOutcome outcome = run_esp32_flash_probe(m_port, m_sysroot, m_cancel.flag);
    if (auto* report = std::get_if<Esp32ProbeReport>(&outcome)) {
        for (const std::string& line : report->evidence) {
            keep(line);
        }
        if (!report->flash_bytes) {
            keep(
                "[WARN] ESP32 physical Flash probe completed but did not report an independent Flash "
                "capacity; "
                "upload will continue and hardware Flash remains unreported.");
        } else if (auto configured = read_resolved_flash_size(m_build_folder); !configured) {
            keep(fmt::format(
                "[WARN] ESP32 physical Flash probe succeeded, but resolved flash_args could not be "
                "checked ({}); upload will continue.",
                configured.error().message));
        } else if (!*configured) {
            keep(
                "[WARN] ESP32 physical Flash probe succeeded, but build/flash_args has no resolved "
                "--flash-size; "
                "upload will continue without a configuration-size comparison.");
        } else {
            const ResolvedFlashSize& size = **configured;
            // Three ways out: an error leaves through ZARN_TRY and ends the upload before anything
            // is written, true gives the warning that part of the flash stays unused, and false
            // means the sizes match.
            const bool larger =
                ZARN_TRY(physical_flash_mismatch(size.text, size.bytes, *report->flash_bytes));
            keep(larger
                     ? fmt::format(
                           "[WARN] Physical Flash check: configured/resolved {} ({}), detected {}; only "
                           "part of the physical Flash is addressable.",
                           size.text, format_flash_size(size.bytes), format_flash_size(*report->flash_bytes))
                     : fmt::format(
                           "[INFO] Physical Flash check: configured/resolved {} ({}) matches detected {}.",
                           size.text, format_flash_size(size.bytes),
                           format_flash_size(*report->flash_bytes)));
        }
        keep("[Timing] ESP32 physical Flash probe: " + seconds_since(probe_start));
        // Moved only now because the lines above still read the report. A size comparison that
        // ends in an error returns earlier and leaves m_report empty.
        m_report = std::move(*report);
    } else if (const auto* failed = std::get_if<Esp32ProbeFailed>(&outcome)) {
        keep(fmt::format(
            "[WARN] ESP32 physical Flash probe failed: {}. Upload will continue; physical Flash/PSRAM "
            "remains unreported.",
            failed->text));
    } else if (std::holds_alternative<Esp32ProbeTimedOut>(outcome)) {
        keep(fmt::format(
            "[WARN] ESP32 physical Flash probe timed out after {}s. Upload will continue; physical "
            "Flash/PSRAM remains unreported.",
            k_probe_time_budget.count()));
    } else {
        // The remaining alternative of the outcome is a canceled probe.
        return fail("Upload canceled by user during Flash probe");
    }
    // The cancel may also arrive just after the probe ended in some other way, so it is asked for
    // again whatever the outcome was.
    if (canceled()) {
        return fail("Upload canceled by user during Flash probe");
    }
    return {};
}

void TransportRun::plan_progress() {
    auto segments = read_flash_args(m_sysroot.root, m_build_folder, m_board);
    if (!segments) {
        log(fmt::format(
            "[WARN] ESP32 upload progress plan unavailable ({}); using monotonic esptool fallback.",
            segments.error().message));
        // Makes the plan present but empty, which is not the same as leaving it unset: a tracker
        // without segments still moves on esptool's percentages, and never backwards.
        m_plan.emplace();
        return;
    }
    const auto known = std::ranges::count_if(*segments, &UploadFlashSegment::size_known);
    // Segments of unknown size still count in this sum, with at least 1 each, so the byte total is
    // exact only when all sizes are resolved.
    log(fmt::format("[INFO] ESP32 upload progress plan: {} segment(s), {} byte(s), {}/{} sizes resolved.",
                    segments->size(), upload_plan_weight(*segments), known, segments->size()));
    for (const UploadFlashSegment& segment : *segments) {
        log(fmt::format("[INFO] ESP32 upload segment: {} @ 0x{:x}, {}, {}", segment.name, segment.address,
                        segment.size_known ? fmt::format("{} bytes", segment.size)
                                           : std::string("size unavailable; fallback weight"),
                        segment.file_name));
    }
    m_plan = std::move(*segments);
}

// The touch and the wait run here, outside the box: a box holds only the device nodes that exist when
// it starts, so a CLI inside would never see the bootloader's port appear. The port the board answers on
// now passes the upload's port rule again and is watched from here on; a board that did not come back
// keeps the old port, whose watch then says it went.
void TransportRun::follow_into_bootloader() {
    const auto wait = bootloader_touch(m_sysroot, m_board);
    if (!wait) {
        return;
    }
    // Asks for the ports anew on each call, so that a port which appears during the wait is seen.
    const auto addresses = [this] {
        std::vector<std::string> listed;
        for (const platform::serial::SerialPort& port : m_bootloader_ports.ports()) {
            listed.push_back(port.address);
        }
        return listed;
    };
    const std::string moved = platform::serial::reset_into_bootloader(
        m_port, *wait,
        {.addresses = addresses, .wait = m_bootloader_ports.wait, .stopped = [this] { return canceled(); }},
        [this](platform::serial::ResetLineKind, std::string_view line) { keep(std::string(line)); });
    // Set even if the port check below refuses the result: the touch has been made, and the CLI
    // must not repeat it.
    m_followed = true;
    // Name, watched port and identity are replaced together. With a new name but the old identity,
    // port_lost would compare the bootloader's device with the one seen before the touch and
    // report a disconnect.
    if (auto checked = check_upload_port(moved, m_bootloader_ports.ports())) {
        m_port = checked->name();
        m_port_watch.port = checked->name();
        m_port_watch.identity = checked->seen();
    }
}

Result<UploadTransportOutcome> TransportRun::upload_with_cli() {
    // Only the managed CLI of the toolchain root runs, never one found on the search path.
    const fs::path program = sysroot_bin_dir(m_sysroot) / process::executable_name("arduino-cli");
    if (canceled()) {
        return fail("Upload canceled by user");
    }
    log("[INFO] Upload Transport: Arduino CLI compatibility path");
    follow_into_bootloader();
    // The wait for the bootloader ends early on a cancel without saying so, hence the second check
    // before the CLI starts.
    if (canceled()) {
        return fail("Upload canceled by user");
    }
    // A disconnect or a CLI that cannot start returns from here with its own error, without a
    // retry.
    auto first = ZARN_TRY(run_tool(program, cli_arguments(m_board.text()), "arduino-cli"));
    if (first.kind == UploadChildOutcome::Kind::canceled) {
        return fail("Upload canceled by user");
    }
    if (auto failure = unmendable(first)) {
        return std::unexpected(std::move(*failure));
    }
    // Rendered after the probe and the touch have written their lines; nothing is kept after this
    // point, so both successful endings can use the same text.
    const std::string transport_log = build_services::render_bounded_log(m_transport_log);
    if (first.kind == UploadChildOutcome::Kind::succeeded) {
        log("[Timing] Upload transport total: " + seconds_since(m_start));
        return UploadTransportOutcome{m_report, join_upload_logs(std::array{transport_log, first.log})};
    }
    // Only a log in which parse_baud_retry_speed finds a speed to retry at gets a second run; any
    // other failure is final and carries the tool's whole log.
    const auto retry = parse_baud_retry_speed(m_board, first.log);
    if (!retry) {
        return fail("Upload failed: " + first.log);
    }
    const auto& [retry_fqbn, retry_speed] = *retry;
    if (canceled()) {
        return fail("Upload canceled by user");
    }
    log(
        fmt::format("[WARN] ESP32 upload transport hit a write timeout; retrying once at {} baud without "
                    "recompiling.",
                    retry_speed));
    m_progress.progress_message(fmt::format("Retrying ESP32 upload at {} baud...", retry_speed));
    // The retry FQBN replaces the board's for this command only, while m_board stays as it was.
    // Port, plan and touch overrides are those of the first run, and there is no third run.
    auto second = ZARN_TRY(run_tool(program, cli_arguments(retry_fqbn), "arduino-cli-retry"));
    if (second.kind == UploadChildOutcome::Kind::canceled) {
        return fail("Upload canceled by user");
    }
    if (auto failure = unmendable(second)) {
        return std::unexpected(std::move(*failure));
    }
    if (second.kind == UploadChildOutcome::Kind::failed) {
        return fail(join_upload_logs(
            std::array{fmt::format("Upload failed at the selected speed and retry speed {}:\n", retry_speed),
                       first.log, std::string("\n"), second.log}));
    }
    log(fmt::format("[INFO] ESP32 upload retry succeeded at {} baud.", retry_speed));
    log("[Timing] Upload transport total (including retry): " + seconds_since(m_start));
    // The log of a successful retry still holds the failed first attempt, with a line between the
    // two that tells where the second begins.
    return UploadTransportOutcome{
        m_report, join_upload_logs(std::array{
                      transport_log, first.log,
                      fmt::format("\n[ZARN] Retried ESP32 upload at {} baud.\n", retry_speed), second.log})};
}

// The order matters: the direct route comes first because it needs neither probe nor plan, and the
// plan must be in m_plan before the CLI starts, as run_tool hands it to the child.
Result<UploadTransportOutcome> TransportRun::run(PhysicalFlashProbe probe) {
    m_progress.progress_message("Starting Upload...");
    if (canceled()) {
        return fail("Upload canceled by user before transport");
    }
    // Pulled while the sketch compiled: no route could reach the board.
    if (port_lost()) {
        return fail(std::string(k_upload_board_disconnected_text));
    }
    // Any answer ends the run, be it success, cancel or a failure no other route could mend; only
    // an empty one goes on to the CLI.
    if (auto direct = try_direct_avrdude()) {
        return std::move(*direct);
    }
    if (probe == PhysicalFlashProbe::allow && fqbn::is_esp32_ignoring_case(m_board)) {
        ZARN_TRY(probe_physical_flash());
    }
    if (fqbn::is_esp32_ignoring_case(m_board)) {
        plan_progress();
    }
    return upload_with_cli();
}

}  // namespace

// Parts may have been shortened before and then contain the truncation marker. Each marker is cut
// out and remembered as a flag, so markers do not pile up in the joined text. For a part "A",
// marker, "B", it appends "A", sets middle_omitted and appends "B".
std::string join_upload_logs(std::span<const std::string> parts) {
    BoundedBuildLog joined = build_services::new_bounded_build_log(k_log_limit, k_log_head);
    const std::string_view marker = build_services::LOG_TRUNCATION_MARKER;
    for (const std::string& part : parts) {
        std::string_view rest = part;
        bool first_piece = true;
        while (true) {
            const std::size_t at = rest.find(marker);
            // Every piece after the first follows a gap, so the flag is set before its text is
            // added.
            if (!first_piece) {
                joined.middle_omitted = true;
            }
            // Without a marker, at is npos and substr takes the whole rest.
            build_services::append_bounded_log(joined, rest.substr(0, at));
            first_piece = false;
            if (at == std::string_view::npos) {
                break;
            }
            // A part that ends in the marker leaves an empty rest; the loop then runs once more,
            // which is what records that gap.
            rest.remove_prefix(at + marker.size());
        }
    }
    return build_services::take_bounded_log(std::move(joined));
}

Result<UploadPort> check_upload_port(std::string_view port, std::span<const platform::serial::SerialPort> ports) {
    // Also true for an empty string, so no port and a port of blanks get the same answer.
    if (port.find_first_not_of(" \t") == std::string_view::npos) {
        return fail(std::string(k_upload_no_port_text));
    }
    // Said apart from the other refusals: avrdude, esptool and the Arduino CLI would read it as an option.
    if (port.starts_with('-')) {
        return fail("Upload port must not begin with \"-\": {}", port);
    }
    // From here on the name returned by the check is used, not the caller's text.
    std::string name =
        ZARN_TRY(platform::serial::check_named_serial_port(port, ports));
    // Checked a moment ago; a port gone in between counts as a pull.
    const auto seen =
        platform::serial::device_node_identity(name).value_or(platform::serial::DeviceNodeIdentity{});
    return UploadPort{std::move(name), seen};
}

// Watches the port on its own thread while the sketch compiles and cancels the build when the
// board goes. The watch and the build handle are moved into the thread's function, so neither
// depends on the caller's copies.
CompilePortWatch::CompilePortWatch(const UploadPort& port, build_services::SharedBuildCancelHandle build)
    : m_thread([this, watch = UploadPortWatch{port.name(), port.seen()}, build = std::move(build)](
                   const std::stop_token& stop) {
          // The mutex protects no data; it is there because waiting on a condition variable needs
          // a lock.
          std::mutex mutex;
          std::condition_variable_any woken;
          std::unique_lock lock(mutex);
          // The predicate is always false, so the wait ends either after one check period or at
          // once on a stop request. The second condition tells the two apart and keeps a stopped
          // thread from checking the port again.
          while (!woken.wait_for(lock, stop, k_upload_port_check_period, [] { return false; }) &&
                 !stop.stop_requested()) {
              if (upload_port_lost(watch)) {
                  m_lost = true;
                  build_services::request_build_cancel(*build);
                  return;
              }
          }
      }) {}

bool CompilePortWatch::finish() {
    // After the first call the thread is no longer joinable, so further calls just return the same
    // answer. Joining before the read makes the thread's last write visible. A board pulled after
    // the last periodic check is not reported here, but TransportRun::run checks the port again
    // before it starts any tool.
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
    return m_lost;
}

Result<UploadTransportOutcome> run_upload_transport(UploadEventSink& progress_sink, UploadEventSink& log_sink,
                                                    const sysroot::Sysroot& sysroot,
                                                    const fs::path& build_folder,
                                                    const fqbn::BoardTarget& board, const UploadPort& port,
                                                    UploadCancel cancel, PhysicalFlashProbe probe,
                                                    const BootloaderPortSearch& bootloader_ports) {
    // The temporary lives until the end of this statement, so the references it holds to the
    // arguments stay valid for the whole run.
    return TransportRun(progress_sink, log_sink, sysroot, build_folder, board, port, std::move(cancel),
                        bootloader_ports)
        .run(probe);
}

}  // namespace zarn::engine::uploader
