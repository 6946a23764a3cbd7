#include "arduino_client/core_install/core_install.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "arduino_client/client/arduino_cli_client.hpp"
#include "arduino_client/core_install/board_manager_urls.hpp"
#include "arduino_client/streaming/cli_invocation.hpp"
#include "arduino_client/streaming/streaming_runner.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/libraries/search_roots.hpp"
#include "platform/fs/disk.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::arduino_client::core_install {

namespace {

namespace fs = std::filesystem;
namespace processes = engine::processes;
using platform::process::StreamMode;
using streaming::emit_install_progress;

constexpr auto k_install_kind = processes::InstallProcessKind::core_install;

struct InstallChildEnd {
    Result<platform::process::ExitStatus> status;
    bool cancelled;
};

// Waits for a registered child and leaves the registry; a failed wait kills and reaps the child's tree.
InstallChildEnd wait_for_install_child(processes::RegisteredInstallProcess& started) {
    auto status = started.child.wait();
    const bool cancelled = processes::was_install_process_kill_requested(started.registration);
    { const processes::InstallProcessRegistration done = std::move(started.registration); }
    if (!status) {
        started.child.kill_tree();
        (void)started.child.wait();
    }
    return {std::move(status), cancelled};
}

bool is_folder_name(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.front() != '-' &&
           std::ranges::all_of(name, [](char c) {
               return text::is_ascii_alphanumeric(c) || c == '.' || c == '_' || c == '-';
           });
}

std::optional<std::string> blank_to_none(const std::optional<std::string>& text) {
    if (!text || text::trim_white_space(*text).empty()) {
        return std::nullopt;
    }
    return std::string(text::trim_white_space(*text));
}

std::string_view without_leading_v(std::string_view version) {
    version = text::trim_white_space(version);
    while (version.starts_with('v')) {
        version.remove_prefix(1);
    }
    return version;
}

// The index URL as events show it: None, or Some("...") with the URL's loggable form.
std::string index_notation(const std::optional<std::string>& url) {
    if (!url) {
        return "None";
    }
    return "Some(" + engine::build_services::quoted_text_literal(platform::http::redact_url(*url)) + ")";
}

Result<fs::path> require_cli(const CoreInstallHost& host) {
    emit_install_progress(host.emit, "DEBUG: Resolved CLI Path: " + host.cli.string());
    // A link in the program's place is not the managed program.
    if (!platform::fs::disk::is_file(host.cli, platform::fs::disk::Links::own)) {
        emit_install_progress(host.emit, "CRITICAL: executable not found at " + host.cli.string());
        return fail("Executable not found at: {}", host.cli.string());
    }
    return host.cli;
}

// The arguments that add `index_url` to the configured indexes for one run.
std::vector<std::string> with_index(std::vector<std::string> arguments, const std::optional<std::string>& index_url) {
    if (index_url) {
        arguments.insert(arguments.end(), {"--additional-urls", *index_url});
    }
    return arguments;
}

// Runs "core update-index" (with `index_url` for this run only) as a cancellable child; only a
// cancellation fails the installation.
Result<void> sync_package_index(const CoreInstallHost& host, const fs::path& config,
                                const std::optional<std::string>& index_url) {
    emit_install_progress(host.emit, index_url ? "Syncing Package Index for: " + platform::http::redact_url(*index_url)
                                               : std::string("Syncing Package Index..."));
    emit_install_progress(host.emit, "Updating package index (this may take a while)...");
    auto command = streaming::cli_command(host.cli, config, with_index({"core", "update-index"}, index_url));
    command.stdout_mode = StreamMode::discard;
    command.stderr_mode = StreamMode::discard;
    auto started = ZARN_TRY(processes::spawn_registered_install_process(
        host.state, command, "arduino-cli core update-index", k_install_kind));
    const auto [status, cancelled] = wait_for_install_child(started);
    if (!status) {
        if (cancelled) {
            return fail("Index sync cancelled");
        }
        emit_install_progress(host.emit, "WARNING: Index sync error: " + status.error().message);
        return {};
    }
    if (cancelled) {
        return fail("Index sync cancelled");
    }
    if (!status->success()) {
        emit_install_progress(host.emit,
                              "WARNING: Index update returned status: " + client::exit_status_text(*status));
    } else {
        emit_install_progress(host.emit, "Index sync completed.");
    }
    return {};
}

// Lists the configuration's URL for `index_url`'s index as `index_url`, in place of any other.
Result<void> list_index_url(const CoreInstallHost& host, const fs::path& config, const std::string& index_url) {
    return replace_board_manager_url(
        host.state, host.cli, config, index_url, k_install_kind,
        {[&](std::string_view item) { emit_install_progress(host.emit, "Removing conflicting URL: " + std::string(item)); },
         [&](std::string_view url) { emit_install_progress(host.emit, "Adding Board Manager URL: " + std::string(url)); }});
}

// "--index-sha256 URL=SHA256" for each index the sources came from, once each.
std::vector<std::string> index_pins(const CoreInstallSources& sources) {
    std::vector<std::string> pins;
    const auto pin = [&](const InstallSource& source) {
        std::string value = source.index + "=" + source.index_sha256;
        if (std::ranges::find(pins, value) == pins.end()) {
            pins.push_back(std::move(value));
        }
    };
    pin(sources.platform);
    std::ranges::for_each(sources.tools, pin);
    std::vector<std::string> arguments;
    for (std::string& value : pins) {
        arguments.insert(arguments.end(), {"--index-sha256", std::move(value)});
    }
    return arguments;
}

Result<InstallSource> install_source(const json::Value& value) {
    const std::string* id = json::find_string(value, "id");
    const std::string* index = json::find_string(value, "index");
    const std::string* digest = json::find_string(value, "indexSha256");
    const std::string* url = json::find_string(value, "url");
    const std::string* checksum = json::find_string(value, "checksum");
    const json::Value* size = json::find_member(value, "size", json::Kind::u64);
    if (id == nullptr || index == nullptr || digest == nullptr || url == nullptr || checksum == nullptr ||
        size == nullptr) {
        return fail("The CLI's install sources are incomplete");
    }
    return InstallSource{*id, *index, *digest, *url, *checksum, size->as_u64()};
}

Result<CoreInstallSources> parse_install_sources(std::string_view text) {
    const json::Value document = ZARN_TRY(json::parse(text));
    if (document.kind() != json::Kind::array || document.as_array().size() != 1) {
        return fail("The CLI's install sources are not one plan");
    }
    const json::Value& plan = document.as_array().front();
    const json::Value* platform = json::find_member(plan, "platform");
    const json::Value* tools = json::find_member(plan, "tools", json::Kind::array);
    if (platform == nullptr || tools == nullptr) {
        return fail("The CLI's install sources are incomplete");
    }
    CoreInstallSources sources{ZARN_TRY(install_source(*platform)), {}};
    for (const json::Value& tool : tools->as_array()) {
        sources.tools.push_back(ZARN_TRY(install_source(tool)));
    }
    return sources;
}

// Runs "core install" with its output pumped to the user interface; the kept standard error explains a
// failure.
Result<void> install_with_progress(const CoreInstallHost& host, const fs::path& config,
                                   const std::string& spec, const std::optional<std::string>& index_url,
                                   const CoreInstallSources& sources) {
    std::vector<std::string> arguments = with_index({"core", "install"}, index_url);
    std::ranges::move(index_pins(sources), std::back_inserter(arguments));
    arguments.insert(arguments.end(), {"--", spec});
    auto command = streaming::cli_command(host.cli, config, std::move(arguments));
    command.stdout_mode = StreamMode::pipe;
    command.stderr_mode = StreamMode::pipe;
    auto started = ZARN_TRY(processes::spawn_registered_install_process(
        host.state, command, "arduino-cli core install", k_install_kind));
    auto pipes = processes::take_install_process_pipes(started);
    if (!pipes) {
        return fail("Failed to open {}", pipes.error());
    }

    streaming::SharedStderrLog stderr_log(engine::build_services::new_bounded_build_log(
        streaming::k_install_stderr_log_limit, streaming::k_install_stderr_log_head));
    std::jthread stdout_pump([&emit = host.emit, pipe = std::move(pipes->standard_output)]() mutable {
        (void)streaming::pump_cli_stdout_lines(std::move(pipe), emit);
    });
    std::jthread stderr_pump(
        [&emit = host.emit, &stderr_log, pipe = std::move(pipes->standard_error)]() mutable {
            (void)streaming::pump_cli_stderr_lines(std::move(pipe), emit, stderr_log);
        });

    const auto [status, cancelled] = wait_for_install_child(started);
    stdout_pump.join();
    stderr_pump.join();

    if (cancelled) {
        return fail("Core installation cancelled");
    }
    if (!status) {
        return fail("Error waiting on process: {}", status.error().message);
    }
    if (!status->success()) {
        const std::string details = engine::build_services::render_bounded_log(*stderr_log.lock());
        return fail("Process finished with status: {}\n\nDetails:\n{}", client::exit_status_text(*status),
                    details);
    }
    return {};
}

}  // namespace

