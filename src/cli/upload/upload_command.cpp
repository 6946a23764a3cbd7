#include "cli/upload/upload_command.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/json/value.hpp"
#include "cli/board_commands/board_catalog.hpp"
#include "cli/board_commands/discovery_timeout.hpp"
#include "cli/command_line/arguments.hpp"
#include "cli/command_line/settings.hpp"
#include "cli/compile/recipe.hpp"
#include "cli/upload/upload_recipe.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::cli {

namespace {

namespace fs = std::filesystem;
namespace platform_config = engine::platform_config;
namespace process = platform::process;

constexpr std::array k_flags{
    FlagSpec{"fqbn", FlagKind::value, 'b'},          FlagSpec{"port", FlagKind::value, 'p'},
    FlagSpec{"input-dir", FlagKind::value, '\0'},    FlagSpec{"discovery-timeout", FlagKind::value, '\0'},
    FlagSpec{"verbose", FlagKind::switch_flag, 'v'}, FlagSpec{"verify", FlagKind::switch_flag, 't'},
};

struct UploadRequest {
    std::string fqbn;
    std::string port;
    fs::path input_dir;
    std::optional<fs::path> sketch;
    UploadVerbosity verbosity = UploadVerbosity::quiet;
    UploadVerification verification = UploadVerification::skip;
};

Result<UploadRequest> read_request(std::span<const std::string> words) {
    const ParsedArguments parsed = ZARN_TRY(parse_arguments(words, k_flags));
    ZARN_TRY(validate_discovery_timeout(parsed.value("discovery-timeout")));
    if (parsed.positionals.size() > 1) {
        return fail("accepts at most 1 arg(s), received {}", parsed.positionals.size());
    }
    UploadRequest request;
    request.fqbn = parsed.value("fqbn").value_or("");
    request.port = parsed.value("port").value_or("");
    if (auto input_dir = parsed.value("input-dir")) {
        request.input_dir = *input_dir;
    }
    if (!parsed.positionals.empty()) {
        request.sketch = parsed.positionals.front();
    }
    request.verbosity = parsed.has("verbose") ? UploadVerbosity::verbose : UploadVerbosity::quiet;
    request.verification = parsed.has("verify") ? UploadVerification::verify : UploadVerification::skip;
    return request;
}

// The last name of a folder path, also when it is written with a trailing slash or relative to ".".
std::string folder_name(const fs::path& folder) {
    std::error_code error;
    const fs::path normal = fs::absolute(folder, error).lexically_normal();
    return normal.has_filename() ? normal.filename().string() : normal.parent_path().filename().string();
}

// "<name>.ino" of a sketch folder or main file, when the path is one.
std::optional<std::string> sketch_main_file(const fs::path& sketch) {
    std::error_code error;
    if (fs::is_regular_file(sketch, error)) {
        const std::string extension = sketch.extension().string();
        return extension == ".ino" || extension == ".pde" ? std::optional(sketch.filename().string())
                                                          : std::nullopt;
    }
    const std::string name = folder_name(sketch);
    for (const char* extension : {".ino", ".pde"}) {
        if (fs::is_regular_file(sketch / (name + extension), error)) {
            return name + extension;
        }
    }
    return std::nullopt;
}

Result<std::string> project_name(const UploadRequest& request) {
    if (request.sketch) {
        if (auto main_file = sketch_main_file(*request.sketch)) {
            return *main_file;
        }
    }
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(request.input_dir, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    auto name = detect_project_name(folder_name(request.input_dir), names);
    if (!name) {
        return fail_with_cause("Error finding build artifacts: " + name.error().message, name.error());
    }
    return *name;
}

Result<std::vector<std::string>> upload_arguments(const CliSettings& settings, const UploadRequest& request) {
    const CliFqbn fqbn = ZARN_TRY([&]() -> Result<CliFqbn> {
        auto parsed = parse_cli_fqbn(request.fqbn);
        if (!parsed) {
            return fail("Invalid FQBN: {}", parsed.error().message);
        }
        return parsed;
    }());
    const fs::path data_folder = settings.data_folder();
    const std::optional<PlatformFolder> platform =
        find_installed_platform(data_folder, fqbn.package, fqbn.architecture);
    if (!platform) {
        return fail("Unknown FQBN: platform {}:{} is not installed", fqbn.package, fqbn.architecture);
    }
    const std::vector<BoardDefinition> boards = ZARN_TRY(read_platform_boards(*platform));
    const auto board = std::ranges::find(boards, fqbn.board_id, &BoardDefinition::id);
    if (board == boards.end()) {
        return fail("Unknown FQBN: board {} not found", fqbn.base());
    }
    if (auto options = select_board_options(*board, fqbn.options); !options) {
        return fail("Unknown FQBN: getting build properties for board {}: {}", fqbn.base(),
                    options.error().message);
    }

    const std::string name = ZARN_TRY(project_name(request));
    std::error_code error;
    const fs::path input_dir = fs::absolute(request.input_dir, error).lexically_normal();
    platform_config::PropertyResolutionRequest resolution;
    resolution.root = data_folder;
    resolution.fqbn = request.fqbn;
    resolution.build_path = input_dir;
    resolution.source_path = request.sketch ? fs::absolute(*request.sketch, error) : input_dir;
    resolution.project_name = name;
    resolution.extra_properties = {
        {"serial.port", request.port},
        {"serial.port.file", fs::path(request.port).filename().string()},
        {"upload.port.address", request.port},
        {"upload.port.protocol", "serial"},
    };
    auto properties = platform_config::resolve_platform_properties(resolution);
    if (!properties) {
        return fail_with_cause("Failed uploading: " + properties.error().message, properties.error());
    }
    auto recipe = upload_recipe(std::move(*properties), request.verbosity, request.verification);
    if (!recipe) {
        return fail("Failed uploading: {}", recipe.error().message);
    }
    if (request.verbosity == UploadVerbosity::verbose) {
        fmt::print("{}\n", *recipe);
        std::fflush(stdout);
    }
    auto words = compile::split_quoted_command(*recipe);
    if (!words || words->empty()) {
        return fail("Failed uploading: {}", words ? "empty upload recipe" : words.error().message);
    }
    return *words;
}

// Runs the uploader with this program's own output streams, so its progress reaches the caller as it
// happens; the texts of a failure are those of the Arduino tools.
Result<void> run_uploader(const std::vector<std::string>& words) {
    auto command = process::make_command(words.front(), {words.begin() + 1, words.end()});
    auto child = process::ChildProcess::spawn(command);
    if (!child) {
        return fail("Failed uploading: cannot execute upload tool: {}", child.error().message);
    }
    const process::ExitStatus status = ZARN_TRY(child->wait());
    if (status.signal != 0) {
        return fail("Failed uploading: uploading error: signal: {}", strsignal(status.signal));
    }
    if (status.code != 0) {
        return fail("Failed uploading: uploading error: exit status {}", status.code);
    }
    return {};
}

int report_upload_failure(const Error& error) {
    fmt::print(stderr, "Error during Upload: {}\n", error.message);
    return 1;
}

}  // namespace

int run_upload_command(const Invocation& invocation) {
    auto request = read_request(invocation.words);
    if (!request) {
        return report_error(request.error());
    }
    if (request->fqbn.empty()) {
        return report_upload_failure(Error{"Missing FQBN (Fully Qualified Board Name)"});
    }
    if (request->port.empty()) {
        return report_upload_failure(Error{"Missing port"});
    }
    if (request->input_dir.empty()) {
        return report_upload_failure(Error{"Missing build folder: give it with --input-dir"});
    }
    auto settings = load_cli_settings(invocation.globals);
    if (!settings) {
        return report_error(settings.error());
    }
    auto words = upload_arguments(*settings, *request);
    if (!words) {
        return report_upload_failure(words.error());
    }
    if (auto uploaded = run_uploader(*words); !uploaded) {
        return report_upload_failure(uploaded.error());
    }
    if (invocation.globals.format == OutputFormat::text) {
        fmt::print("New upload port: {} (serial)\n", request->port);
    } else {
        json::Object port;
        port.set("address", request->port);
        port.set("label", request->port);
        port.set("protocol", "serial");
        json::Object document;
        document.set("updated_upload_port", std::move(port));
        print_json(document, invocation.globals.format);
    }
    return 0;
}

}  // namespace zarn::cli
