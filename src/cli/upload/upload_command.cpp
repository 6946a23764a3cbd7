/*
 * Carries out the upload command: it reads the arguments, resolves the board's properties,
 * restarts the board if they ask for it, and runs the platform's upload tool. The properties are
 * resolved with markers in place of paths and port, because the port is known for certain only
 * after the restart; the real values go in when the command line is built. While the tool runs,
 * stop signals are held and polled, so the tool is ended before this program reports the failure.
 * Errors travel back as results and are turned into a message and an exit code at the top.
 */
#include "cli/upload/upload_command.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/json/value.hpp"
#include "base/text/utf8.hpp"
#include "cli/board_commands/board_catalog.hpp"
#include "cli/board_commands/discovery_timeout.hpp"
#include "cli/command_line/arguments.hpp"
#include "cli/command_line/settings.hpp"
#include "cli/upload/upload_recipe.hpp"
#include "engine/fqbn/fqbn.hpp"
#include "engine/platform_config/recipe_arguments.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/tool_limits.hpp"
#include "platform/serial/bootloader_port.hpp"
#include "platform/serial/port_enumeration.hpp"

namespace zarn::cli {

namespace {

namespace fs = std::filesystem;
namespace platform_config = engine::platform_config;
namespace process = platform::process;

// How often a running upload looks for a stop signal.
constexpr std::chrono::milliseconds k_signal_poll{100};

constexpr std::array k_flags{
    FlagSpec{"fqbn", FlagKind::value, 'b'},          FlagSpec{"port", FlagKind::value, 'p'},
    FlagSpec{"input-dir", FlagKind::value, '\0'},    FlagSpec{"discovery-timeout", FlagKind::value, '\0'},
    FlagSpec{"verbose", FlagKind::switch_flag, 'v'}, FlagSpec{"verify", FlagKind::switch_flag, 't'},
    FlagSpec{"upload-property", FlagKind::repeated_value, '\0'},
};

// An empty `fqbn`, `port` or `input_dir` means the value wasn't given; the command checks these
// before it uses them. `sketch` stays unset when no path was named.
struct UploadRequest {
    std::string fqbn;
    std::string port;
    fs::path input_dir;
    std::optional<fs::path> sketch;
    UploadVerbosity verbosity = UploadVerbosity::quiet;
    UploadVerification verification = UploadVerification::skip;
    // "key=value" overrides of the board's upload properties, in order, as the Arduino CLI takes them.
    std::vector<std::pair<std::string, std::string>> upload_properties;
};

// Turns the words into a request but leaves missing values empty, so that each can get its own
// message later. What fails here is only what can't be read: unknown forms, a bad timeout, a
// second path or a property without "=".
Result<UploadRequest> read_request(std::span<const std::string> words) {
    const ParsedArguments parsed = ZARN_TRY(parse_arguments(words, k_flags));
    // The timeout is checked for its form only; it isn't stored in the request.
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
    for (const std::string& pair : parsed.values("upload-property")) {
        // Only the first "=" separates, so "upload.extra=-D a=b" gives the key "upload.extra" and
        // the value "-D a=b". A value may be empty, as in "key=".
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            return fail("invalid upload property: {}", pair);
        }
        request.upload_properties.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    }
    return request;
}

// The last name of a folder path, also when it is written with a trailing slash or relative to ".".
std::string folder_name(const fs::path& folder) {
    std::error_code error;
    // Making the path absolute first gives "." a real name. With a trailing slash the last name is
    // empty, so the parent's is taken: "/s/Blink/" gives "Blink".
    const fs::path normal = fs::absolute(folder, error).lexically_normal();
    return normal.has_filename() ? normal.filename().string() : normal.parent_path().filename().string();
}

// "<name>.ino" of a sketch folder or main file, when the path is one.
std::optional<std::string> sketch_main_file(const fs::path& sketch) {
    // A file is judged by its extension alone and keeps its own name, whatever its folder is
    // called. A file of another kind gives nothing, and its folder isn't searched.
    if (platform::fs::disk::is_file(sketch)) {
        const std::string extension = sketch.extension().string();
        return extension == ".ino" || extension == ".pde" ? std::optional(sketch.filename().string())
                                                          : std::nullopt;
    }
    const std::string name = folder_name(sketch);
    // The main file must carry the folder's name, and .ino is tried before .pde, so it wins when
    // both exist.
    for (const char* extension : {".ino", ".pde"}) {
        if (platform::fs::disk::is_file(sketch / (name + extension))) {
            return name + extension;
        }
    }
    return std::nullopt;
}

// Takes the name from the sketch if it has a main file, and otherwise works it out from the files
// in the build folder. A sketch path that leads to no main file is therefore no error by itself.
Result<std::string> project_name(const UploadRequest& request) {
    if (request.sketch) {
        if (auto main_file = sketch_main_file(*request.sketch)) {
            return *main_file;
        }
    }
    std::vector<std::string> names;
    // A folder that can't be read counts as one without files, so the detection below reports that
    // it found no artifact.
    for (const platform::fs::FolderEntry& entry :
         platform::fs::folder_entries(request.input_dir).value_or(std::vector<platform::fs::FolderEntry>{})) {
        names.push_back(entry.path.filename().string());
    }
    auto name = detect_project_name(folder_name(request.input_dir), names);
    if (!name) {
        return fail_with_cause("Error finding build artifacts: " + name.error().message, name.error());
    }
    return *name;
}

// The property resolution of an upload with markers for the outside values, and those values.
struct UploadResolution {
    platform_config::PropertyResolutionRequest request;
    engine::fqbn::Fqbn board;  // the request's board, parsed once where the upload starts
    // Keyed by the names the markers were made with. The port is not among them yet;
    // `outside_values` adds it once it is known.
    platform_config::RecipeValues values;
};

// Checks the board and names the build's artifacts: all the property resolution needs but the port.
Result<UploadResolution> resolution_request(const CliSettings& settings, const UploadRequest& request) {
    auto fqbn = engine::fqbn::parse_fqbn(request.fqbn);
    if (!fqbn) {
        return fail("Invalid FQBN: {}", fqbn.error().message);
    }
    const fs::path data_folder = settings.data_folder();
    const std::optional<PlatformFolder> platform =
        find_installed_platform(data_folder, fqbn->package, fqbn->architecture);
    if (!platform) {
        return fail("Unknown FQBN: platform {}:{} is not installed", fqbn->package, fqbn->architecture);
    }
    const std::vector<BoardDefinition> boards = ZARN_TRY(read_platform_boards(*platform));
    const auto board = std::ranges::find(boards, fqbn->board_id, &BoardDefinition::id);
    if (board == boards.end()) {
        return fail("Unknown FQBN: board {} not found", fqbn->base());
    }
    // The chosen options are only checked here and the selection isn't kept; the resolution gets
    // the parsed board with its options.
    if (auto options = select_board_options(*board, fqbn->options); !options) {
        return fail("Unknown FQBN: getting build properties for board {}: {}", fqbn->base(),
                    options.error().message);
    }
    std::error_code error;
    const fs::path input_dir = fs::absolute(request.input_dir, error).lexically_normal();
    // Without a sketch the build folder also serves as the source path.
    const fs::path source_path = request.sketch ? fs::absolute(*request.sketch, error) : input_dir;
    UploadResolution resolution;
    // Moved only now, as the messages above still read the package, the architecture and the base
    // name from it.
    resolution.board = std::move(*fqbn);
    resolution.request.root = data_folder;
    resolution.request.fqbn = request.fqbn;
    // The outside values stand in the properties as their markers until the recipe is split.
    resolution.request.build_path = platform_config::value_marker("build.path");
    resolution.request.source_path = platform_config::value_marker("build.source.path");
    resolution.request.project_name = platform_config::value_marker("build.project_name");
    // These keys must match the marker names above, or a marker would find no value when the
    // recipe is filled in.
    resolution.values = {
        {"build.path", input_dir.generic_string()},
        {"build.source.path", source_path.generic_string()},
        {"build.project_name", ZARN_TRY(project_name(request))},
    };
    // The address uses the marker of "serial.port" as well, so one value fills both and they can't
    // differ.
    resolution.request.extra_properties = {
        {"serial.port", platform_config::value_marker("serial.port")},
        {"serial.port.file", platform_config::value_marker("serial.port.file")},
        {"upload.port.address", platform_config::value_marker("serial.port")},
        {"upload.port.protocol", "serial"},
    };
    // The caller's overrides go behind the entries set here and keep their order from the command
    // line.
    std::ranges::copy(request.upload_properties, std::back_inserter(resolution.request.extra_properties));
    return resolution;
}

// Works on a copy of the values, so the resolution stays free of any port. For the port
// "/dev/ttyACM0" the file entry is "ttyACM0".
platform_config::RecipeValues outside_values(const UploadResolution& resolution, const std::string& port) {
    platform_config::RecipeValues values = resolution.values;
    values.insert_or_assign("serial.port", port);
    values.insert_or_assign("serial.port.file", fs::path(port).filename().string());
    return values;
}

// Reads the list anew on each call. The reset gets this function rather than a finished list, so
// that it can look for changes.
std::vector<std::string> system_port_addresses() {
    std::vector<std::string> addresses;
    for (const platform::serial::SerialPort& port : platform::serial::list_serial_ports()) {
        addresses.push_back(port.address);
    }
    return addresses;
}

// Only the exact text "true" switches a property on; a missing key, "1" or "True" leaves it off.
bool is_set(const platform_config::PlatformPropertyMap& properties, const std::string& key) {
    const auto found = properties.find(key);
    return found != properties.end() && found->second == "true";
}

// The signals that end a run from a terminal or a caller. The uploader runs in a process group of its
// own, so they would not reach it: while it runs they are held here and end it first.
class HeldStopSignals {
public:
    HeldStopSignals() {
        sigemptyset(&m_signals);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&m_signals, signal);
        }
        // Blocks the three signals for the calling thread, so they stay pending instead of ending
        // the program. The earlier mask is kept for the destructor.
        pthread_sigmask(SIG_BLOCK, &m_signals, &m_previous);
    }
    // A copy would put the old mask back a second time, perhaps while the signals should still be
    // held.
    HeldStopSignals(const HeldStopSignals&) = delete;
    HeldStopSignals& operator=(const HeldStopSignals&) = delete;
    // A signal that is still pending and was never taken is delivered once the old mask lets it
    // through.
    ~HeldStopSignals() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

    // A held signal that arrived, taken without waiting; none when there is none.
    std::optional<int> take() {
        // The zero timeout makes `sigtimedwait` return at once. With nothing pending it returns
        // -1, which becomes an empty result; a signal that is returned is no longer pending.
        const timespec no_wait{};
        const int signal = sigtimedwait(&m_signals, nullptr, &no_wait);
        return signal > 0 ? std::optional(signal) : std::nullopt;
    }

