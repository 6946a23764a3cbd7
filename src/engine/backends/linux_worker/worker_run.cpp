/*
 * Runs one compile on a local Linux worker, reached through Docker, WSL or a sandbox, and returns
 * its outcome, an error, or an empty optional that leaves the build to the native path.
 * `run_linux_worker_build` checks config and readiness, stages the sketch, qualifies the
 * toolchain, builds the request and tries reuse. Failing that, `compile_on_worker` sends the
 * stage, runs the worker, fetches the export and judges its receipt. A `Run` collects the facts
 * these steps share and is filled in step by step, so their order matters; `HostPhases` times
 * them.
 */
#include "engine/backends/linux_worker/worker_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/backends/linux_worker/sandbox_command.hpp"
#include "engine/backends/linux_worker/worker_exact_reuse.hpp"
#include "engine/backends/linux_worker/worker_receipt.hpp"
#include "engine/backends/linux_worker/worker_request.hpp"
#include "engine/backends/linux_worker/worker_scripts.hpp"
#include "engine/backends/linux_worker/worker_transport.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "engine/platform_config/runtime_preflight.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::backends::linux_worker {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using documents::linux_backend::LinuxWorkerTransport;
using orchestrator::BuildEventSink;
using orchestrator::CompileOutcome;

// The three sizes cap what is read into memory from the config, the worker's receipt and its
// compile log.
constexpr std::size_t k_max_config_bytes = 1024 * 1024;
constexpr std::size_t k_max_receipt_bytes = 16 * 1024 * 1024;
constexpr std::size_t k_max_log_bytes = 64 * 1024 * 1024;
// Also how late a heartbeat, a progress line or a cancel may be noticed, as the loop in
// `run_worker` looks at them once per wait.
constexpr auto k_poll_interval = std::chrono::milliseconds(100);
// This limit and the next are compared with `>` against whole seconds: the watchdog's cancel goes
// out at 616 seconds, and the kill comes 16 seconds after a cancel.
constexpr std::uint64_t k_watchdog_seconds = 615;
constexpr std::uint64_t k_cancel_grace_seconds = 15;
// Compared with the last component of the Core path, so the folder's name decides.
constexpr std::string_view k_qualified_core_version = "3.3.6";

// Truncates, so 1.9 seconds count as 1. The clock is steady, so setting the system time does not
// disturb the limits.
std::uint64_t whole_seconds_since(Clock::time_point moment) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - moment).count());
}

// The host's phase marks: each phase is the time since the previous mark.
class HostPhases {
public:
    explicit HostPhases(Clock::time_point start) : m_mark(start) {}
    // With a start at 0, marks at 40 ms and 100 ms record 40 and 60. A name used twice keeps the
    // later value.
    void record(const std::string& name) {
        const Clock::time_point now = Clock::now();
        m_phases[name] = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - m_mark).count());
        m_mark = now;
    }
    const std::map<std::string, std::uint64_t>& phases() const { return m_phases; }

private:
    Clock::time_point m_mark;
    std::map<std::string, std::uint64_t> m_phases;
};

// What a run knows once it is staged.
struct Run {
    // Borrowed, like `config`: they point at the caller's inputs and at a local of
    // `run_linux_worker_build`, so a Run must not outlast that call.
    const LinuxWorkerInputs* inputs = nullptr;
    const Config* config = nullptr;
    Clock::time_point start;
    std::string request_id;
    fs::path stage;
    // The stage's path on the worker's side, kept as text because it need not exist on the host;
    // `stage` is the host's own path.
    std::string worker_stage;
    json::Value request;
    std::string cache_key;
    std::string host_toolchain_key;

    const orchestrator::CompileRequest& compile() const { return *inputs->request; }
    const pipeline::BuildScope& scope() const { return *inputs->scope; }
    // The sandbox shares the stage folder itself, as WSL's mapped exchange does.
    bool mapped() const {
        // When true, nothing is copied either way: the transfer is skipped, a cancel is a file
        // written locally and the export is moved by a rename.
        return config->direct_mapped_exchange || config->transport == LinuxWorkerTransport::sandbox;
    }
};

// A scope without a build context counts as not canceled.
bool cancel_requested(const pipeline::BuildScope& scope) {
    const build_services::BuildContext context = pipeline::current_build_context(scope);
    return context && build_services::is_build_cancel_requested(*context);
}

