#include "arduino_client/client/arduino_cli_client.hpp"

#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "arduino_client/client/managed_cli.hpp"
#include "arduino_client/client/pipe_lines.hpp"
#include "base/log/app_logger.hpp"
#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"

namespace zarn::arduino_client::client {
namespace fs = std::filesystem;
using platform::process::ChildProcess;
using platform::process::StreamMode;

namespace {

void log_cli_line(log::Level level, std::string_view line) {
    log::write(level, k_client_log_target, fmt::format("[CLI] {}", loggable_cli_text(line)));
}

// Hands every line to `take` up to the end of the stream or the first line that is not UTF-8; the rest
// of the stream is still drained then, so the child never blocks on a full pipe.
template <class Take>
void for_each_text_line(platform::fs::Fd pipe, Take&& take) {
    PipeLineReader reader(std::move(pipe));
    for (;;) {
        auto line = reader.next_line();
        if (!line || !*line) {
            return;
        }
        if (!text::is_valid_utf8(**line)) {
            reader.drain();
            return;
        }
        take(**line);
    }
}

void log_stderr_lines(platform::fs::Fd pipe) {
    for_each_text_line(std::move(pipe), [](std::string_view line) { log_cli_line(log::Level::warn, line); });
}

// Every line, each followed by "\n".
std::string collect_stdout_lines(platform::fs::Fd pipe) {
    std::string output;
    for_each_text_line(std::move(pipe), [&output](std::string_view line) {
        log_cli_line(log::Level::info, line);
        output += line;
        output += '\n';
    });
    return output;
}

bool is_regular_file_following_links(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool entry_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

ArduinoCliClient create_arduino_cli_client(engine::sysroot::Sysroot sysroot) {
    return ArduinoCliClient{.config_path = std::nullopt, .sysroot = std::move(sysroot)};
}

Result<void> check_cli_presence(ArduinoCliClient& client) {
    fs::path config = arduino_cli_config_path(client.sysroot.root);
    if (!is_regular_file_following_links(config)) {
        return fail("Arduino CLI configuration not found at {}", path_text::quoted_path_text(config));
    }
    client.config_path = std::move(config);
    const fs::path program = arduino_cli_executable_path(client.sysroot.root);
    if (!is_regular_file_following_links(program)) {
        return fail("Bundled Arduino CLI not found at {}", path_text::quoted_path_text(program));
    }
    return {};
}

Result<StartedChild> start_unregistered_child(const platform::process::ProcessCommand& command) {
    auto spawned = ChildProcess::spawn(command);
    if (!spawned) {
        return fail(spawned.error().message);
    }
    return StartedChild{.child = std::move(*spawned), .companion = nullptr};
}

Result<std::string> run_arduino_cli_command(const ArduinoCliClient& client,
                                            std::vector<std::string> arguments, const ChildStarter& start) {
    const fs::path program = arduino_cli_executable_path(client.sysroot.root);
    if (!entry_exists(program)) {
        return fail("Arduino CLI binary not found at {}", path_text::quoted_path_text(program));
    }
    if (!client.config_path) {
        return fail("Config not initialized");
    }
    ZARN_TRY(require_managed_arduino_cli(client.sysroot.root));

    log::write(log::Level::info, k_client_log_target,
               fmt::format("Running: {} {}", path_text::quoted_path_text(program),
                           loggable_cli_arguments(arguments)));
    std::vector<std::string> child_arguments{"--config-file", client.config_path->string()};
    child_arguments.insert(child_arguments.end(), std::make_move_iterator(arguments.begin()),
                           std::make_move_iterator(arguments.end()));
    platform::process::ProcessCommand command =
        platform::process::make_command(program.string(), std::move(child_arguments));
    command.stdin_mode = StreamMode::inherit;
    command.stdout_mode = StreamMode::pipe;
    command.stderr_mode = StreamMode::pipe;

    std::optional<StartedChild> started(ZARN_TRY(start(command)));
    std::jthread stderr_logger(log_stderr_lines, started->child.take_stderr());
    std::string output = collect_stdout_lines(started->child.take_stdout());
    auto status = started->child.wait();
    // Ending the child first kills whatever is left of its tree, so its standard error closes.
    started.reset();
    stderr_logger.join();
    if (!status) {
        return fail(status.error().message);
    }
    if (!status->success()) {
        return fail("Command failed with status: {}", exit_status_text(*status));
    }
    return output;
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