private:
    sigset_t m_signals{};
    sigset_t m_previous{};
};

Error uploader_signal_error(int signal) {
    // The system's name of the signal is written in lower case, so that "Killed" reads "signal:
    // killed".
    return Error{fmt::format("Failed uploading: uploading error: signal: {}",
                             text::to_ascii_lowercase(strsignal(signal)))};
}

// Runs the uploader with this program's own output streams, so its progress reaches the caller as it
// happens; the texts of a failure are those of the Arduino tools.
Result<void> run_uploader(const std::vector<std::string>& words, HeldStopSignals& stop_signals) {
    // A signal may have come after the holding began but before the tool exists. Then the tool
    // isn't started at all.
    if (const auto signal = stop_signals.take()) {
        return std::unexpected(uploader_signal_error(*signal));
    }
    // The first word is the program and the rest are its arguments, so `words` must not be empty;
    // `upload` checks this before the call.
    auto command = process::make_command(words.front(), {words.begin() + 1, words.end()});
    command.limits = process::tool_resource_limits();
    auto child = process::ChildProcess::spawn(command);
    if (!child) {
        return fail("Failed uploading: cannot execute upload tool: {}", child.error().message);
    }
    while (true) {
        // Waits for at most one polling interval. An empty status means the tool is still running,
        // so a stop signal is noticed after about 100 milliseconds at the latest.
        const auto status = ZARN_TRY(child->wait_until(std::chrono::steady_clock::now() + k_signal_poll));
        if (status) {
            // An end by signal is looked at before the exit code, so it is reported as a signal
            // and not as an exit status.
            if (status->signal != 0) {
                return std::unexpected(uploader_signal_error(status->signal));
            }
            if (status->code != 0) {
                return fail("Failed uploading: uploading error: exit status {}", status->code);
            }
            return {};
        }
        if (stop_signals.take()) {
            // First the kill, then the wait: the function returns only once the tool has ended, so
            // it can't go on using the port after the failure is reported. The message names
            // SIGKILL, whichever held signal was taken.
            child->kill_tree();
            ZARN_TRY(child->wait());
            return std::unexpected(uploader_signal_error(SIGKILL));
        }
    }
}

