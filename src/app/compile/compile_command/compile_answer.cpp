/*
 * Turns the end of a compile run into the JSON answer and then into the records that later
 * compiles use. compile_result needs an end that holds an outcome; it fills the run's durations,
 * gathers evidence from the log and the observed build, and returns a short answer for quiet runs
 * or a full one for foreground runs. start_recognition captures the build in the background for a
 * later look at its resources. answer_then_record hands over the finished result before it writes
 * metrics, hotset, prewarm and board success. The durations in the prepared run are shared state:
 * they must be set before the evidence and the metric read them.
 */
#include "app/compile/compile_command/compile_run.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::compile::request_run {

namespace disk = platform::fs::disk;
namespace {

// The decision as the compile evidence repeats it.
EngineDecisionSummary engine_decision_summary(const forge::FastBuildContractDecision& decision) {
    EngineDecisionSummary summary{
        .id = decision.engine.id,
        .schema_version = decision.engine.schema_version,
        .product_version = decision.engine.product_version,
        .contract_id = decision.engine.contract_id,
        .decision = std::string(forge::forge_route_decision_text(decision.decision)),
        .source = std::string(forge::forge_decision_source_text(decision.source)),
        .core_version = decision.core_version,
        .reason_codes = {},
    };
    // Keeps the codes in the decision's order, each as its text form.
    for (const forge::ForgeStatus code : decision.reason_codes) {
        summary.reason_codes.emplace_back(forge::forge_status_text(code));
    }
    return summary;
}

// Holds the observation's lock while the summary is made, so the text comes from one consistent
// state. A damaged observation yields empty text instead of an error, and the evidence then rests
// on the compile log and the inputs.
std::string rendered_observation(const SharedBuildLogObservation& observation) {
    auto held = observation->lock();
    return held.damaged() ? std::string() : summarize_compile_route(*held);
}

json::Value text_array(const std::vector<std::string>& texts) {
    json::Array array;
    for (const std::string& text : texts) {
        array.emplace_back(text);
    }
    return json::Value{std::move(array)};
}

// Reads run.durations as they stand at the call, so the caller has to store the lock wait, compile
// and total times first. The rendered build observation and the CLI's log are passed separately,
// next to the facts known from the request and the run.
json::Value evidence(const RunResources& resources, const CompileOutcome& outcome,
                     const CompileRequestBody& request, const PreparedCompile& run) {
    const CompileEvidenceInputs inputs{
        .fqbn = run.target.text(),
        .cli_version = run.cli_version,
        .toolchain_key = run.lease.lease.toolchain_identity,
        .toolchain_identity_source = run.lease.source,
        .build_signature = run.build_signature,
        .workspace_fingerprint = request.workspace_fingerprint,
        .include_headers = run.libraries.headers,
        .durations = run.durations,
        .profile = std::string(engine::orchestrator::compile_profile_text(run.profile)),
        .engine = engine_decision_summary(run.decision),
    };
    json::Value diagnostics =
        extract_compile_evidence(rendered_observation(resources.observation), outcome.log, inputs);
    // The key is added only for a request whose qualification named a probe; otherwise it is
    // absent rather than empty.
    if (const auto& probe = request.qualification_decision.probe) {
        json::Object qualification_probe;
        qualification_probe.set("operation",
                                std::string(forge_qualification_operation_text(probe->operation)));
        qualification_probe.set("profile",
                                std::string(engine::orchestrator::compile_profile_text(probe->profile)));
        diagnostics.as_object().set("qualificationProbe", json::Value{std::move(qualification_probe)});
    }
    return diagnostics;
}

// The board the build's runtime preflight read, as the page shows it.
json::Value board_identity_value(const std::string& fqbn,
                                 const engine::pipeline::ResourceBoardIdentity& identity) {
    return json::to_value(records::BoardBuildIdentity{.core_version = identity.core_version,
                                                      .f_cpu = identity.f_cpu,
                                                      .fqbn = fqbn,
                                                      .mcu = identity.mcu,
                                                      .options = identity.board_options,
                                                      .variant = identity.variant});
}

// Overwrites the total that the evidence was made with, once later steps have added to it. A
// "timing" entry that is missing or not an object is replaced by a new object, so the write below
// has a place to go.
void set_total_ms(json::Value& diagnostics, std::uint64_t total_ms) {
    json::Object& object = diagnostics.as_object();
    json::Value* timing = object.find("timing");
    if (timing == nullptr || timing->kind() != json::Kind::object) {
        object.set("timing", json::Value{json::Object{}});
        // Looked up again because the earlier pointer is null or refers to the value that was just
        // replaced.
        timing = object.find("timing");
    }
    timing->as_object().set("totalMs", total_ms);
}

// One of the two fields is filled and the other stays an empty Value: a summary on success, or a
// warning text when there is no classifier or the summary failed. Both go into the answer as they
// are.
struct LinkerMapAttribution {
    json::Value summary;
    json::Value warning;
};

// Which parts of an ESP32 or AVR build fill flash and RAM; other boards have no classifier. A failure only
// leaves the summary out.
LinkerMapAttribution attribute_linker_map(const fs::path& build_path, const engine::fqbn::BoardTarget& board,
                                          const CompileEventSink& sink) {
    if (!observation::has_linker_map_classifier(board)) {
        return {json::Value{}, json::Value{"current platform has no supported linker-map classifier"}};
    }
    const auto summary = observation::summarize_linker_map(
        build_path, board, time::format_utc_rfc3339_offset(disk::wall_now()));
    if (!summary) {
        // Decides only whether the failure also shows up in the log. The answer carries the error
        // text as its warning either way.
        if (observation::warns_without_linker_map(build_path, board)) {
            log_line(sink, "[WARN] Linker map resource attribution unavailable: {}", summary.error().message);
        }
        return {json::Value{}, json::Value{summary.error().message}};
    }
    return {json::to_value(*summary), json::Value{}};
}

// The upload manifest of a build and how long it took to write.
struct TimedManifest {
    // Three states: an error when writing failed, an empty optional when there was no manifest to
    // name, and a text when one was recorded.
    Result<std::optional<std::string>> manifest;
    Clock::duration took;
};

// A failed manifest is logged as deferred and does not fail the compile. An empty optional logs no
// manifest line, but the timing line follows in all three cases.
void log_manifest(const CompileEventSink& sink, const TimedManifest& written) {
    if (!written.manifest) {
        log_line(sink, "[INFO] Upload artifact manifest deferred: {}.", written.manifest.error().message);
    } else if (*written.manifest) {
        log_line(sink, "[INFO] Upload artifact manifest: {}.", **written.manifest);
    }
    log_line(sink, "[Timing DIAG] Upload artifact manifest: {}ms", whole_ms(written.took));
}

}  // namespace

