/*
 * Runs one build through an external engine and returns its exported firmware, or nothing when the
 * configuration or the engine's own answer declines. run_native_graph_build fills one RunState
 * step by step and hands it read-only to the later steps. The request goes either to a node child
 * process or to a loopback controller, and both ways end in the same EngineAnswer. accept_answer
 * has to pass that answer before deliver exports the artifacts, rechecks the toolchain, writes the
 * receipts and acknowledges. A decline travels as an empty optional or false, while other problems
 * travel as errors that end the compile.
 */
#include "engine/backends/v9/native_graph_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/hex/hex.hpp"
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/backends/build_paths/build_paths.hpp"
#include "engine/backends/v9/exported_artifacts.hpp"
#include "engine/backends/v9/host_config.hpp"
#include "engine/backends/v9/loopback_controller.hpp"
#include "engine/backends/v9/request_names.hpp"
#include "engine/backends/v9/result_acceptance.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/documents/backend_config.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::backends::v9 {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orchestrator::BuildEventSink;
using orchestrator::CompileOutcome;

constexpr std::size_t k_max_config_bytes = 1024 * 1024;
// Bounds the node process's standard output at 33,554,432 bytes; a result of exactly that size
// still passes. The test runs on the collected output, ahead of the JSON parse.
constexpr std::size_t k_max_result_bytes = 32ull * 1024 * 1024;
constexpr std::size_t k_live_line_capacity = 64;
constexpr auto k_waiting_period = std::chrono::seconds(5);
// Matched with its final space. Lines that start with it are left out of the log returned by the
// node bridge, because the sink has already received them live.
constexpr std::string_view k_progress_prefix = "[V9 进度] ";
constexpr std::string_view k_cancelled = "ZARN_BUILD_CANCELED: build cancelled by user";

// Switches a loopback engine reads only when the configuration sets them to true.
constexpr std::array<std::string_view, 13> k_true_switches = {
    "noOpReference",           "validationReference",          "frontendReference",
    "historyReference",        "discoveryPreprocessReference", "discoveryCompileReference",
    "coldPipelineReference",   "nativeImageReference",         "assetOpenReference",
    "coldReference",           "avrPropertiesReference",       "esp32PropertiesReference",
    "directExecutionReference"};
// Switches it reads as given, either boolean.
constexpr std::array<std::string_view, 2> k_boolean_switches = {"discoveryBatchReference",
                                                                "coldLibraryPchReference"};

enum class Transport { node_bridge, host_loopback };

struct EngineAnswer {
    json::Value result;
    std::string log;
    // True when the node process exited with status 0. The loopback path has no exit status and
    // sets it to true. It is read only after the result itself has been judged.
    bool bridge_ok = false;
};

// What one run knows once its folders and request exist.
struct RunState {
    // Borrowed from a local of run_native_graph_build that outlives the run; nothing here owns it.
    const documents::native_graph_backend::Config* config = nullptr;
    Transport transport = Transport::host_loopback;
    // Holds a value whenever transport is host_loopback, and stays empty for the node bridge. The
    // loopback calls rely on that when they dereference it.
    std::optional<LocalControllerEndpoint> endpoint;
    Clock::time_point start;
    std::uint64_t pre_compile_identity_ms = 0;
    std::string source_sha256;
    std::string request_id;
    // Named by the session key, so a later run with equal inputs gets the same folder, whereas
    // request_folder is named by request_id and belongs to this run alone.
    fs::path session_folder;
    fs::path request_folder;
    json::Value request;
};

// Truncates to full seconds: 4.9 s gives 4 and 5.9 s gives 5. The steady clock keeps the count
// from jumping when the system time is set.
std::uint64_t whole_seconds_since(Clock::time_point moment) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - moment).count());
}

