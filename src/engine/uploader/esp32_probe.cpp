/*
 * Finds out which chip and how much Flash sit behind a serial port by running esptool and turning
 * its output into an outcome. The port is checked first, then the newest usable esptool is picked
 * and started in the upload's box. Two threads drain its output while the calling thread waits for
 * the exit, the deadline or a cancellation. When esptool refuses the command name, a second run
 * uses the legacy name and gets only the time the first one left. Output of a failed run is
 * shortened to one line for display.
 */
#include "engine/uploader/esp32_probe.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/regex/regex.hpp"
#include "base/text/utf8.hpp"
#include "engine/uploader/error_context.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/process/executable_name.hpp"
#include "platform/process/wakeup.hpp"

namespace zarn::engine::uploader {

namespace {

namespace fs = std::filesystem;
namespace process = platform::process;
using Clock = std::chrono::steady_clock;

constexpr std::size_t k_max_port_bytes = 128;
constexpr std::size_t k_summary_characters = 1200;
constexpr std::size_t k_read_size = 8'192;

// The numbers in a folder name ("4.9.dev3" gives 4, 9, 3), for ordering tool versions.
std::vector<std::uint64_t> version_key(std::string_view name) {
    std::vector<std::uint64_t> key;
    std::size_t at = 0;
    while (at < name.size()) {
        const std::size_t start = at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
            ++at;
        }
        std::uint64_t value = 0;
        if (at > start) {
            const auto [end, error] = std::from_chars(name.data() + start, name.data() + at, value);
            // A run of digits too large for 64 bits is left out of the key instead of failing the
            // search.
            if (error == std::errc()) {
                key.push_back(value);
            }
        } else {
            // Steps over one character that is no digit; without this the loop would stand still
            // at the first dot or letter.
            ++at;
        }
    }
    return key;
}

// Compares whole path components, so "/a/bc" is not inside "/a/b" although the text matches. The
// root counts as inside itself. Nothing is resolved here, so both paths must already be canonical.
bool is_inside(const fs::path& path, const fs::path& root) {
    const auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

// Reads one stream to its end into a bounded capture; stops early when `abort` is raised.
Result<build_services::OutputCapture> capture_stream(const process::Fd& pipe, const process::Wakeup& abort) {
    build_services::OutputCapture capture = build_services::new_output_capture(
        build_services::k_managed_capture_limit, build_services::k_managed_capture_head_share);
    std::array<char, k_read_size> buffer;
    while (true) {
        const auto count = ZARN_TRY(process::read_pipe(pipe, buffer, &abort));
        // An empty result and a count of zero both end the capture, and what was read so far is
        // returned as a success.
        if (!count || *count == 0) {
            return capture;
        }
        // Reading goes on after the capture is full, since a child whose pipe is no longer drained
        // would block on its next write. cap_probe_output refuses such a capture later.
        build_services::push_bounded_output_bytes(capture, std::string_view(buffer.data(), *count));
    }
}

const regex::Regex& mac_pattern() {
    // Wider than normalize_probe_mac: each separator may be a colon or a dash, so a mixed
    // "24:6F-28:AA:BB:CC" is matched too. The pattern is compiled once, on first use.
    static const regex::Regex pattern = *regex::Regex::compile(R"((?i)(?:[0-9a-f]{2}[:-]){5}[0-9a-f]{2})");
    return pattern;
}

// The failure text of a probe error: its message alone, never the system's details.
Esp32ProbeOutcome failed(const Error& error) {
    return Esp32ProbeFailed{error.message};
}

}  // namespace

namespace {

// The probe's answer to one esptool run; nothing for a refused command name that the legacy name may
// still serve.
std::optional<Esp32ProbeOutcome> probe_answer(const Result<ProbeChildOutcome>& outcome, bool last_attempt) {
    if (!outcome) {
        return failed(outcome.error());
    }
    if (std::holds_alternative<Esp32ProbeTimedOut>(*outcome)) {
        return Esp32ProbeTimedOut{};
    }
    if (std::holds_alternative<Esp32ProbeCanceled>(*outcome)) {
        return Esp32ProbeCanceled{};
    }
    const auto& output = std::get<ProbeChildOutput>(*outcome);
    // An exit with 0 counts as a report even when nothing in the text was recognised; its fields
    // are then empty.
    if (output.success) {
        return parse_esp32_probe_report(output.text);
    }
    // On the last attempt this branch is closed, so an answer always comes back.
    // run_esp32_flash_probe relies on that when it dereferences the second answer unchecked.
    if (!last_attempt && probe_command_refused(output.text)) {
        return std::nullopt;
    }
    return Esp32ProbeFailed{summarize_probe_failure(output.text)};
}

}  // namespace

Result<std::vector<std::string>> validate_probe_serial_port(std::string_view port, bool legacy) {
    // The length 3 is given because the set starts with NUL: measured as a C string it would be
    // empty and the search would match nothing.
    if (port.empty() || port.size() > k_max_port_bytes ||
        port.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        return fail("Invalid serial port value for ESP32 Flash probe");
    }
    return std::vector<std::string>{"--port", std::string(port), legacy ? "flash_id" : "flash-id"};
}

Result<fs::path> resolve_esptool_for_probe(const fs::path& toolchain_root) {
    const fs::path tool_root = toolchain_root / "packages" / "esp32" / "tools" / "esptool_py";
    // Candidates are compared in canonical form, so the root must be too. With a link somewhere in
    // the toolchain path, every candidate would otherwise seem to lie outside.
    const fs::path canonical_root =
        ZARN_TRY(canonicalize_with_context(tool_root, "ESP32 esptool_py tool root"));
    const std::string program_name = process::executable_name("esptool");
    struct Candidate {
        std::vector<std::uint64_t> key;
        std::string folder;
        fs::path path;
    };
    std::vector<Candidate> candidates;
    const auto entries = platform::fs::folder_entries(canonical_root);
    if (!entries) {
        return std::unexpected(inspect_dir_error(canonical_root, Error{entries.error().text()}));
    }
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (platform::fs::followed_kind(entry) != platform::fs::disk::Kind::folder) {
            continue;
        }
        const fs::path candidate = entry.path / program_name;
        if (!platform::fs::disk::is_file(candidate)) {
            continue;
        }
        // A candidate that exists but cannot be resolved ends the whole search with an error; it
        // is not skipped like the ones below.
        const fs::path canonical = ZARN_TRY(canonicalize_with_context(candidate, "ESP32 esptool executable"));
        // Checked after links are resolved: a link is accepted only if its target keeps the
        // program's name, in any letter case, and stays below the root.
        if (text::to_ascii_lowercase(canonical.filename().string()) !=
                text::to_ascii_lowercase(program_name) ||
            !is_inside(canonical, canonical_root)) {
            continue;
        }
        const std::string folder = entry.path.filename().string();
        candidates.push_back({version_key(folder), folder, canonical});
    }
    if (candidates.empty()) {
        return std::unexpected(untrusted_tool_error(program_name, tool_root));
    }
    // Keys compare number by number, so "4.10.0" (4, 10, 0) beats "4.9.dev3" (4, 9, 3), which
    // plain text order would reverse. Folder name and path break ties, so the choice does not
    // depend on the listing order.
    const auto newest = std::ranges::max_element(candidates, [](const Candidate& a, const Candidate& b) {
        return std::tie(a.key, a.folder, a.path) < std::tie(b.key, b.folder, b.path);
    });
    return newest->path;
}