// Builds the answer in two shapes with the same base keys. Quiet runs stop after the manifest and
// the evidence; foreground runs add library lists, artifacts, linker map, source map and board
// identity. The caller must pass an end whose outcome is set, since it is dereferenced at once.
Result<std::string> compile_result(const CompileRequestBody& request, PreparedCompile& run,
                                   const CompileEventSink& sink, const RunResources& resources,
                                   const AttemptsEnd& end, Clock::time_point compile_phase_start) {
    const CompileOutcome& outcome = *end.outcome;
    // Everything since the phase began that was not counted as compile time. With 12 s elapsed and
    // 9 s of compile time, 3 s are reported as lock wait, even if part of it went to work between
    // attempts.
    const auto lock_wait = (Clock::now() - compile_phase_start) - end.compile_time;
    log_line(sink, "[Timing] Compile lock wait: {:.1f}s", whole_seconds(lock_wait));
    log_line(sink, "[Timing] CLI compile phase: {:.1f}s", whole_seconds(end.compile_time));
    run.durations.lock_wait_ms = whole_ms(lock_wait);
    run.durations.cli_compile_ms = whole_ms(end.compile_time);

    // The manifest reads the images and writes its record while the answer is made from the log and the
    // linker map; the build folder is listed once the record is written.
    std::future<TimedManifest> manifest = std::async(std::launch::async, [&outcome, &run] {
        // Runs on another thread with references to the outcome and the run. Until manifest.get()
        // returns, this function may write run.durations but must leave the target, the build
        // signature and the outcome alone.
        const auto manifest_start = Clock::now();
        auto written =
            record_upload_artifact_manifest(outcome.build_path, run.target, run.build_signature, outcome.log);
        return TimedManifest{std::move(written), Clock::now() - manifest_start};
    });
    const auto post_compile_start = Clock::now();
    const std::string build_dir = path_text::path_to_text(outcome.build_path);

    // The empty arrays are defaults: a quiet answer keeps them, so its readers find the same keys,
    // and a foreground answer overwrites them further down.
    json::Object result;
    result.set("arduinoLibraries", json::Value{json::Array{}});
    result.set("artifacts", json::Value{json::Array{}});
    result.set("cliUsageLines", json::Value{json::Array{}});
    result.set("customLibraries", json::Value{json::Array{}});
    result.set("log", outcome.log);
    result.set("path", build_dir);
    if (run.flags.quiet) {
        // Waits for the manifest before the total is taken, so that a quiet run's total includes
        // writing it.
        log_manifest(sink, manifest.get());
        run.durations.total_ms = whole_ms(Clock::now() - run.total_start);
        result.set("diagnostics", evidence(resources, outcome, request, run));
        // Runs after the diagnostics are in the result and gets a fresh rendering of the
        // observation, together with the phase markers and the qualification.
        attach_qualification_diagnostic_trace(result, run.flags.phase_markers,
                                              request.qualification_decision.qualification,
                                              rendered_observation(resources.observation));
        return json::write(json::Value{std::move(result)}, json::Layout::compact_sorted);
    }

    const std::vector<std::string> usage = extract_cli_usage_lines(outcome.log);
    const std::vector<std::string> arduino_libraries = arduino_library_texts(run.libraries);
    // Takes the Arduino library texts as input as well, so that list has to be made first.
    const std::vector<std::string> custom_libraries = custom_library_texts(run.libraries, arduino_libraries);
    const auto map_start = Clock::now();
    const LinkerMapAttribution linker_map = attribute_linker_map(outcome.build_path, run.target, sink);
    // Kept aside because the manifest wait and the report come between the linker map and the
    // source map, and the timing line below is to count just those two.
    const auto map_time = Clock::now() - map_start;
    log_manifest(sink, manifest.get());
    const std::vector<fs::path> artifacts = list_firmware_artifacts(outcome.build_path);
    sink.emit_compile_log_line(foreground_report_text(ForegroundReport{
        .build_dir = outcome.build_path,
        .cli_usage_lines = usage,
        .libraries = run.libraries,
        .custom_libraries = custom_libraries,
        .arduino_libraries = arduino_libraries,
        .artifacts = artifacts,
    }));
    log_line(sink, "[Timing] Post-compile reporting: {:.1f}s",
             whole_seconds(Clock::now() - post_compile_start));
    log_line(sink, "[INFO] Foreground compile finished; preserved cache state for the next build.");
    // The total so far, stored because the evidence reads it on the next line. It does not yet
    // include saving the source map, so the diagnostics get a newer figure afterwards.
    run.durations.total_ms = whole_ms(Clock::now() - run.total_start);
    json::Value diagnostics = evidence(resources, outcome, request, run);

    const auto sourcemap_start = Clock::now();
    // An error here ends the function and becomes the result in place of the answer. An empty
    // optional is no error and leaves "sourceMapPath" as an empty Value.
    const std::optional<fs::path> map_path =
        ZARN_TRY(save_compile_sourcemap(outcome.build_path, run.source_map));
    log_line(sink, "[Timing DIAG] Linker map summary: {}ms",
             whole_ms(map_time + (Clock::now() - sourcemap_start)));

    const auto total = Clock::now() - run.total_start;
    // Updates only the JSON diagnostics; run.durations.total_ms keeps the earlier figure.
    set_total_ms(diagnostics, whole_ms(total));
    // Goes to standard output and not to the sink, so it is not part of the lines the sink
    // receives.
    fmt::print("[Timing] Total compile_sketch: {:.1f}s\n", whole_seconds(total));

    std::vector<std::string> artifact_texts;
    for (const fs::path& artifact : artifacts) {
        artifact_texts.push_back(path_text::path_to_text(artifact));
    }
    result.set("arduinoLibraries", text_array(arduino_libraries));
    result.set("artifacts", text_array(artifact_texts));
    result.set("cliUsageLines", text_array(usage));
    result.set("customLibraries", text_array(custom_libraries));
    result.set("diagnostics", std::move(diagnostics));
    result.set("linkerMapSummary", linker_map.summary);
    result.set("linkerMapWarning", linker_map.warning);
    // Stays an empty Value when no attempt recorded a board identity.
    result.set("resourceBoardIdentity", end.board_identity
                                            ? board_identity_value(run.target.text(), *end.board_identity)
                                            : json::Value{});
    result.set("sourceMapPath", map_path ? json::Value{path_text::path_to_text(*map_path)} : json::Value{});
    return json::write(json::Value{std::move(result)}, json::Layout::compact_sorted);
}