Result<std::uint64_t> unix_nanoseconds() {
    const auto since_epoch = platform::fs::disk::wall_now().time_since_epoch();
    // A negative count would turn into a huge number in the unsigned cast below, so it is refused
    // first.
    if (since_epoch.count() < 0) {
        return fail("System clock is earlier than the Unix epoch");
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

Result<void> create_folder(const fs::path& folder) {
    std::error_code error;
    // The error code decides, not the return value: create_directories also returns false when the
    // folder already exists, which is the normal case for a session folder that is used again.
    if (fs::create_directories(folder, error); error) {
        return fail("Cannot create {}: {}", folder.string(), error.message());
    }
    return {};
}

// Every file of a run lies in its own request folder, which no later run reads back.
Result<void> write_document(const fs::path& file, const json::Value& document, json::Layout layout) {
    return platform::fs::write_scratch_file(file, json::write(document, layout));
}

// Distinguishes a build without project files from one with an empty set: a null scope gives a
// default json::Value, an empty map gives an empty array.
json::Value project_files_member(const pipeline::SharedCompileScope& files) {
    if (!files) {
        return json::Value();
    }
    json::Array entries;
    for (const auto& [name, content] : *files) {
        json::Object entry;
        entry.set("name", name);
        // Hex keeps arbitrary file bytes intact inside JSON text; a file holding "AB" and a line
        // feed is sent as "41420a".
        entry.set("hex", hex::to_lower(content));
        entries.push_back(json::Value(std::move(entry)));
    }
    return json::Value(std::move(entries));
}

// Loopback needs both an AVR or ESP32 board and no bridgeReference set to true. An AVR board
// without the switch uses loopback, the same board with it uses the node bridge, and other boards
// use the bridge whatever the switch says. Only a JSON true counts, so bridgeReference false
// changes nothing.
Transport choose_transport(const documents::native_graph_backend::Config& config,
                           const fqbn::BoardTarget& board) {
    const auto bridge = config.further.find("bridgeReference");
    const bool bridge_reference = bridge != config.further.end() && bridge->second == json::Value(true);
    const bool loopback_target = board.is_avr() || board.is_esp32();
    return loopback_target && !bridge_reference ? Transport::host_loopback : Transport::node_bridge;
}

// Has to run after request_document, since a noOpReference of true replaces the false written
// there. In the first list a value other than true is skipped. In the second an explicit false is
// passed on as well, and only a missing or non-boolean value is skipped.
void copy_reference_switches(const documents::native_graph_backend::Config& config, json::Object& request) {
    for (const std::string_view name : k_true_switches) {
        const auto value = config.further.find(std::string(name));
        if (value != config.further.end() && value->second == json::Value(true)) {
            request.set(std::string(name), true);
        }
    }
    for (const std::string_view name : k_boolean_switches) {
        const auto value = config.further.find(std::string(name));
        if (value != config.further.end() && value->second.kind() == json::Kind::boolean) {
            request.set(std::string(name), value->second);
        }
    }
}

// Needs both folders, the request id and the source hash to be set in run already. The engine's
// workspace lies in the session folder, while the source copy and the receipt path lie in the
// request folder, so two requests of one session don't overwrite each other's inputs.
json::Object request_document(const NativeGraphInputs& inputs, const RunState& run) {
    const orchestrator::CompileRequest& request = *inputs.request;
    const fs::path staging = run.request_folder;
    json::Array libraries;
    for (const fs::path& library : request.libraries) {
        libraries.push_back(json::Value(library.string()));
    }
    json::Object document;
    document.set("sysroot", request.sysroot.root.string());
    document.set("workspace", run.session_folder.string());
    document.set("sketchDir", (run.session_folder / "source" / "sketch").string());
    document.set("sourceFile", (staging / "source.ino").string());
    document.set("requestId", run.request_id);
    document.set("sourceSha256", run.source_sha256);
    document.set("receiptPath", (staging / "native-graph-receipt.json").string());
    document.set("fqbn", request.board.text());
    document.set("projectFiles", project_files_member(pipeline::current_compile_scope(*inputs.scope)));
    document.set("cli", (sysroot::sysroot_bin_dir(request.sysroot) / "arduino-cli").string());
    document.set("cliConfig", (request.sysroot.root / "arduino-cli.yaml").string());
    document.set("ninja", run.config->ninja_path);
    document.set("libraries", std::move(libraries));
    // Keeps the job count between 1 and 8: a request for 0 jobs becomes 1, and 16 becomes 8.
    document.set("jobs", std::clamp<std::uint32_t>(request.jobs, 1, 8));
    document.set("buildSignature", request.build_signature);
    document.set("forceClean", inputs.force_clean);
    // This is the default for both transports; copy_reference_switches may turn it to true for the
    // loopback one.
    document.set("noOpReference", false);
    document.set("allowNoWork", true);
    document.set("quiet", false);
    return document;
}

// The session and request folders, created and proven to lie inside the build cache root.
Result<void> prepare_workspace(const NativeGraphInputs& inputs, RunState& run, std::string_view session_key) {
    fs::path root = inputs.builds_root / "v9";
    if (run.config->workspace_namespace) {
        root /= *run.config->workspace_namespace;
    }
    const fs::path session = root / "sessions" / std::string(session_key);
    const fs::path request = root / "requests" / run.request_id;
    // Both folders are made before they are resolved, so the check below looks at paths that
    // exist.
    ZARN_TRY(create_folder(request));
    ZARN_TRY(create_folder(session / "source" / "sketch"));
    const auto canonical_session = resolve_in_builds_root(inputs.builds_root, session);
    if (!canonical_session) {
        return fail("Native graph workspace is outside the managed build root");
    }
    const auto canonical_request = resolve_in_builds_root(inputs.builds_root, request);
    if (!canonical_request) {
        return fail("Native graph request staging path is outside the managed build root");
    }
    // Only the resolved paths are kept. Every path put in the request or used for the export is
    // built on them, so the location that was checked is also the one used.
    run.session_folder = *canonical_session;
    run.request_folder = *canonical_request;
    return {};
}

// Pieces of output need not end at a line break, so the unfinished rest stays in pending for the
// next call. After "ab\ncd" the sink gets "ab\n" and pending holds "cd"; a following "e\n" then
// gives "cde\n". The caller has to flush whatever remains at the end.
void log_complete_lines(BuildEventSink& sink, std::string& pending, std::string_view text) {
    pending.append(text);
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        sink.log_line(std::string_view(pending).substr(0, end + 1));
        pending.erase(0, end + 1);
    }
}

// The engine's standard error without its live progress lines.
std::string strip_v9_progress_lines(std::string_view standard_error) {
    const std::string text = text::to_valid_utf8(standard_error);
    std::string log;
    // A flag rather than a test for an empty log, because an empty first line that is kept must
    // still be followed by its line feed.
    bool first = true;
    for (std::string_view line : text::split_all(text, '\n')) {
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Skipped before the separator is added, so a dropped line leaves no blank one: "a\r\n[V9
        // 进度] x\nb" becomes "a\nb".
        if (line.starts_with(k_progress_prefix)) {
            continue;
        }
        if (!first) {
            log += '\n';
        }
        log.append(line);
        first = false;
    }
    return log;
}

// The engine path goes in front of the given arguments because node takes the script to run as its
// first argument. Both streams are piped: standard output carries the JSON reply and standard
// error carries the log, and they must stay apart for the reply to parse.
platform::process::ProcessCommand engine_command(const RunState& run, const NativeGraphInputs& inputs,
                                                 std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), run.config->engine_path);
    platform::process::ProcessCommand command =
        platform::process::make_command(run.config->node_path, arguments);
    command.working_directory = inputs.request->sysroot.root;
    command.stdout_mode = platform::process::StreamMode::pipe;
    command.stderr_mode = platform::process::StreamMode::pipe;
    return command;
}