Result<void> check_core_package(std::string_view package) {
    const std::size_t colon = package.find(':');
    if (colon == std::string_view::npos || !is_folder_name(package.substr(0, colon)) ||
        !is_folder_name(package.substr(colon + 1))) {
        return fail("Invalid core package: {}", package);
    }
    return {};
}

std::string core_spec(std::string_view package, const std::optional<std::string>& version) {
    const auto trimmed = blank_to_none(version);
    return trimmed ? fmt::format("{}@{}", package, *trimmed) : std::string(package);
}

bool is_requested_version_installed(const std::vector<std::string>& installed, std::string_view requested) {
    const std::string_view wanted = without_leading_v(requested);
    return std::ranges::any_of(
        installed, [&](const std::string& version) { return without_leading_v(version) == wanted; });
}

std::string CoreInstallSources::version() const {
    return platform.id.substr(platform.id.rfind('@') + 1);
}

Result<CoreInstallSources> read_core_install_sources(const CoreInstallHost& host,
                                                     const CoreInstallRequest& request) {
    ZARN_TRY(check_core_package(request.package));
    const std::optional<std::string> index_url = blank_to_none(request.index_url);
    if (index_url) {
        ZARN_TRY(check_index_url(*index_url));
    }
    ZARN_TRY(require_cli(host));
    const fs::path config = host.toolchain_root / "arduino-cli.yaml";
    ZARN_TRY(sync_package_index(host, config, index_url));
    std::vector<std::string> arguments = with_index({"core", "install", "--sources-only"}, index_url);
    arguments.insert(arguments.end(), {"--", core_spec(request.package, request.version)});
    const auto read = ZARN_TRY(streaming::run_arduino_cli_streaming(
        host.state, {.command = streaming::cli_command(host.cli, config, std::move(arguments)),
                     .label = "arduino-cli core install --sources-only",
                     .kind = k_install_kind}));
    if (read.exit_code != 0) {
        // Shown as an install's failure is: its lines in the install's terminal, its text as the refusal.
        const std::string details = text::to_valid_utf8(read.stderr_bytes);
        streaming::SharedStderrLog shown(engine::build_services::new_bounded_build_log(
            streaming::k_install_stderr_log_limit, streaming::k_install_stderr_log_head));
        for (const std::string_view line : text::split_all(details, '\n')) {
            if (!line.empty()) {
                streaming::forward_cli_output_line(host.emit, shown, line);
            }
        }
        return fail("{}", text::trim_white_space(details));
    }
    return parse_install_sources(read.stdout_bytes);
}