Result<void> create_folder(const fs::path& folder) {
    std::error_code error;
    // Only the error code decides, since `create_directories` returns false for a folder that
    // already exists, which is fine here.
    if (fs::create_directories(folder, error); error) {
        return fail("Cannot create {}: {}", folder.string(), error.message());
    }
    return {};
}

// A missing member matches neither true nor false, so a test for false needs the receipt to say so
// outright.
bool boolean_member_is(const json::Value& object, std::string_view key, bool expected) {
    const json::Value* value = json::find_member(object, key);
    return value != nullptr && *value == json::Value(expected);
}

// An unreadable, oversized or malformed file gives the same log line and an empty result, so a bad
// config never fails the build.
std::optional<Config> read_config(BuildEventSink& sink, const fs::path& file) {
    auto text = platform::fs::read_regular_file_bounded(file, k_max_config_bytes);
    auto config = text ? documents::deserialize_linux_worker_config(*text) : std::unexpected(text.error());
    if (!config) {
        sink.log_line("[LinuxBackend] Invalid opt-in config; native fallback before compilation.\n");
        return std::nullopt;
    }
    return std::move(*config);
}

// Asks first where the context's endpoint is and then whether the container runs, with 3 seconds
// for each question.
Result<void> check_docker_worker_ready(const Config& config) {
    using namespace std::chrono_literals;
    const WorkerOutput context =
        ZARN_TRY(run_worker_transport_with_timeout(config, {"context", "inspect", config.context}, 3s));
    const auto document = json::parse(context.standard_output);
    const json::Value* host = nullptr;
    if (document && document->kind() == json::Kind::array && !document->as_array().empty()) {
        const json::Value* endpoints = &document->as_array().front();
        // Steps down one key at a time through `[{"Endpoints":{"docker":{"Host":"..."}}}]`. A
        // missing level turns the pointer null and the later rounds keep it null. The result
        // points into `document`, which has to stay alive while `host` is used.
        for (const char* key : {"Endpoints", "docker", "Host"}) {
            endpoints = endpoints != nullptr && endpoints->kind() == json::Kind::object
                            ? endpoints->as_object().find(key)
                            : nullptr;
        }
        host = endpoints;
    }
    if (host == nullptr || host->kind() != json::Kind::string) {
        return fail("Missing local endpoint");
    }
    // Only a named pipe or a Unix socket passes; a tcp or ssh endpoint could lead to another
    // machine.
    if (!host->as_string().starts_with("npipe://") && !host->as_string().starts_with("unix://")) {
        return fail("Remote Docker endpoint is not allowed");
    }
    const WorkerOutput running = ZARN_TRY(run_worker_transport_with_timeout(
        config, {"inspect", "--format", "{{.State.Running}}", config.container}, 3s));
    // The command prints its answer with a line break, hence the trim. A container that does not
    // exist shows as a failed status.
    if (!running.status.success() || text::trim_white_space(running.standard_output) != "true") {
        return fail("Optional local worker is not running");
    }
    return {};
}

// The sandbox runs the installation in place: it is ready when it is there.
Result<void> check_sandbox_worker_ready(const Config& config) {
    // For this transport `context` holds the installation folder; for Docker the same field is the
    // name of a context.
    const fs::path installation = config.context;
    if (!platform::fs::disk::is_file(installation / "bin" / "arduino-cli") ||
        !platform::fs::disk::is_folder(installation / "product-builds")) {
        return fail("Local worker installation unavailable");
    }
    return {};
}

Result<void> check_worker_ready(const Config& config) {
    switch (config.transport) {
        case LinuxWorkerTransport::wsl:
            return check_wsl_worker_ready(config);
        case LinuxWorkerTransport::sandbox:
            return check_sandbox_worker_ready(config);
        case LinuxWorkerTransport::docker:
            break;
    }
    // Docker leaves the switch by `break`, so a value outside the enumerators is checked as Docker
    // too.
    return check_docker_worker_ready(config);
}