// Turns the process layer's error type into the one ZARN_TRY passes on here, keeping only its
// message.
Result<build_services::ManagedOutput> as_result(
    build_services::ProcessResult<build_services::ManagedOutput> run) {
    if (!run) {
        return fail("{}", run.error().message);
    }
    return std::move(*run);
}

// Node runs the engine; its standard-error lines reach the sink as they come, and a waiting line when
// it has been silent for five seconds at a tick.
Result<EngineAnswer> run_node_bridge(BuildEventSink& sink, const NativeGraphInputs& inputs,
                                     const RunState& run) {
    const build_services::BuildContext context = pipeline::current_build_context(*inputs.scope);
    auto channel = runtime::make_bounded_channel<std::string>(k_live_line_capacity);
    build_services::ProcessResult<build_services::ManagedOutput> outcome;
    // The subprocess call occupies its own thread so that this one can forward lines and log
    // waiting times. The sender is moved into that call, which lets the channel end with it. The
    // thread writes outcome by reference, so outcome may be read only after the join.
    std::thread engine([&, sender = std::move(channel.first)]() mutable {
        outcome = build_services::run_managed_subprocess(
            engine_command(run, inputs, {"--config", (run.request_folder / "request.json").string()}),
            context, std::move(sender));
    });
    runtime::ChannelReceiver<std::string>& receiver = channel.second;
    std::string pending;
    Clock::time_point last_output = Clock::now();
    Clock::time_point next_tick = last_output + k_waiting_period;
    for (;;) {
        std::optional<std::string> text = receiver.receive_until(next_tick);
        if (text) {
            last_output = Clock::now();
            log_complete_lines(sink, pending, *text);
            continue;
        }
        // An empty receive means either that the tick is due or that the channel has ended, and
        // the clock tells them apart. With a tick at 5 s, an empty receive at 2 s is the end. If
        // the channel ends just as the tick falls due, the tick moves on and the next empty
        // receive leaves the loop.
        if (Clock::now() < next_tick) {
            break;  // standard error ended
        }
        next_tick += k_waiting_period;
        // Recent output suppresses the line. With the last output at 3 s, the tick at 5 s sees 2 s
        // of silence and logs nothing, while the tick at 10 s sees 7 s and logs. This also
        // silences ticks left overdue by a long burst of output.
        if (whole_seconds_since(last_output) >= 5) {
            sink.log_line(fmt::format("[V9 等待] 构建请求尚未结束，已用时 {} 秒；距上一条任务输出 {} 秒。\n",
                                      whole_seconds_since(run.start), whole_seconds_since(last_output)));
        }
    }
    engine.join();
    const build_services::ManagedOutput output = ZARN_TRY(as_result(std::move(outcome)));
    // A last line without a line feed is still waiting here; it is completed so the sink receives
    // a whole line.
    if (!pending.empty()) {
        sink.log_line(pending + "\n");
    }
    // Comes before the output is examined, so a cancelled build reports the cancellation and not
    // the incomplete JSON it may have left behind.
    ZARN_TRY(pipeline::check_build_canceled(*inputs.scope));
    if (output.stdout_bytes.size() > k_max_result_bytes) {
        return fail("Invalid V9 structured result");
    }
    auto result = json::parse(output.stdout_bytes);
    if (!result) {
        return std::unexpected(Error{"Invalid V9 structured result", {result.error().message}});
    }
    // A non-zero exit is recorded rather than returned as an error, because the result may still
    // be a valid decline that accept_answer has to see.
    return EngineAnswer{std::move(*result), strip_v9_progress_lines(output.stderr_bytes), output.status == 0};
}

