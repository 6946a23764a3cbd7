#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/child_streams.hpp"
#include "engine/build_services/output_capture.hpp"
#include "engine/build_services/process_error.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::engine::build_services {

// Both streams complete, and the child's exit code (a non-zero code is the caller's to judge).
struct ManagedOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    int status = 0;
};

struct ManagedRunTimings {
    // How long a reader may still wait for its pipe after a cancellation before it gives up on it.
    std::chrono::steady_clock::duration reader_grace = std::chrono::seconds(3);
    // How long a cancelled child may take to exit after its kills.
    std::chrono::steady_clock::duration reap_timeout = std::chrono::seconds(5);
};

// Runs `command` with piped standard output and error, both read into bounded captures by the calling
// thread, which watches the build's cancellation meanwhile: a run starts no thread. Inside a build
// (a non-empty `context`) the child is registered with the build and its tree is killed when the build
// is cancelled; the run then fails with an error starting with "ZARN_BUILD_CANCELED". Output beyond
// 2 MiB on a stream fails the run rather than returning a cut copy. Blocks the calling thread.
ProcessResult<ManagedOutput> run_managed_subprocess(
    const platform::process::ProcessCommand& command, const BuildContext& context,
    std::optional<LiveOutputSender> live_channel = std::nullopt, const ManagedRunTimings& timings = {});

// A text as a quoted literal: quotes and backslashes escaped, \n \r \t \0, other control and unprintable
// characters as \u{hex}.
std::string quoted_text_literal(std::string_view text);

// The counts and durations of one managed command for the telemetry file.
struct ManagedCommandTelemetry {
    std::string program;
    std::optional<std::uint32_t> pid;
    std::chrono::steady_clock::duration spawn{};
    std::chrono::steady_clock::duration wait{};
    std::chrono::steady_clock::duration drain{};
    std::chrono::steady_clock::duration total{};
    std::optional<int> status_code;
    std::uint64_t stdout_bytes = 0;
    bool stdout_truncated = false;
    std::uint64_t stderr_bytes = 0;
    bool stderr_truncated = false;
};

// The telemetry line: one compact JSON object with members in name order, and a line feed.
std::string managed_command_telemetry_line(const ManagedCommandTelemetry& telemetry);

// Appends the line to the file named by ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_PATH when
// ZARN_KOMB_MANAGED_COMMAND_TELEMETRY_ENABLED is "1"; failures are ignored.
void record_managed_command_telemetry(const ManagedCommandTelemetry& telemetry);

}  // namespace zarn::engine::build_services