Result<std::string> run_core_install(const CoreInstallHost& host, const CoreInstallRequest& request,
                                     const CoreInstallSources& sources) {
    ZARN_TRY(check_core_package(request.package));
    const std::optional<std::string> index_url = blank_to_none(request.index_url);
    if (index_url) {
        ZARN_TRY(check_index_url(*index_url));
    }
    const fs::path config = host.toolchain_root / "arduino-cli.yaml";
    if (index_url) {
        ZARN_TRY(list_index_url(host, config, *index_url));
    }

    const std::string version = sources.version();
    const std::string spec = core_spec(request.package, version);
    emit_install_progress(host.emit,
                          fmt::format("Installing core: {} (Index: {})", spec, index_notation(index_url)));
    ZARN_TRY(install_with_progress(host, config, spec, index_url, sources));

    if (const auto requested = blank_to_none(request.version)) {
        const auto installed =
            engine::libraries::list_installed_core_versions(host.toolchain_root, request.package);
        if (!is_requested_version_installed(installed, *requested)) {
            return fail(
                "Arduino CLI reported success, but requested core {}@{} is not present (found: {}).",
                request.package, *requested,
                installed.empty() ? std::string("none") : fmt::format("{}", fmt::join(installed, ", ")));
        }
    }
    if (host.invalidate_board_package_caches) {
        host.invalidate_board_package_caches();
    }
    if (host.sync_prewarm_boards) {
        if (auto synced = host.sync_prewarm_boards(); !synced) {
            log::warn("[AUTO PREWARM] install_core succeeded but sync failed: {}", synced.error().message);
        }
    }
    host.emit(streaming::k_install_finished_event, json::Value{});
    return std::string("Success");
}

Result<std::string> set_board_manager_url(const std::shared_ptr<processes::InstallState>& state,
                                          const fs::path& toolchain_root, const fs::path& cli,
                                          const std::optional<std::string>& index_url) {
    const fs::path config = toolchain_root / "arduino-cli.yaml";
    if (const auto url = blank_to_none(index_url)) {
        ZARN_TRY(replace_board_manager_url(
            state, cli, config, *url, processes::InstallProcessKind::cli_command,
            {[](std::string_view item) { log::info("Found conflicting URL in YAML: {}", item); },
             [](std::string_view added) { log::info("Adding Board Manager URL: {}", added); }}));
    }
    log::info("Updating package index...");
    const auto output = ZARN_TRY(streaming::run_arduino_cli_streaming(
        state, streaming::CliRun{streaming::cli_command(cli, config, {"core", "update-index"}),
                                 "arduino-cli core update-index"}));
    if (output.exit_code != 0) {
        return fail(text::to_valid_utf8(output.stderr_bytes));
    }
    return std::string("Package Index Updated");
}

}  // namespace zarn::arduino_client::core_install