// The controller builds while the host waits, logs a waiting line every five seconds and watches the
// build's cancellation. A cancelled or failed wait tells the controller to stop before it ends the run.
Result<EngineAnswer> run_host_loopback(BuildEventSink& sink, const NativeGraphInputs& inputs,
                                       const RunState& run) {
    const build_services::BuildContext context = pipeline::current_build_context(*inputs.scope);
    Clock::time_point next_tick = Clock::now() + k_waiting_period;
    // Answers the cancellation question and keeps the waiting timer in the same call, so waiting
    // lines appear only as often as the loopback wait calls it. Without a build context it never
    // reports a cancellation.
    const auto cancelled = [&] {
        if (Clock::now() >= next_tick) {
            next_tick += k_waiting_period;
            sink.log_line(
                fmt::format("[V9 等待] 构建请求尚未结束，已用时 {} 秒。\n", whole_seconds_since(run.start)));
        }
        return context && build_services::is_build_cancel_requested(*context);
    };
    auto answer = request_v9_loopback_build(*run.endpoint, run.request,
                                            normalized_v9_source(inputs.request->code), sink, cancelled);
    // Cancellation is asked about even when an answer arrived, so a build cancelled in its last
    // moments is not delivered.
    if (!answer || (context && build_services::is_build_cancel_requested(*context))) {
        cancel_v9_request(*run.endpoint, run.request_id);
        // Cancellation takes precedence over the engine's error, since a wait broken off by the
        // user also comes back as a failure.
        if (context && build_services::is_build_cancel_requested(*context)) {
            return fail("{}", k_cancelled);
        }
        return std::unexpected(std::move(answer.error()));
    }
    // Logged before the text is moved into the answer below, which leaves it unusable here.
    if (!answer->diagnostics.empty()) {
        sink.log_line(answer->diagnostics);
    }
    return EngineAnswer{std::move(answer->receipt), std::move(answer->diagnostics), true};
}