// Starts the capture on its own thread and returns at once. The task keeps references to the
// services, the request, the run and the end, so the caller must keep all four alive and unchanged
// until the future is done. Without a run id, a board identity or a run id that can be normalized
// there is nothing to find the capture by, and no task starts. The end must hold an outcome,
// because the task reads its build path.
std::optional<PendingRecognition> start_recognition(CompileServices& services,
                                                    const CompileRequestBody& request,
                                                    const PreparedCompile& run, const AttemptsEnd& end) {
    if (!request.run_id || !end.board_identity) {
        return std::nullopt;
    }
    // Kept under the run id's one form, so that any spelling of it finds the run again.
    auto run_id = engine::processes::normalize_build_run_id(*request.run_id);
    if (!run_id) {
        return std::nullopt;
    }
    return PendingRecognition{std::move(*run_id),
                              std::async(std::launch::async, [&services, &request, &run, &end] {
                                  return services.recognition_snapshots().capture(
                                      end.outcome->build_path, run.sysroot.root, request.code,
                                      board_identity_value(run.target.text(), *end.board_identity));
                              })};
}

namespace {

// What a finished foreground compile leaves for later ones: its metric, its hotset event and its board
// in front of the prewarm list. Nothing here fails the compile.
void remember_compile(accel::CompileAccelState& state, const PreparedCompile& run,
                      const CompileOutcome& outcome) {
    // The hit is recognized by this phrase in the log. If the text that writes it changes, this
    // search has to change too, or cached builds are recorded as misses.
    const bool cache_hit = outcome.log.find("Cached build (Exact Match)") != std::string::npos;
    const fs::path& root = run.sysroot.root;
    // The total is measured again here, after the answer was handed over, so it can be larger than
    // the one in the answer. The compile and library times are the stored ones.
    accel::record_compile_metric(root,
                                 accel::CompileMetricRecord{
                                     .timestamp_ms = accel::unix_millis_now(),
                                     .fqbn = run.target.text(),
                                     .library_resolution_ms = run.durations.library_resolution_ms,
                                     .cli_compile_ms = run.durations.cli_compile_ms,
                                     .total_ms = whole_ms(Clock::now() - run.total_start),
                                     .cache_hit = cache_hit,
                                     .build_signature = run.build_signature,
                                 },
                                 state.compile_metrics);
    accel::record_hotset_event(state, root, run.target, json::uint128{run.durations.cli_compile_ms},
                               cache_hit, "compile");
    // A failure to remember the board is written to the log as a warning and goes no further, as
    // the result has already been given out.
    if (auto remembered = accel::remember_active_board_for_prewarm(root, run.target); !remembered) {
        log::write(log::Level::warn, k_compile_accel_log_target,
                   fmt::format("[AUTO PREWARM] Could not remember {} for prewarm: {}", run.target.text(),
                               remembered.error().message));
    }
}

// A board without a package of its own is remembered under its FQBN, as the UI looks it up.
void record_compile_success(dispatch::CommandContext& context, const CompileRequestBody& request) {
    // An unavailable toolchain root is not an error here: the success is still recorded, just
    // without a Core version. The request's board must have been decoded, since its target is
    // dereferenced.
    const Result<fs::path> root = context.paths.toolchain_root();
    const std::optional<std::string> core_version =
        root ? installed_core_version_for_fqbn(*root, *request.board.target) : std::nullopt;
    boards::record_board_success(context, request.board_package_id.value_or(request.board.given),
                                 *request.board.target,
                                 core_version ? std::optional<std::string_view>(*core_version) : std::nullopt,
                                 records::BoardSuccessOperation::compile);
}

}  // namespace

