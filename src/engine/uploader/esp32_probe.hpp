#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/output_capture.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "engine/uploader/esp32_flash.hpp"
#include "engine/uploader/upload_child.hpp"

namespace zarn::engine::uploader {

// How a physical Flash probe ended. A failure text never holds a MAC address.
struct Esp32ProbeFailed {
    std::string text;
};
struct Esp32ProbeTimedOut {};
struct Esp32ProbeCanceled {};
using Esp32ProbeOutcome =
    std::variant<Esp32ProbeReport, Esp32ProbeFailed, Esp32ProbeTimedOut, Esp32ProbeCanceled>;

// How one esptool run ended: its joined output and whether it exited with 0, or a time-out or cancel.
struct ProbeChildOutput {
    std::string text;
    bool success = false;
};
using ProbeChildOutcome = std::variant<ProbeChildOutput, Esp32ProbeTimedOut, Esp32ProbeCanceled>;

// The whole probe's budget, a retry under the command's legacy name included.
inline constexpr std::chrono::seconds k_probe_time_budget{15};

// Asks the board on `port` for its chip and Flash with the managed esptool's flash-id command, bounded
// by 15 seconds and the cancellation.
Esp32ProbeOutcome run_esp32_flash_probe(std::string_view port, const sysroot::Sysroot& sysroot,
                                        UploadCancelFlag cancel);

// "--port", the port and "flash-id" ("flash_id" in the legacy form); the port is 1 to 128 bytes without
// NUL, line feed or carriage return.
Result<std::vector<std::string>> validate_probe_serial_port(std::string_view port, bool legacy);

// The newest trusted esptool below the toolchain root's esptool_py tool (links out of it are not trusted).
Result<std::filesystem::path> resolve_esptool_for_probe(const std::filesystem::path& toolchain_root);

// Runs esptool once in `box` with piped, bounded output; kills its tree on time-out or cancellation.
Result<ProbeChildOutcome> run_esp32_probe_child(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const build_services::BuildBoxInputs& box,
                                                std::chrono::steady_clock::duration limit,
                                                UploadCancelFlag& cancel);

// Standard output and standard error as one text; refuses captures that dropped bytes.
Result<std::string> cap_probe_output(build_services::OutputCapture out, build_services::OutputCapture err);

// Whether esptool refused the "flash-id" command name (an older release).
bool probe_command_refused(std::string_view text);

// esptool's diagnostics on one line: MAC lines dropped, MAC addresses redacted, at most 1200 characters.
std::string summarize_probe_failure(std::string_view text);

}  // namespace zarn::engine::uploader