// Starts the engine a second time with --ack and a small file naming the request and source hash.
// Success needs both exit status 0 and a reply whose success member is true; a missing member
// counts as failure. Failing here fails the build although the artifacts are already exported.
Result<void> acknowledge_node_bridge(const NativeGraphInputs& inputs, const RunState& run) {
    const fs::path ack_file = run.request_folder / "export-ack.json";
    json::Object ack;
    ack.set("requestId", run.request_id);
    ack.set("sourceSha256", run.source_sha256);
    ack.set("success", true);
    ZARN_TRY(write_document(ack_file, json::Value(std::move(ack)), json::Layout::compact_sorted));
    const build_services::ManagedOutput output = ZARN_TRY(as_result(build_services::run_managed_subprocess(
        engine_command(run, inputs, {"--config", ack_file.string(), "--ack"}),
        pipeline::current_build_context(*inputs.scope))));
    if (output.status != 0) {
        return fail("V9 export lease acknowledgement failed");
    }
    const json::Value reply = ZARN_TRY(json::parse(output.stdout_bytes));
    const json::Value* success = json::find_member(reply, "success");
    if (success == nullptr || *success != json::Value(true)) {
        return fail("V9 export lease acknowledgement failed");
    }
    return {};
}

// Wraps the engine's own result, unchanged, under "worker" and puts the host's measurements and
// identities beside it, so the two accounts can be compared. The end-to-end time is taken at this
// call and therefore leaves out the acknowledgement that follows.
json::Value host_receipt(const NativeGraphInputs& inputs, const RunState& run, const json::Value& result,
                         std::uint64_t artifact_export_ms, std::uint64_t consumer_identity_ms) {
    json::Object phases;
    phases.set("transport", run.transport == Transport::node_bridge ? "node-bridge" : "host-loopback");
    phases.set("preCompileIdentityMs", run.pre_compile_identity_ms);
    phases.set("artifactExportMs", artifact_export_ms);
    phases.set("consumerIdentityMs", consumer_identity_ms);
    json::Object receipt;
    receipt.set("backend", "zarn-build-engine-v9");
    receipt.set("requestId", run.request_id);
    receipt.set("sourceSha256", run.source_sha256);
    receipt.set("fqbn", inputs.request->board.text());
    receipt.set("buildSignature", inputs.request->build_signature);
    receipt.set("toolchainKey", inputs.request->toolchain_lease.toolchain_identity);
    receipt.set("worker", result);
    receipt.set("endToEndMs", time::elapsed_milliseconds(run.start));
    receipt.set("adapterPhases", std::move(phases));
    receipt.set("uploadTransportChanged", false);
    return json::Value(std::move(receipt));
}