// Hands the result to `ready`, then writes what the compile leaves for later ones; none of it changes
// the result or can fail the compile. The board success is saved after the answer and the windows are
// told once it is kept; the metric's readers wait on the records gate, held from before the answer.
void answer_then_record(dispatch::CommandContext& context, const CompileRequestBody& request,
                        const PreparedCompile& run, const AttemptsEnd& end, const Result<std::string>& result,
                        const CompileResultReady& ready) {
    // Held in shared mode until the function returns, so several compiles can record at the same
    // time. Whoever takes the gate exclusively after seeing the answer waits until this run's
    // records are written.
    const std::shared_lock recording(context.compile_accel->records_gate);
    // Failed and quiet runs get their answer but leave no records. For the others the end must
    // hold an outcome, which is dereferenced below.
    const bool recorded = result && !run.flags.quiet;
    if (ready) {
        ready(result);
    }
    if (!recorded) {
        return;
    }
    const auto records_start = Clock::now();
    remember_compile(*context.compile_accel, run, *end.outcome);
    // A candidate build still counts for the metric, the hotset and the prewarm list, but not as a
    // success of the user's board.
    if (!run.flags.candidate) {
        record_compile_success(context, request);
    }
    // The run's log ended with its answer: the page reads no line of a run after it.
    log::info("[Timing DIAG] Compile records: {}ms", whole_ms(Clock::now() - records_start));
}

}  // namespace zarn::app::compile::request_run