// The process id and the clock make the id differ between two compiles of the same sketch. It
// names both stage folders, for which a hex digest needs no escaping.
Result<std::string> new_request_id(const orchestrator::CompileRequest& request) {
    const auto since_epoch = platform::fs::disk::wall_now().time_since_epoch();
    if (since_epoch.count() < 0) {
        return fail("System clock is earlier than the Unix epoch");
    }
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return hash::sha256_hex(fmt::format("{}:{}:{}:{}:{}", ::getpid(), nanoseconds, request.board.text(),
                                        request.build_signature, hash::sha256_hex(request.code)));
}

// Null means the key is absent. The pointer belongs to the map and is valid as long as the map
// keeps that entry.
const std::string* find_property(const platform_config::PlatformPropertyMap& properties,
                                 const std::string& key) {
    const auto found = properties.find(key);
    return found == properties.end() ? nullptr : &found->second;
}

// Runs the host's compiler once for its version text. A missing property, a failed run or unusable
// output is an error, and the caller passes it on instead of falling back.
Result<std::string> host_compiler_version(const platform_config::PlatformPropertyMap& properties,
                                          const pipeline::BuildScope& scope) {
    const std::string* folder = find_property(properties, "compiler.path");
    if (folder == nullptr) {
        return fail("Missing compiler path");
    }
    const std::string* program = find_property(properties, "compiler.cpp.cmd");
    if (program == nullptr) {
        return fail("Missing compiler executable");
    }
    const fs::path compiler = fs::path(*folder) / *program;
    auto run = build_services::run_managed_subprocess(
        platform::process::make_command(compiler.string(), {"--version"}),
        pipeline::current_build_context(scope));
    if (!run) {
        return fail("{}", run.error().message);
    }
    if (run->status != 0) {
        return fail("Cannot authenticate the host compiler version");
    }
    const std::string output = text::to_valid_utf8(run->stdout_bytes);
    // Without a line break `find` gives npos and `substr` takes the whole output.
    const std::string_view first_line = std::string_view(output).substr(0, output.find('\n'));
    const std::size_t space = first_line.find(' ');
    if (output.empty() || space == std::string_view::npos) {
        return fail("Missing compiler version text");
    }
    // Drops the program's name: "tool-g++ (label) 1.2" gives "(label) 1.2".
    return std::string(first_line.substr(space + 1));
}