// Accepts the engine's answer, or declines on its safe fallback.
Result<bool> accept_answer(BuildEventSink& sink, const NativeGraphInputs& inputs, const RunState& run,
                           const EngineAnswer& answer) {
    ZARN_TRY(pipeline::check_build_canceled(*inputs.scope));
    std::optional<std::map<std::string, std::string>> project_files;
    if (const pipeline::SharedCompileScope files = pipeline::current_compile_scope(*inputs.scope)) {
        project_files = *files;
    }
    const V9RunIdentity identity{run.request_id, run.source_sha256, inputs.request->board};
    // The answer is checked against this run's request id, source hash and board. This comes
    // before the exit status, so a decline lets the compile continue by other routes even if node
    // exited with an error, whereas an accepted result with a failed exit is rejected.
    if (auto decline = ZARN_TRY(accept_v9_result(answer.result, identity, project_files))) {
        sink.log_line(decline->log_line);
        return false;
    }
    if (!answer.bridge_ok) {
        return fail("V9 bridge failed; output rejected");
    }
    return true;
}

// From the accepted result to the returned build: export, identity, receipts and acknowledgement.
Result<CompileOutcome> deliver(BuildEventSink& sink, const NativeGraphInputs& inputs, const RunState& run,
                               const EngineAnswer& answer) {
    const orchestrator::CompileRequest& request = *inputs.request;
    const fs::path staged_receipt = run.request_folder / "native-graph-receipt.json";
    // Written to the same path that the request gave the engine as receiptPath, so the file there
    // holds the answer that was accepted.
    ZARN_TRY(write_document(staged_receipt, answer.result, json::Layout::pretty_sorted));
    sink.log_line("[V9 进度] 宿主交付：独立核验固件并导出上传目录\n");

    const Clock::time_point export_start = Clock::now();
    const json::Array artifacts = ZARN_TRY(check_v9_artifact_manifest(answer.result));
    // Resolved again because this folder lies in the session, where the engine has worked since
    // prepare_workspace made its checks.
    const auto build_folder = resolve_in_builds_root(inputs.builds_root, run.session_folder / "build");
    if (!build_folder) {
        return fail("Native graph build path is outside the managed build root");
    }
    const fs::path export_folder = run.request_folder / "artifacts" / "sketch";
    ZARN_TRY(export_v9_artifacts(artifacts, request.board, *build_folder, export_folder));
    const std::uint64_t artifact_export_ms = time::elapsed_milliseconds(export_start);

    const Clock::time_point consumer_start = Clock::now();
    // The second toolchain check of the run: a toolchain that changed while the engine was
    // compiling fails the build here, before any receipt is put beside the exported files.
    ZARN_TRY(pipeline::revalidate_toolchain_identity(request.toolchain_lease, request.sysroot.root,
                                                     request.board));
    const std::uint64_t consumer_identity_ms = time::elapsed_milliseconds(consumer_start);
    ZARN_TRY(pipeline::check_build_canceled(*inputs.scope));

    ZARN_TRY(write_document(export_folder / "native-graph-receipt.json", answer.result,
                            json::Layout::pretty_sorted));
    ZARN_TRY(
        write_document(export_folder / "native-graph-host-receipt.json",
                       host_receipt(inputs, run, answer.result, artifact_export_ms, consumer_identity_ms),
                       json::Layout::pretty_sorted));
    // Acknowledged last, once the export and both receipts are in place. An error in any earlier
    // step returns before this point, so the engine is never told of an export that did not
    // finish.
    if (run.transport == Transport::node_bridge) {
        ZARN_TRY(acknowledge_node_bridge(inputs, run));
    } else {
        ZARN_TRY(acknowledge_v9_export(*run.endpoint, run.request_id, run.source_sha256));
    }
    sink.progress(100.0F, "Compilation complete");
    return CompileOutcome{export_folder,
                          fmt::format("[INFO] Build backend: zarn-build-engine-v9 (opt-in preview)\n"
                                      "[Timing] Native graph end-to-end: {}ms\n{}",
                                      time::elapsed_milliseconds(run.start), answer.log)};
}

