#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/processes/install_state.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::arduino_client::client {

// Log target of every line the client writes.
inline constexpr std::string_view k_client_log_target = "arduino::client";

// Runs short Arduino CLI queries whose standard output is read as a whole (the board list, for
// example). Created fresh for one use: `check_cli_presence` once, then `run_arduino_cli_command` once.
struct ArduinoCliClient {
    // The configuration passed to the CLI; set by `check_cli_presence`.
    std::optional<std::filesystem::path> config_path;
    engine::sysroot::Sysroot sysroot;
};

ArduinoCliClient create_arduino_cli_client(engine::sysroot::Sysroot sysroot);

// Requires "arduino-cli.yaml" and "bin/arduino-cli" below the root as regular files (links followed):
// "Arduino CLI configuration not found at <quoted path>" or "Bundled Arduino CLI not found at <quoted
// path>". Records the configuration path as soon as it was found.
Result<void> check_cli_presence(ArduinoCliClient& client);

// Runs the managed CLI with "--config-file <config>" and `arguments` (which never become options of
// anything else: the caller builds them) as a registered run of the streaming runner named `label`, and
// returns its standard output, every line followed by one "\n"; reading stops at the first line that is
// not UTF-8. Both streams are logged line by line; standard error is never returned. Failures: "Arduino CLI
// binary not found at <quoted path>", "Config not initialized", the refusal of an unmanaged program, the
// runner's error (also the refusal once shutdown began), or "Command failed with status: <status text>"
// for a non-zero exit. Blocks until the child has ended; the child never outlives the call.
Result<std::string> run_arduino_cli_command(const ArduinoCliClient& client, std::string label,
                                            std::vector<std::string> arguments,
                                            const std::shared_ptr<engine::processes::InstallState>& state);

// "exit code: 1"; a code with its highest bit set in hexadecimal ("exit code: 0xc0000005"); a child ended
// by a signal as "signal: 9 (SIGKILL)".
std::string exit_status_text(const platform::process::ExitStatus& status);

// The error text of a failed Arduino CLI run: trimmed standard error, else trimmed standard output,
// else "Unknown arduino-cli error". Invalid UTF-8 is replaced.
std::string arduino_cli_error_text(std::string_view standard_output, std::string_view standard_error);

}  // namespace zarn::arduino_client::client