// A value that is not valid UTF-8 counts as unset. The text is passed on unparsed, and the request
// shows null when there is none.
std::optional<std::string> source_date_epoch() {
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    if (value == nullptr || !text::is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

// What the request builder needs of the host's toolchain; none when the Core is not the qualified one.
struct HostToolchain {
    platform_config::PlatformPropertyMap properties;
    fs::path core;
    fs::path sdk;
    std::string compiler_version;
};

// Has three outcomes: a toolchain, an empty optional when the Core does not qualify, which means
// native fallback, and an error that ends the build.
Result<std::optional<HostToolchain>> qualify_host_toolchain(BuildEventSink& sink, const Run& run) {
    const orchestrator::CompileRequest& request = run.compile();
    platform_config::PropertyResolutionRequest resolution;
    resolution.root = request.sysroot.root;
    resolution.fqbn = request.board.text();
    resolution.build_path = run.stage / "build";
    resolution.source_path = run.stage / "source" / "sketch";
    resolution.project_name = "sketch";
    HostToolchain host;
    host.properties = ZARN_TRY(platform_config::resolve_platform_properties(resolution, request.board));
    const std::string* core = find_property(host.properties, "runtime.platform.path");
    if (core == nullptr) {
        return fail("Missing Core path");
    }
    host.core = *core;
    // A path ending in "esp32/3.3.6" passes, while a trailing separator would leave `filename()`
    // empty and fall back. The two local files are Arduino's way of overriding a Core's
    // properties, so with either present the Core's name no longer tells how it behaves.
    if (host.core.filename() != k_qualified_core_version ||
        platform::fs::disk::entry(host.core / "platform.local.txt", platform::fs::disk::Links::own).exists() ||
        platform::fs::disk::entry(host.core / "boards.local.txt", platform::fs::disk::Links::own).exists()) {
        sink.log_line("[LinuxBackend] Unqualified Core/version/local override; native fallback.\n");
        return std::nullopt;
    }
    const platform_config::BoardRuntimePreflight preflight =
        platform_config::preflight_board_runtime(host.properties);
    // A blocked board is an error, not a fallback.
    if (preflight.blocked()) {
        return fail("{}", platform_config::board_runtime_preflight_message(preflight, request.board.text()));
    }
    // Starts a process, so it comes after the checks that can already rule the toolchain out.
    host.compiler_version = ZARN_TRY(host_compiler_version(host.properties, run.scope()));
    const std::string* sdk = find_property(host.properties, "compiler.sdk.path");
    if (sdk == nullptr) {
        return fail("Missing SDK path");
    }
    host.sdk = *sdk;
    return host;
}

std::string host_toolchain_key(const Run& run, const HostToolchain& host) {
    // The JSON array keeps the parts apart: "ab" with "c" and "a" with "bc" hash differently,
    // which plain joining would not ensure. The paths are included, so the same identity in
    // another folder gets its own inventories.
    const json::Array identity = {run.compile().toolchain_lease.toolchain_identity, host.core.string(),
                                  host.sdk.string()};
    return hash::sha256_hex(json::write(json::Value(identity), json::Layout::compact));
}

Result<json::Value> build_request(const Run& run, const HostToolchain& host) {
    const orchestrator::CompileRequest& request = run.compile();
    WorkerRequestInputs inputs;
    inputs.config = run.config;
    // A hit spares hashing the whole Core and SDK trees. It returns a copy, so moving the maps out
    // leaves the memory intact.
    if (auto cached = run.inputs->memory->find_worker_inventory(run.host_toolchain_key)) {
        inputs.core_files = std::move(cached->core_files);
        inputs.sdk_files = std::move(cached->sdk_files);
    } else {
        inputs.core_files = ZARN_TRY(hash_resource_tree(host.core, true));
        inputs.sdk_files = ZARN_TRY(hash_resource_tree(host.sdk, true));
    }
    inputs.sketch = request.code;
    inputs.stage_folder = run.stage;
    inputs.library_folders = request.libraries;
    // A property the host lacks is skipped here. The request builder then refuses with, for
    // example, "Missing identity build.f_cpu", and the caller falls back to the native build.
    for (const char* key : {"build.f_cpu", "build.fqbn", "build.mcu", "build.variant"}) {
        if (const std::string* value = find_property(host.properties, key)) {
            inputs.resolved_properties.emplace(key, *value);
        }
    }
    inputs.board = request.board;
    inputs.build_signature = request.build_signature;
    // Takes the lease's identity itself; the hashed key of the same name in `Run` is the one used
    // with the result memory.
    inputs.host_toolchain_key = request.toolchain_lease.toolchain_identity;
    inputs.compiler_version = host.compiler_version;
    inputs.request_id = run.request_id;
    inputs.jobs = request.jobs;
    inputs.clean = run.inputs->clean;
    inputs.source_date_epoch = source_date_epoch();
    // The hash enters the cache key, so a changed worker script no longer matches earlier results.
    inputs.worker_script_sha256 = hash::sha256_hex(product_worker_script());
    inputs.build_context = pipeline::current_build_context(run.scope());
    return build_linux_worker_request(inputs);
}

// The worker's command: the container's or distribution's python, or the sandbox around this host's.
Result<platform::process::ProcessCommand> worker_command(const Run& run) {
    const std::string script = run.worker_stage + "/product_worker.py";
    if (run.config->transport == LinuxWorkerTransport::sandbox) {
        return sandbox_command(run.config->docker_path,
                               SandboxLayout{run.config->context, run.stage, run.worker_stage},
                               {"/usr/bin/python3", script, run.worker_stage});
    }
    // "-i" keeps standard input open through the transport; the heartbeats travel over it.
    return worker_transport_command(
        *run.config, {"exec", "-i", run.config->container, "python3", script, run.worker_stage});
}

Result<void> transfer_stage(const Run& run) {
    if (run.mapped()) {
        return {};
    }
    // The target must not exist yet: `docker cp` would then put the stage inside it, one level too
    // deep. The request id in the name keeps it unique.
    const WorkerOutput copied = ZARN_TRY(run_worker_transport_with_timeout(
        *run.config, {"cp", run.stage.string(), run.config->container + ":" + run.worker_stage},
        std::chrono::seconds(60)));
    if (!copied.status.success()) {
        return fail("Linux source transfer failed: {}", copied.standard_error);
    }
    return {};
}

// The signal is an empty file named "cancel" in the worker's stage. True means the file was made,
// not that the worker has stopped.
bool send_cancel(const Run& run) {
    if (run.mapped()) {
        return static_cast<bool>(platform::fs::write_scratch_file(run.stage / "cancel", ""));
    }
    // The path goes in as an argument, so it needs no quoting within the Python text. The call may
    // hold up the loop in `run_worker` for up to 5 seconds.
    const auto touched = run_worker_transport_with_timeout(
        *run.config,
        {"exec", run.config->container, "python3", "-c",
         "from pathlib import Path; import sys; Path(sys.argv[1]).touch()", run.worker_stage + "/cancel"},
        std::chrono::seconds(5));
    return touched && touched->status.success();
}

// One "." on the worker's standard input renews its heartbeat; a worker that has gone is not an error.
bool send_heartbeat(const platform::process::Fd& input) {
    return static_cast<bool>(platform::fs::write_to_pipe(input, "."));
}

// `cancel_sent` stays true even if the worker then ends normally, and `accept_compile` rejects
// such a result. `output` is all of standard output followed by all of standard error, not the two
// interleaved.
struct WorkerEnd {
    platform::process::ExitStatus status;
    bool cancel_sent = false;
    std::string output;
};

// Runs the worker to its end: heartbeats, progress, the user's cancel or the watchdog's, and the kill
// of the local command when a cancel goes unanswered.
Result<WorkerEnd> run_worker(BuildEventSink& sink, const Run& run) {
    platform::process::ProcessCommand command = ZARN_TRY(worker_command(run));
    command.stdin_mode = platform::process::StreamMode::pipe;
    command.stdout_mode = platform::process::StreamMode::pipe;
    command.stderr_mode = platform::process::StreamMode::pipe;
    auto child = platform::process::ChildProcess::spawn(command);
    if (!child) {
        return fail("Cannot start the Linux worker: {}", child.error().message);
    }
    const platform::process::Fd input = child->take_stdin();
    if (!input.valid()) {
        return fail("Missing worker heartbeat pipe");
    }
    // The first beat has to get through, or the run fails; the results of the later ones are
    // ignored.
    if (auto written = platform::fs::write_to_pipe(input, "."); !written) {
        return fail("Cannot write the worker heartbeat: {}", written.error().text());
    }
    const platform::process::Fd out = child->take_stdout();
    if (!out.valid()) {
        return fail("Missing worker stdout");
    }
    const platform::process::Fd err = child->take_stderr();
    if (!err.valid()) {
        return fail("Missing worker stderr");
    }
    // Written by the reader threads, so neither string may be read before `join_readers` has
    // returned.
    Result<std::string> standard_output = std::string();
    std::string standard_error;
    // Each stream gets its own thread, since a worker that fills one pipe while the host reads the
    // other would block. From here on each way out has to join both first: destroying a joinable
    // `std::thread` terminates the program.
    std::thread out_reader([&] { standard_output = read_worker_stdout_lines(out); });
    std::thread err_reader([&] { standard_error = read_worker_stderr_text(err); });
    const auto join_readers = [&] {
        out_reader.join();
        err_reader.join();
    };

    const Clock::time_point worker_start = Clock::now();
    // Beats fall due at 1, 3, 5 seconds and so on, progress at 5, 10, 15.
    std::uint64_t next_heartbeat = 1;
    std::uint64_t next_progress = 5;
    std::optional<Clock::time_point> cancel_sent;
    WorkerEnd end;
    for (;;) {
        auto status = child->wait_until(Clock::now() + k_poll_interval);
        if (!status) {
            // The kill comes before the join, as the readers may wait for as long as the worker
            // holds its ends of the pipes.
            child->kill_tree();
            join_readers();
            return std::unexpected(std::move(status.error()));
        }
        // Looked at before the cancel and the watchdog, so a worker that has already ended is not
        // sent a cancel.
        if (*status) {
            end.status = **status;
            break;
        }
        const std::uint64_t elapsed = whole_seconds_since(worker_start);
        if (elapsed >= next_heartbeat) {
            send_heartbeat(input);
            // Advances from the planned time and not from now, so after a stall the missed beats
            // follow one per round until the schedule is caught up.
            next_heartbeat += 2;
        }
        if (elapsed >= next_progress) {
            sink.progress(3.0F, fmt::format("Local Linux compilation: {}s elapsed", elapsed));
            next_progress += 5;
        }
        // Sent once, for the user or the watchdog. The loop goes on waiting and beating, which
        // gives the worker time to end by itself.
        if (!cancel_sent && (cancel_requested(run.scope()) || elapsed > k_watchdog_seconds)) {
            sink.log_line(fmt::format("[LinuxBackend] Cancellation sent to worker: {}\n", send_cancel(run)));
            // Set after the sending, so a slow send does not use up the grace period, and set even
            // if it failed, so an unreachable worker still gets killed.
            cancel_sent = Clock::now();
        }
        if (cancel_sent && whole_seconds_since(*cancel_sent) > k_cancel_grace_seconds) {
            // This ends the local command. A process started in the container can outlive it, so
            // the run reports an error and not a plain cancel.
            child->kill_tree();
            (void)child->wait();
            join_readers();
            return fail(
                "Linux worker cancellation could not confirm remote cleanup; output rejected (worker "
                "watchdog "
                "remains active)");
        }
    }
    join_readers();
    end.cancel_sent = cancel_sent.has_value();
    // A failure in reading standard output surfaces here and rejects the run, even if the worker
    // exited with success.
    end.output = ZARN_TRY(std::move(standard_output)) + standard_error;
    return end;
}

// Called whatever the worker's exit status was, because a failed compile also reports through the
// receipt in its export.
Result<fs::path> take_export(const Run& run, const WorkerEnd& end) {
    const fs::path output = run.stage / "artifacts" / "sketch";
    // Only the parent is made: if `output` existed, `docker cp` would place the export inside it
    // as a subfolder.
    ZARN_TRY(create_folder(output.parent_path()));
    if (!run.mapped()) {
        const WorkerOutput copied = ZARN_TRY(run_worker_transport_with_timeout(
            *run.config, {"cp", run.config->container + ":" + run.worker_stage + "/export", output.string()},
            std::chrono::seconds(60)));
        if (!copied.status.success()) {
            return fail("Linux result export failed; no success published: {}", end.output);
        }
        return output;
    }
    std::error_code error;
    // Both paths lie in the stage folder, so the export changes its name without its files being
    // copied.
    if (fs::rename(run.stage / "export", output, error); error) {
        return std::unexpected(
            Error{"WSL mapped export is incomplete; no success published", {error.message()}});
    }
    return output;
}

// Makes diagnostics point at the host's file: "/w/sketch.ino:3:1: error" becomes the staged
// sketch's path followed by ":3:1: error". The search resumes behind the inserted text, so a
// staged path that contains the remote one is not replaced again. An empty remote path would match
// everywhere and never end, hence the test in the loop.
std::string with_staged_source(const Run& run, std::string text, const std::string& remote_source) {
    const std::string staged = text::to_valid_utf8((run.stage / "source" / "sketch" / "sketch.ino").string());
    for (std::size_t at = text.find(remote_source); !remote_source.empty() && at != std::string::npos;
         at = text.find(remote_source, at + staged.size())) {
        text.replace(at, remote_source.size(), staged);
    }
    return text;
}

// The verdict on a receipt that reports success: proven files, the same toolchain, then publication.
Result<CompileOutcome> accept_compile(BuildEventSink& sink, const Run& run, const WorkerEnd& end,
                                      const fs::path& output, const json::Value& receipt,
                                      HostPhases& phases) {
    const orchestrator::CompileRequest& request = run.compile();
    // A receipt of success is not enough: a failed exit or a cancel, the watchdog's included,
    // rejects the output even if its files are complete.
    if (!end.status.success() || end.cancel_sent) {
        return fail("Linux worker transport failed; output rejected");
    }
    ZARN_TRY(verify_worker_artifacts(output, receipt));
    // Checked after the compile because the installation may have changed while the worker ran;
    // the result must not be recorded for a toolchain it was not built with.
    ZARN_TRY(pipeline::revalidate_toolchain_identity(request.toolchain_lease, request.sysroot.root,
                                                     request.board));
    const std::string log =
        ZARN_TRY(platform::fs::read_regular_file_bounded(output / "compile.log", k_max_log_bytes));
    const std::string* remote_source = json::find_string(receipt, "remoteSource");
    // Required here, while the failure path in `compile_on_worker` does without it and leaves the
    // text unchanged.
    if (remote_source == nullptr) {
        return fail("Missing source alias");
    }
    const std::string success = fmt::format(
        "[INFO] Build backend: linux-worker-v1 (opt-in, official Arduino CLI)\n[Timing] Linux backend "
        "end-to-end: {}ms (includes readiness, sync, compile, export, verification)\n{}",
        time::elapsed_milliseconds(run.start), with_staged_source(run, log, *remote_source));
    sink.log_line(success);
    // Has to come before publication, which takes the phases as they are at that moment; a later
    // mark would be missing from them.
    phases.record("resultValidationMs");
    // An error in publishing fails the build although the compile succeeded, so completion is
    // reported only after it.
    ZARN_TRY(publish_worker_result(
        *run.inputs->memory,
        PublishedCompile{output, run.request, receipt, phases.phases(), run.request_id, run.cache_key,
                         run.host_toolchain_key, request.code, run.start, run.config}));
    sink.progress(100.0F, "Compilation complete");
    return CompileOutcome{output, success};
}

// From the staged request to the verdict: the worker compiles, the host takes its export and judges it.
Result<std::optional<CompileOutcome>> compile_on_worker(BuildEventSink& sink, Run& run, HostPhases& phases) {
    // The request and the scripts have to be in the stage before `transfer_stage`, which copies
    // the folder as it stands.
    ZARN_TRY(platform::fs::write_scratch_file(run.stage / "request.json",
                                              json::write(run.request, json::Layout::pretty_sorted)));
    ZARN_TRY(write_worker_scripts(run.stage));
    ZARN_TRY(transfer_stage(run));
    phases.record("stageTransferMs");
    // The last check before the worker is started.
    ZARN_TRY(pipeline::check_build_canceled(run.scope()));
    sink.log_line(
        fmt::format("[LinuxBackend] Actual request {}; source/libraries staged for verification in {}ms. "
                    "Native caches are "
                    "not used.\n",
                    run.request_id, time::elapsed_milliseconds(run.start)));

    const WorkerEnd end = ZARN_TRY(run_worker(sink, run));
    sink.log_line(end.output);
    phases.record("workerTransportMs");

    const fs::path output = ZARN_TRY(take_export(run, end));
    phases.record("artifactTransferMs");
    const json::Value receipt = ZARN_TRY(json::parse(ZARN_TRY(
        platform::fs::read_regular_file_bounded(output / "backend-receipt.json", k_max_receipt_bytes))));
    // The receipt is checked against this run's request before its verdict is read.
    ZARN_TRY(check_worker_receipt(receipt, run.request));
    // Comes before the verdict, so a canceled build is reported as canceled and not as a failed
    // compile or a fallback.
    ZARN_TRY(pipeline::check_build_canceled(run.scope()));
    if (boolean_member_is(receipt, "success", true)) {
        return ZARN_TRY(accept_compile(sink, run, end, output, receipt, phases));
    }
    // Falls back only if the receipt both allows it and states that no compile began. After a
    // started compile, such as one that found an error in the sketch, the failure is final.
    if (boolean_member_is(receipt, "fallbackAllowed", true) &&
        boolean_member_is(receipt, "compileStarted", false)) {
        const json::Value* error = receipt.as_object().find("error");
        sink.log_line(
            fmt::format("[LinuxBackend] Pre-compile verification rejected worker; native fallback: {}\n",
                        json::write(error != nullptr ? *error : json::Value())));
        return std::nullopt;
    }
    // Without an "error" text in the receipt, the worker's own output serves as the message.
    std::string failure = json::string_or(receipt, "error", end.output);
    if (const std::string* remote_source = json::find_string(receipt, "remoteSource")) {
        failure = with_staged_source(run, std::move(failure), *remote_source);
    }
    sink.log_line(failure);
    return fail("Linux worker compile failed (no native retry): {}", failure);
}

}  // namespace

// The steps before the request id only read and probe, so a fallback up to there leaves no stage
// folder behind.
Result<std::optional<CompileOutcome>> run_linux_worker_build(BuildEventSink& sink,
                                                             const LinuxWorkerInputs& inputs,
                                                             const std::optional<fs::path>& config_file) {
    if (!config_file) {
        return std::nullopt;
    }
    Run run;
    run.inputs = &inputs;
    // Taken before the config is read, so the readiness phase and the end-to-end time include that
    // step.
    run.start = Clock::now();
    HostPhases phases(run.start);
    const orchestrator::CompileRequest& request = *inputs.request;
    const std::optional<Config> config = read_config(sink, *config_file);
    // The board's text has to match a listed one exactly. An unlisted board falls back without a
    // log line.
    if (!config || std::find(config->allowed_fqbns.begin(), config->allowed_fqbns.end(),
                             request.board.text()) == config->allowed_fqbns.end()) {
        return std::nullopt;
    }
    // Points into the local `config`, which therefore must not be changed or moved while `run` is
    // in use.
    run.config = &*config;
    if (auto in_scope = check_worker_scope(*config); !in_scope) {
        sink.log_line(fmt::format("[LinuxBackend] Native fallback: {}\n", in_scope.error().message));
        return std::nullopt;
    }
    ZARN_TRY(pipeline::check_build_canceled(run.scope()));
    if (auto ready = check_worker_ready(*config); !ready) {
        // A cancel during the probe can look like a worker that is not ready. Without this second
        // check, a canceled build would go on natively.
        ZARN_TRY(pipeline::check_build_canceled(run.scope()));
        sink.log_line(fmt::format(
            "[LinuxBackend] Native fallback before compilation: {} ({}ms). No software installed; cold start "
            "occurs only when explicitly configured.\n",
            ready.error().message, time::elapsed_milliseconds(run.start)));
        return std::nullopt;
    }
    phases.record("readinessMs");
    sink.progress(2.0F, "Preparing verified local Linux worker");

    run.request_id = ZARN_TRY(new_request_id(request));
    run.stage = inputs.builds_root / "linux-worker" / run.request_id;
    run.worker_stage = "/tmp/zarn-product-" + run.request_id;
    ZARN_TRY(create_folder(run.stage / "source" / "sketch"));
    // `with_staged_source` directs diagnostics to this same path, so the two have to change
    // together.
    ZARN_TRY(platform::fs::write_scratch_file(run.stage / "source" / "sketch" / "sketch.ino", request.code));
    const std::optional<HostToolchain> host = ZARN_TRY(qualify_host_toolchain(sink, run));
    if (!host) {
        return std::nullopt;
    }
    // Set before `build_request`, which looks up the remembered inventories by it.
    run.host_toolchain_key = host_toolchain_key(run, *host);
    auto built = build_request(run, *host);
    // Inputs the request builder refuses lead to the native build and not to an error, unless the
    // build was canceled meanwhile.
    if (!built) {
        ZARN_TRY(pipeline::check_build_canceled(run.scope()));
        sink.log_line(fmt::format("[LinuxBackend] Input synchronization not supported; native fallback: {}\n",
                                  built.error().message));
        return std::nullopt;
    }
    run.request = std::move(*built);
    // The lambda gives the lookup a `Result` of its own, so a request without the key ends the run
    // through `ZARN_TRY`.
    run.cache_key = ZARN_TRY([&]() -> Result<std::string> {
        if (const std::string* key = json::find_string(run.request, "cacheKey")) {
            return *key;
        }
        return fail("Missing worker cache identity");
    }());
    phases.record("inputPreparationMs");

    // Filled by position, so the order here has to follow the members of `ReuseOffer`.
    const ReuseOffer offer{run.cache_key,
                           request.code,
                           inputs.clean,
                           request.compatibility_route,
                           &request.toolchain_lease,
                           request.sysroot.root,
                           request.board,
                           run.stage,
                           run.request_id,
                           run.start,
                           run.config,
                           inputs.scope};
    // Tried before anything is sent to the worker: a hit returns an earlier result with no
    // compile, an empty answer goes on to the worker, and an error ends the build.
    if (auto reused = ZARN_TRY(try_worker_exact_reuse(sink, *inputs.memory, offer))) {
        return reused;
    }
    return compile_on_worker(sink, run, phases);
}

}  // namespace zarn::engine::backends::linux_worker