Result<std::string> cap_probe_output(build_services::OutputCapture out, build_services::OutputCapture err) {
    if (!build_services::is_capture_complete(out) || !build_services::is_capture_complete(err)) {
        return fail(
            "ESP32 probe output exceeded the {} byte per-stream safety limit; refusing to parse truncated "
            "identity data",
            build_services::k_managed_capture_limit);
    }
    std::string text = text::to_valid_utf8(build_services::capture_into_bytes(std::move(out)));
    // Keeps an unfinished last line of standard output apart from the first line of standard
    // error; "one" and "two" would otherwise become "onetwo".
    if (!text.empty() && !text.ends_with('\n')) {
        text.push_back('\n');
    }
    return text + text::to_valid_utf8(build_services::capture_into_bytes(std::move(err)));
}

Result<ProbeChildOutcome> run_esp32_probe_child(const fs::path& program,
                                                const std::vector<std::string>& arguments,
                                                const build_services::BuildBoxInputs& box,
                                                Clock::duration limit, UploadCancelFlag& cancel) {
    if (cancel.current()) {
        return Esp32ProbeCanceled{};
    }
    auto started = start_upload_tool(program, arguments, box);
    if (!started) {
        return std::unexpected(start_program_error(program, Error{started.error().message}));
    }
    process::ChildProcess& child = started->child;
    const process::Fd out = child.take_stdout();
    if (!out.valid()) {
        return fail("ESP32 probe stdout missing");
    }
    const process::Fd err = child.take_stderr();
    if (!err.valid()) {
        return fail("ESP32 probe stderr missing");
    }
    process::Wakeup stop_reading;
    // Holds a failure until the reader thread stores its own result.
    Result<build_services::OutputCapture> out_capture =
        fail("ESP32 probe stdout reader task failed: not run");
    Result<build_services::OutputCapture> err_capture =
        fail("ESP32 probe stderr reader task failed: not run");
    // Both pipes are drained at the same time, since esptool could block on one full pipe while
    // only the other is read. The threads use the pipes, the captures and stop_reading by
    // reference, so all of these are declared before them and outlive their joins.
    std::jthread out_reader([&] { out_capture = capture_stream(out, stop_reading); });
    std::jthread err_reader([&] { err_capture = capture_stream(err, stop_reading); });

    process::Wakeup notice;
    // A cancellation raises the notice and so wakes the wait below at once instead of at the
    // deadline.
    runtime::WatchListener listener = cancel.on_change([&notice] { notice.raise(); });
    const auto deadline = Clock::now() + limit;
    std::optional<ProbeChildOutcome> ended;
    std::optional<process::ExitStatus> status;
    while (!ended && !status) {
        auto waited = child.wait_until(deadline, &notice);
        if (!waited) {
            // The threads are joined on the way out of this return. Without the signal they could
            // wait on pipes that a running child still holds open.
            stop_reading.raise();
            return std::unexpected(wait_program_error(program, waited.error()));
        }
        // The exit is looked at first, so a run that finished is judged by its status even if the
        // deadline or a cancellation came at the same moment.
        if (*waited) {
            status = **waited;
        } else if (Clock::now() >= deadline) {
            ended = Esp32ProbeTimedOut{};
        } else if (cancel.current()) {
            ended = Esp32ProbeCanceled{};
        } else {
            // A notice without the flag (the cancellation source is gone): the probe stops here.
            ended = Esp32ProbeTimedOut{};
        }
    }
    listener.reset();
    // The child is dealt with before the readers are told to stop. The signal matters when a pipe
    // stays open after that, as the joins below would then not return.
    if (ended) {
        wait_child_with_cancel(child);
        stop_reading.raise();
    }
    // The threads write their captures without a lock, so these may be read only after the joins.
    out_reader.join();
    err_reader.join();
    // A read error is returned ahead of a time-out or cancellation, because `ended` is examined
    // only afterwards.
    if (!out_capture) {
        return std::unexpected(out_capture.error());
    }
    if (!err_capture) {
        return std::unexpected(err_capture.error());
    }
    if (ended) {
        return *ended;
    }
    std::string text = ZARN_TRY(cap_probe_output(std::move(*out_capture), std::move(*err_capture)));
    return ProbeChildOutput{std::move(text), status->success()};
}

