#include "arduino_client/library_commands/library_tasks.hpp"

#include <initializer_list>
#include <system_error>

#include "arduino_client/client/arduino_cli_client.hpp"
#include "arduino_client/library_commands/library_search.hpp"
#include "arduino_client/streaming/cli_invocation.hpp"
#include "arduino_client/streaming/streaming_runner.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/utf8.hpp"
#include "engine/processes/truncated_output.hpp"

namespace zarn::arduino_client::library_commands {

namespace {

namespace fs = std::filesystem;
using streaming::CliRunOutput;

Result<CliRunOutput> run_cli(const LibraryCli& cli, std::vector<std::string> arguments, std::string label,
                             std::size_t stdout_budget = engine::processes::k_stdout_budget) {
    streaming::CliRun run{streaming::cli_command(cli.cli, cli.config, std::move(arguments)), std::move(label),
                          stdout_budget};
    return streaming::run_arduino_cli_streaming(cli.state, std::move(run));
}

std::string failure_text(const CliRunOutput& output) {
    return client::arduino_cli_error_text(output.stdout_bytes, output.stderr_bytes);
}

bool mentions_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
    const std::string lowered = text::to_ascii_lowercase(text);
    for (const std::string_view phrase : phrases) {
        if (lowered.find(phrase) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// User text follows "--", so the CLI never reads it as an option.
Result<CliRunOutput> run_install(const LibraryCli& cli, std::string_view spec) {
    return run_cli(cli, {"lib", "install", "--", std::string(spec)}, "arduino-cli lib install");
}

Result<CliRunOutput> run_update_index(const LibraryCli& cli) {
    return run_cli(cli, {"lib", "update-index"}, "arduino-cli lib update-index");
}

}  // namespace

Result<std::string> search_libraries_task(const LibraryCli& cli, std::string_view query) {
    std::vector<std::string> arguments{"lib", "search", "--omit-releases-details", "--format", "json", "--"};
    for (std::string& token : tokenize_library_query(query)) {
        arguments.push_back(std::move(token));
    }
    const CliRunOutput output = ZARN_TRY(run_cli(cli, std::move(arguments), "arduino-cli lib search",
                                                 engine::processes::k_library_search_stdout_budget));
    if (output.exit_code != 0) {
        return fail(failure_text(output));
    }
    return parse_library_search_json(text::to_valid_utf8(output.stdout_bytes), query, k_library_search_limit);
}

Result<void> install_library_with_cli(const LibraryCli& cli, std::string_view spec) {
    if (ZARN_TRY(run_install(cli, spec)).exit_code == 0) {
        return {};
    }
    (void)run_update_index(cli);
    const CliRunOutput retry = ZARN_TRY(run_install(cli, spec));
    if (retry.exit_code == 0) {
        return {};
    }
    std::string text = failure_text(retry);
    if (mentions_any(text, {"already installed"})) {
        return {};
    }
    return fail(std::move(text));
}

Result<void> uninstall_library_task(const LibraryCli& cli, std::string_view name) {
    const CliRunOutput output =
        ZARN_TRY(run_cli(cli, {"lib", "uninstall", "--", std::string(name)}, "arduino-cli lib uninstall"));
    if (output.exit_code == 0) {
        return {};
    }
    std::string text = failure_text(output);
    if (mentions_any(text, {"not installed", "not found"})) {
        return {};
    }
    return fail(std::move(text));
}

Result<std::string> list_libraries_task(const LibraryCli& cli) {
    const CliRunOutput output =
        ZARN_TRY(run_cli(cli, {"lib", "list", "--format", "json"}, "arduino-cli lib list"));
    if (output.exit_code != 0) {
        return fail(failure_text(output));
    }
    return text::to_valid_utf8(output.stdout_bytes);
}

Result<std::string> update_library_index_task(const LibraryCli& cli) {
    const CliRunOutput output = ZARN_TRY(run_update_index(cli));
    if (output.exit_code != 0) {
        return fail(failure_text(output));
    }
    return std::string("ok");
}

Result<fs::path> install_library_zip_task(const LibraryCli& cli, const fs::path& zip,
                                          const fs::path& libraries_folder, LibraryZipGate& gate) {
    const std::size_t warnings = ZARN_TRY(gate.inspect(zip));
    if (warnings > 0) {
        log::warn("Arduino ZIP passed Zarn quality inspection with {} warning(s): {}", warnings,
                  zip.string());
    }
    // An absolute path can never pass for an option.
    std::error_code error;
    const fs::path absolute = fs::absolute(zip, error);
    streaming::CliRun run{
        streaming::cli_command(cli.cli, cli.config,
                               {"lib", "install", "--zip-path", (error ? zip : absolute).string()}),
        "arduino-cli lib install --zip-path"};
    run.command.environment.push_back({"ARDUINO_LIBRARY_ENABLE_UNSAFE_INSTALL", "true"});
    const CliRunOutput output = ZARN_TRY(streaming::run_arduino_cli_streaming(cli.state, std::move(run)));
    if (output.exit_code != 0) {
        std::string text = failure_text(output);
        if (!mentions_any(text, {"already installed"})) {
            return fail(std::move(text));
        }
    }
    const fs::path installed = ZARN_TRY(gate.locate_installed(libraries_folder));
    ZARN_TRY(gate.bind(installed));
    return installed;
}

}  // namespace zarn::arduino_client::library_commands