// Uploads the build to the board; answers the port it went to (a board may come back on another).
Result<std::string> upload(const CliSettings& settings, const UploadRequest& request) {
    const UploadResolution resolution = ZARN_TRY(resolution_request(settings, request));
    auto properties = platform_config::resolve_platform_properties(resolution.request, resolution.board);
    if (!properties) {
        return fail_with_cause("Failed uploading: " + properties.error().message, properties.error());
    }
    std::string port = request.port;
    // The touch comes after the properties are resolved, so an unknown board or a missing artifact
    // ends the run before the board is restarted.
    if (is_set(*properties, "upload.use_1200bps_touch")) {
        port = platform::serial::reset_into_bootloader(
            port,
            is_set(*properties, "upload.wait_for_upload_port") ? platform::serial::UploadPortWait::wait
                                                               : platform::serial::UploadPortWait::none,
            {.addresses = system_port_addresses},
            [&](platform::serial::ResetLineKind kind, std::string_view line) {
                // Problems are printed at any verbosity, progress only when verbose. The flush
                // shows each line while the reset is still waiting.
                if (kind == platform::serial::ResetLineKind::problem ||
                    request.verbosity == UploadVerbosity::verbose) {
                    fmt::print("{}\n", line);
                    std::fflush(stdout);
                }
            });
    }
    // Built after the reset, because the board may have come back on another port. The properties
    // hold only a marker for it and needn't be resolved again.
    const platform_config::RecipeValues values = outside_values(resolution, port);
    // The properties are given away here, so everything read from them has to be read above.
    auto recipe = upload_recipe(std::move(*properties), request.verbosity, request.verification);
    if (!recipe) {
        return fail("Failed uploading: {}", recipe.error().message);
    }
    // Held from here, so that a caller stopping the run once it sees the command line also stops the tool.
    HeldStopSignals stop_signals;
    if (request.verbosity == UploadVerbosity::verbose) {
        fmt::print("{}\n", platform_config::replace_markers(*recipe, values));
        std::fflush(stdout);
    }
    // The words are made from the recipe with its markers, not from the line printed above, where
    // the values are already filled in.
    auto words = platform_config::recipe_words(*recipe, values);
    // A recipe can be valid and still hold no word at all; it is stopped here because the first
    // word is taken as the program.
    if (!words || words->empty()) {
        return fail("Failed uploading: {}", words ? "empty upload recipe" : words.error().message);
    }
    ZARN_TRY(run_uploader(*words, stop_signals));
    return port;
}

int report_upload_failure(const Error& error) {
    fmt::print(stderr, "Error during Upload: {}\n", error.message);
    return 1;
}

}  // namespace

// The missing values are checked in a fixed order, board, port, then build folder, and before the
// settings are loaded, so only the first one is reported. Unreadable arguments and settings go
// through the general error report; everything else gets the upload prefix and exit code 1.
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
    auto port = upload(*settings, *request);
    if (!port) {
        return report_upload_failure(port.error());
    }
    // The port is reported after every successful upload, changed or not, so a caller can use it
    // for the next step. Structured formats carry it as both address and label under
    // "updated_upload_port".
    if (invocation.globals.format == OutputFormat::text) {
        fmt::print("New upload port: {} (serial)\n", *port);
    } else {
        json::Object updated;
        updated.set("address", *port);
        updated.set("label", *port);
        updated.set("protocol", "serial");
        json::Object document;
        document.set("updated_upload_port", std::move(updated));
        print_json(document, invocation.globals.format);
    }
    return 0;
}

}  // namespace zarn::cli
