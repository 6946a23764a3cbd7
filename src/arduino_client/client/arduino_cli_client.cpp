#include "arduino_client/client/arduino_cli_client.hpp"

#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "arduino_client/client/managed_cli.hpp"
#include "arduino_client/streaming/cli_invocation.hpp"
#include "arduino_client/streaming/streaming_runner.hpp"
#include "base/log/app_logger.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::arduino_client::client {
namespace fs = std::filesystem;

namespace {

void log_cli_line(log::Level level, std::string_view line) {
    log::write(level, k_client_log_target, fmt::format("[CLI] {}", loggable_cli_text(line)));
}

// Hands every line of `bytes` to `take` up to the first line that is not UTF-8. A line ends at "\n", and
// a "\r" right before it belongs to the terminator; a last line without a terminator still counts.
template <class Take>
void for_each_text_line(std::string_view bytes, Take&& take) {
    const std::vector<std::string_view> lines = text::split_lines(bytes);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        const bool terminated = i + 1 < lines.size() || bytes.ends_with('\n');
        if (terminated && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!text::is_valid_utf8(line)) {
            return;
        }
        take(line);
    }
}

}  // namespace

ArduinoCliClient create_arduino_cli_client(engine::sysroot::Sysroot sysroot) {
    return ArduinoCliClient{.config_path = std::nullopt, .sysroot = std::move(sysroot)};
}

Result<void> check_cli_presence(ArduinoCliClient& client) {
    fs::path config = arduino_cli_config_path(client.sysroot.root);
    if (!platform::fs::disk::is_file(config)) {
        return fail("Arduino CLI configuration not found at {}", path_text::quoted_path_text(config));
    }
    client.config_path = std::move(config);
    const fs::path program = arduino_cli_executable_path(client.sysroot.root);
    if (!platform::fs::disk::is_file(program)) {
        return fail("Bundled Arduino CLI not found at {}", path_text::quoted_path_text(program));
    }
    return {};
}

Result<std::string> run_arduino_cli_command(const ArduinoCliClient& client, std::string label,
                                            std::vector<std::string> arguments,
                                            const std::shared_ptr<engine::processes::InstallState>& state) {
    const fs::path program = arduino_cli_executable_path(client.sysroot.root);
    if (!platform::fs::disk::exists(program, platform::fs::disk::Links::own)) {
        return fail("Arduino CLI binary not found at {}", path_text::quoted_path_text(program));
    }
    if (!client.config_path) {
        return fail("Config not initialized");
    }
    ZARN_TRY(require_managed_arduino_cli(client.sysroot.root));

    log::write(log::Level::info, k_client_log_target,
               fmt::format("Running: {} {}", path_text::quoted_path_text(program),
                           loggable_cli_arguments(arguments)));
    streaming::CliRun run{streaming::cli_command(program, *client.config_path, std::move(arguments)),
                          std::move(label)};
    const streaming::CliRunOutput output =
        ZARN_TRY(streaming::run_arduino_cli_streaming(state, std::move(run)));
    for_each_text_line(output.stderr_bytes,
                       [](std::string_view line) { log_cli_line(log::Level::warn, line); });
    std::string lines;
    for_each_text_line(output.stdout_bytes, [&lines](std::string_view line) {
        log_cli_line(log::Level::info, line);
        lines += line;
        lines += '\n';
    });
    if (!output.status.success()) {
        return fail("Command failed with status: {}", exit_status_text(output.status));
    }
    return lines;
}

std::string exit_status_text(const platform::process::ExitStatus& status) {
    if (status.signal != 0) {
        const char* name = ::sigabbrev_np(status.signal);
        return name ? fmt::format("signal: {} (SIG{})", status.signal, name)
                    : fmt::format("signal: {}", status.signal);
    }
    const auto code = static_cast<std::uint32_t>(status.code);
    if ((code & 0x8000'0000u) != 0) {
        return fmt::format("exit code: 0x{:x}", code);
    }
    return fmt::format("exit code: {}", status.code);
}

std::string arduino_cli_error_text(std::string_view standard_output, std::string_view standard_error) {
    for (const std::string_view stream : {standard_error, standard_output}) {
        const std::string text = text::to_valid_utf8(stream);
        const std::string_view trimmed = text::trim_white_space(text);
        if (!trimmed.empty()) {
            return std::string(trimmed);
        }
    }
    return "Unknown arduino-cli error";
}

}  // namespace zarn::arduino_client::client