// The configuration gate: the configuration when it takes this build, none when it declines.
Result<std::optional<documents::native_graph_backend::Config>> read_host_config(
    BuildEventSink& sink, const fs::path& file, const fqbn::BoardTarget& board) {
    const std::string text = ZARN_TRY(platform::fs::read_regular_file_bounded(file, k_max_config_bytes));
    documents::native_graph_backend::Config config = ZARN_TRY(documents::deserialize_v9_host_config(text));
    // A decline is logged and becomes an empty optional, so the caller can go on without this
    // engine. An unreadable, oversized or malformed file is an error instead and stops the
    // compile.
    if (auto decline = ZARN_TRY(check_v9_host_config(config, board))) {
        sink.log_line(decline->log_line);
        return std::nullopt;
    }
    sink.log_line(fmt::format("[V9] 使用原生增量引擎；完整板卡配置：{}\n", board.text()));
    return config;
}

}  // namespace

Result<std::optional<CompileOutcome>> run_native_graph_build(BuildEventSink& sink,
                                                             const NativeGraphInputs& inputs,
                                                             const std::optional<fs::path>& config_file) {
    if (!config_file) {
        return std::nullopt;
    }
    const orchestrator::CompileRequest& request = *inputs.request;
    const auto config = ZARN_TRY(read_host_config(sink, *config_file, request.board));
    if (!config) {
        return std::nullopt;
    }
    RunState run;
    run.config = &*config;
    // Taken after the configuration has been read, so the reported end-to-end time leaves that
    // out.
    run.start = Clock::now();
    ZARN_TRY(pipeline::revalidate_toolchain_identity(request.toolchain_lease, request.sysroot.root,
                                                     request.board));
    run.pre_compile_identity_ms = time::elapsed_milliseconds(run.start);

    // The same normalized text is hashed, written to source.ino and, for loopback, produced again
    // for the transfer. Hashing the raw request text would give a different value whenever it has
    // a byte-order mark or CR LF line ends.
    const std::string source = normalized_v9_source(request.code);
    run.source_sha256 = hash::sha256_hex(source);
    const pipeline::SharedCompileScope files = pipeline::current_compile_scope(*inputs.scope);
    // The workspace fingerprint serves as project key and counts only when the scope has no text
    // of its own. The last member keeps builds with project files out of the sessions of builds
    // without them.
    const std::string session_key = v9_session_key(V9SessionInputs{
        request.sysroot.root.string(), request.toolchain_lease.toolchain_identity, request.board,
        pipeline::current_scope_text(*inputs.scope), request.workspace_fingerprint, files != nullptr});
    run.request_id = v9_request_id(static_cast<std::uint64_t>(::getpid()), ZARN_TRY(unix_nanoseconds()),
                                   run.source_sha256);
    ZARN_TRY(prepare_workspace(inputs, run, session_key));
    ZARN_TRY(platform::fs::write_scratch_file(run.request_folder / "source.ino", source));

    json::Object document = request_document(inputs, run);
    // Chosen before the request is frozen, because the switches are copied into the document only
    // for loopback and the endpoint must be checked before it is used.
    run.transport = choose_transport(*config, request.board);
    if (run.transport == Transport::host_loopback) {
        run.endpoint = ZARN_TRY(check_local_controller_endpoint(*config));
        copy_reference_switches(*config, document);
    }
    run.request = json::Value(std::move(document));
    // Written for both transports, though only the node bridge is pointed to the file; loopback
    // sends run.request itself.
    ZARN_TRY(write_document(run.request_folder / "request.json", run.request, json::Layout::pretty_sorted));
    // The last chance to stop before an engine is started.
    ZARN_TRY(pipeline::check_build_canceled(*inputs.scope));
    sink.log_line(
        fmt::format("[NativeGraph] Actual request {}; Linux-native compiler graph.\n", run.request_id));
    sink.progress(3.0F, "Preparing native incremental compilation");

    const EngineAnswer answer =
        ZARN_TRY(run.transport == Transport::node_bridge ? run_node_bridge(sink, inputs, run)
                                                         : run_host_loopback(sink, inputs, run));
    if (!ZARN_TRY(accept_answer(sink, inputs, run, answer))) {
        return std::nullopt;
    }
    return ZARN_TRY(deliver(sink, inputs, run, answer));
}

}  // namespace zarn::engine::backends::v9