bool probe_command_refused(std::string_view text) {
    const std::string lower = text::to_ascii_lowercase(text);
    const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    // The command name alone is not enough: a connection failure that mentions it must not cause a
    // second run.
    return has("flash-id") &&
           (has("invalid choice") || has("unknown command") || has("unrecognized command"));
}

std::string summarize_probe_failure(std::string_view text) {
    std::string summary;
    std::size_t offset = 0;
    while (const auto line = next_non_mac_line(text, offset)) {
        const auto redacted = mac_pattern().replace_all(*line, "[redacted MAC]");
        // Lines are joined with " | ", so "one" and "two" give "one | two".
        summary += (summary.empty() ? "" : " | ") + (redacted ? *redacted : *line);
    }
    // Output made up of MAC lines alone ends here as well, since those lines were skipped.
    if (summary.empty()) {
        return "esptool exited without diagnostic output";
    }
    std::size_t characters = 0;
    // Moves by whole UTF-8 characters, so the cut never splits one. The 1,201st character triggers
    // it: 1,300 letters become the first 1,200 and "...".
    for (std::size_t at = 0; at < summary.size(); at += text::decode_utf8(summary, at).length) {
        if (++characters > k_summary_characters) {
            return summary.substr(0, at) + "...";
        }
    }
    return summary;
}

Esp32ProbeOutcome run_esp32_flash_probe(std::string_view port, const sysroot::Sysroot& sysroot,
                                        UploadCancelFlag cancel) {
    if (cancel.current()) {
        return Esp32ProbeCanceled{};
    }
    // The port is checked before the tool is searched for, so a bad port is reported even where no
    // esptool is installed.
    auto arguments = validate_probe_serial_port(port, false);
    if (!arguments) {
        return failed(arguments.error());
    }
    const auto esptool = resolve_esptool_for_probe(sysroot.root);
    if (!esptool) {
        return failed(esptool.error());
    }
    // The upload's box for this port: the probe needs nothing of a build.
    const build_services::BuildBoxInputs box = upload_box_inputs(sysroot.root, port);
    const auto start = Clock::now();
    if (auto answer = probe_answer(
            run_esp32_probe_child(*esptool, *arguments, box, k_probe_time_budget, cancel), false)) {
        return *std::move(answer);
    }
    // Both runs share one budget: if the first took 2 of the 15 seconds, the second gets 13.
    const auto remaining = k_probe_time_budget - (Clock::now() - start);
    if (remaining <= Clock::duration::zero()) {
        return Esp32ProbeTimedOut{};
    }
    // The same port passed this check above, so the result is used without another look.
    arguments = validate_probe_serial_port(port, true);
    return *probe_answer(run_esp32_probe_child(*esptool, *arguments, box, remaining, cancel), true);
}

}  // namespace zarn::engine::uploader
