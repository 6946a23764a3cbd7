/*
 * Takes a compile request through ever more expensive ways to get firmware, and stops at the first
 * that delivers. After the optional backends and the run's preparation, each attempt tries an
 * exact match, seeds the caches, offers the relink routes and ends in a full Arduino CLI compile.
 * An empty answer from a route moves on to the next, while an error leaves the pipeline through
 * ZARN_TRY. The AttemptFacts of the exact-match decision feed the seeding and several routes, and
 * `clean_fallback` carries a cleaned dirty build from a route to the later steps. Only a
 * successful full compile collects evidence, commits new baselines and reaches commit_build.
 */
#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"

#include <chrono>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "base/time/elapsed.hpp"

#include "engine/orchestrator/arduino_cli_compile/full_compile.hpp"
#include "engine/orchestrator/build_commit/build_commit.hpp"
#include "engine/orchestrator/build_metadata/build_metadata.hpp"
#include "engine/orchestrator/cache_seeding/cache_seeding.hpp"
#include "engine/orchestrator/compile_only_route/compile_only_route.hpp"
#include "engine/orchestrator/esp32_native_relink_route/esp32_native_relink_route.hpp"
#include "engine/orchestrator/exact_match/exact_match.hpp"
#include "engine/orchestrator/fast_relink_route/fast_relink_route.hpp"
#include "engine/orchestrator/graph_change_routes/graph_change_routes.hpp"
#include "engine/orchestrator/native_relink_baselines/native_relink_baselines.hpp"
#include "engine/orchestrator/optional_backends/optional_backends.hpp"
#include "engine/orchestrator/post_build_evidence/post_build_evidence.hpp"
#include "engine/orchestrator/release_core_seed_route/release_core_seed_route.hpp"
#include "engine/orchestrator/samd_native_relink_route/samd_native_relink_route.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/build_output/artifact_manifest.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"

namespace zarn::engine::orchestrator {
namespace {

namespace fs = std::filesystem;

// Files older versions kept beside the sketch; the Arduino CLI would compile them along.
void remove_legacy_sketch_files(const fs::path& sketch_folder) {
    // A missing file is the normal case, and errors are dropped, so a file that cannot be removed
    // does not stop the build.
    for (const char* name : {"last_sketch.ino", "last_sketch.backup", ".last_sketch.backup"}) {
        std::error_code ignored;
        fs::remove(sketch_folder / name, ignored);
    }
}

// Gathers what the decision compares. The probe, core identity, lease, digests and signatures are
// raw pointers into `request` and `run`, so the result must not outlive either of them.
exact_match::ExactMatchInput exact_match_input(const CompileRequest& request, const PreparedRun& run,
                                               std::uint64_t attempt) {
    exact_match::ExactMatchInput input;
    input.board = request.board;
    input.build_signature = request.build_signature;
    // Without a fingerprint the field keeps its default, so an absent value is not told apart from
    // one equal to that default.
    if (request.workspace_fingerprint) {
        input.workspace_fingerprint = *request.workspace_fingerprint;
    }
    input.profile = request.profile;
    input.compatibility_route = request.compatibility_route;
    input.locked = request.locked;
    input.intent = request.intent;
    input.libraries = run.libraries;
    input.attempt = attempt;
    input.force_requested = run.flags.force_requested;
    input.code = run.code.normalized;
    input.canonical_code = run.code.canonical;
    input.probe = &run.code.dependency_probe;
    input.build_folder = run.layout.build_folder;
    input.meta_file = run.layout.meta_file;
    input.native_relink_manifest = run.layout.native_relink_manifest;
    input.sketch_name = run.layout.sketch_name;
    input.toolchain_root = request.sysroot.root;
    input.kept_digests = request.sysroot.content_digests.get();
    input.kept_signatures = request.sysroot.kept_signatures.get();
    input.library_identities = request.library_identities;
    input.expected_core = &run.flags.expected_core_identity;
    input.lease = &request.toolchain_lease;
    input.managed_cli_available = run.flags.managed_cli_available;
    input.native_relink_host_matched = run.flags.native_relink_host_matched;
    // Computed by the same call as in the seeding input and before the full compile, so these
    // steps agree on whether an ESP32 library baseline is wanted.
    input.esp32_library_probe = native_relink_baselines::esp32_library_baseline_flag(request, run);
    return input;
}

// Built afresh for each attempt, because the attempt number and `clean_fallback` may have changed.
// It holds pointers to the board, probe, sysroot, core identity, preflight and scope, which all
// have to live through the seeding call.
cache_seeding::CacheSeedingInput cache_seeding_input(const CompileRequest& request, const PreparedRun& run,
                                                     std::uint64_t attempt, bool clean_fallback,
                                                     const std::string& board_key,
                                                     const pipeline::BoardPreflightRequest& preflight,
                                                     const pipeline::BuildScope& scope) {
    const RunLayout& layout = run.layout;
    cache_seeding::CacheSeedingInput input;
    input.code = request.code;
    input.board = &request.board;
    input.profile = request.profile;
    input.locked = request.locked;
    input.attempt = attempt;
    input.force_requested = run.flags.force_requested;
    input.clean_fallback = clean_fallback;
    input.authorization = request.native_relink_access.mode;
    input.libraries = run.libraries;
    input.probe = &run.code.dependency_probe;
    input.sysroot = &request.sysroot;
    input.cache_root = layout.cache_root;
    input.board_key = board_key;
    input.sketch_folder = layout.sketch_folder;
    input.sketch_name = layout.sketch_name;
    input.build_folder = layout.build_folder;
    input.meta_file = layout.meta_file;
    input.backup_file = layout.backup_file;
    input.relink_props_file = layout.relink_properties_file;
    input.native_relink_manifest = layout.native_relink_manifest;
    input.native_relink_source_backup = layout.native_relink_source_backup;
    input.esp32_library_relink_manifest = layout.esp32_library_relink_manifest;
    input.esp32_library_probe = native_relink_baselines::esp32_library_baseline_flag(request, run);
    input.expected_core = &run.flags.expected_core_identity;
    input.preflight = &preflight;
    input.scope = &scope;
    return input;
}

}  // namespace

// Prepares the box of a full compile ahead of time, without compiling. The run is filled only in
// part: layout and libraries are set, and the rest stays at its default. If the flag or the box
// preparation comes to read another field of the run, it has to be filled here too.
Result<void> prepare_first_compile_box(const CompileRequest& request, const CompileHost& host) {
    PreparedRun run;
    run.layout = ZARN_TRY(make_run_folders(request, {}, host));
    // As for a compile: the folder's last CLI ends before the command line's shim changes the folder.
    if (request.sysroot.answered_clis) {
        // Needs the build folder from the layout, and has to come before prepare_full_compile_box
        // at the end.
        request.sysroot.answered_clis->end(run.layout.build_folder.string());
    }
    run.libraries = request.libraries;
    FullCompileInputs inputs{request, run};
    inputs.esp32_link_capture = native_relink_baselines::esp32_library_baseline_flag(request, run);
    return prepare_full_compile_box(inputs);
}

Result<CompileOutcome> run_compile_pipeline(BuildEventSink& sink, const CompileRequest& request,
                                            const pipeline::CompileWorkerContext& worker,
                                            const CompileHost& host) {
    // Every program of the build runs in its box, which the build's context carries: a build that cannot
    // be cancelled has a context of its own for it.
    pipeline::BuildScope scope = worker.scope;
    // `scope` is a copy, so a handle made here is seen by this build's steps but not by the
    // caller's worker context.
    if (!scope.build_context) {
        scope.build_context = build_services::new_build_cancel_handle();
    }
    // Offered before any run folder is opened; a backend that delivers an outcome ends the compile
    // here.
    if (auto built =
            ZARN_TRY(offer_optional_backends(sink, request, scope, host.temp_root, host.worker_results))) {
        return std::move(*built);
    }
    // The order is fixed: the inputs are prepared on the opened run, and the box inputs are then
    // derived from the run as it stands after both steps.
    PreparedRun run = ZARN_TRY(open_compile_run(sink, request, scope, host));
    ZARN_TRY(prepare_compile_inputs(sink, request, run));
    // Lives until the function returns, so it spans all attempts and the final commit. Declared
    // inside the loop it would end with each attempt.
    const build_services::BuildBoxScope box(scope.build_context, run_box_inputs(request, run));
    remove_legacy_sketch_files(run.layout.sketch_folder);

    const auto log_line = [&sink](std::string_view line) { sink.log_line(line); };
    // The key and the preflight request are made once, before the loop, and are shared by all
    // attempts. The seeding input points to `preflight`, which therefore has to outlive the loop.
    const std::string board_key = pipeline::build_cache::fqbn_cache_key_of(request.board);
    const pipeline::BoardPreflightRequest preflight = board_preflight_request(request, run);
    // Set once a NativeRelink route cleaned a dirty build: the Arduino CLI compile that follows is the
    // clean fallback and is not retried.
    bool clean_fallback = false;
    for (int attempt_index = 0;; ++attempt_index) {
        // The counter starts at 0, so a limit of 2 would allow attempts 0 and 1 and fail on
        // reaching 2. It is reached only by way of the `continue` after a full compile that did
        // not succeed.
        if (attempt_index >= k_attempt_limit) {
            return fail("Unknown error");
        }
        const auto attempt = static_cast<std::uint64_t>(attempt_index);
        if (attempt == 1) {
            sink.progress(0.0F, "Cache cleaned. Retrying build automatically...");
        }
        const auto decision_start = std::chrono::steady_clock::now();
        // Read inside the loop, so a retry judges the metadata and backup as the attempt before it
        // left them.
        const build_metadata::BuildDocuments previous =
            build_metadata::read_build_documents(run.layout.meta_file, run.layout.backup_file);
        exact_match::ExactMatchDecision decision =
            ZARN_TRY(exact_match::decide_exact_match(exact_match_input(request, run, attempt), previous));
        if (decision.hit) {
            sink.progress(exact_match::k_exact_match_progress, exact_match::k_exact_match_progress_text);
        }
        // Logged for a hit and a miss alike, so the log also shows why a build could not be
        // reused.
        for (const std::string& line : decision.lines) {
            sink.log_line(line);
        }
        // The clock started before the documents were read: 3 ms of reading and 9 ms of deciding
        // show as 12 ms.
        sink.log_line(fmt::format("[Timing DIAG] Exact-match decision: {}ms\n",
                                  time::elapsed_milliseconds(decision_start)));
        // A hit returns the stored build path and log, so no cache is seeded and no route or
        // compiler starts.
        if (decision.hit) {
            return CompileOutcome{std::move(decision.hit->build_path), std::move(decision.hit->log)};
        }

        // Moved out of the decision, which must not be asked for its facts after this. The seeding
        // and the later routes work on this one object.
        exact_match::AttemptFacts facts = std::move(decision.facts);
        const cache_seeding::CacheSeedingResult seeded = ZARN_TRY(cache_seeding::seed_attempt_cache(
            cache_seeding_input(request, run, attempt, clean_fallback, board_key, preflight, scope), facts,
            run.flags.preflight, log_line));
        // Declared outside the branch, because the full compile further down may use the seed. It
        // stays empty when the graph change routes are not run.
        release_core_seed_route::StagedSeed staged_seed;
        // The seeding step decides whether these routes go first. They end either in a finished
        // build or in a staged seed, possibly an empty one, for the full compile.
        if (seeded.graph_change_routes_first) {
            auto routed = ZARN_TRY(graph_change_routes::run_graph_change_routes(
                {sink, request, run, attempt, scope}, facts, clean_fallback));
            if (auto* outcome = std::get_if<CompileOutcome>(&routed)) {
                return std::move(*outcome);
            }
            staged_seed = std::get<release_core_seed_route::StagedSeed>(std::move(routed));
        }
        // The first of three board routes that share one contract: a value is a finished build, no
        // value means try the next, and an error fails the compile. This one can set
        // `clean_fallback` and still answer with no value, in which case the later steps of the
        // same attempt see the flag.
        if (auto routed = ZARN_TRY(compile_only_route::run_compile_only_route(
                sink, request, run, attempt, facts.dependency_evidence, scope, clean_fallback))) {
            return *std::move(routed);
        }
        if (auto routed = ZARN_TRY(samd_native_relink_route::run_samd_native_relink_route(
                sink, request, run, attempt, scope, clean_fallback))) {
            return *std::move(routed);
        }
        if (auto routed = ZARN_TRY(esp32_native_relink_route::run_esp32_native_relink_route(
                sink, request, run, attempt, facts, scope, clean_fallback))) {
            return *std::move(routed);
        }

        // Offered only after the board routes have declined. An end that is not a CompileOutcome
        // falls through to the full compile below.
        if (takes_fast_relink_route(request, attempt, facts)) {
            FastRelinkRouteEnd relinked = ZARN_TRY(
                run_fast_relink_route(sink, request, run, facts, pipeline::current_build_context(scope)));
            if (auto* outcome = std::get_if<CompileOutcome>(&relinked)) {
                return std::move(*outcome);
            }
        }
        FullCompileInputs inputs{request, run, attempt, clean_fallback};
        // Evaluated once and used twice: it turns on link capture for the compile and later
        // selects the library baseline commit that reads this capture. The two uses must agree, or
        // the commit would lack its input.
        const bool esp32_library_baseline = native_relink_baselines::esp32_library_baseline_flag(request, run);
        inputs.esp32_link_capture = esp32_library_baseline;
        // Points into this attempt's local, so the seed must not be kept beyond the compile call.
        // Null means there is none.
        inputs.staged_seed = staged_seed ? &*staged_seed : nullptr;
        FullCompileEnd end = ZARN_TRY(run_full_arduino_cli_compile(sink, inputs, scope, worker.runtime));
        // Points into `end`, which therefore has to stay unchanged until commit_build has taken
        // its parts.
        auto* compiled = std::get_if<FullCompileSuccess>(&end);
        // No success and no error means try again: the next pass repeats the decision, the seeding
        // and all routes with the next attempt number. An error has already left through ZARN_TRY.
        if (compiled == nullptr) {
            continue;
        }
        // Started before the evidence and baseline work so that it can run alongside them. The
        // future is not waited for here but handed to commit_build.
        std::future<Result<void>> revalidation = pipeline::start_toolchain_revalidation(
            request.toolchain_lease, request.sysroot.root, request.board);
        const post_build_evidence::PostBuildInput post_build{compiled->pre_build_options,
                                                             compiled->verbose,
                                                             compiled->output.counters.gcc_compiles,
                                                             &compiled->output.digest,
                                                             request.profile,
                                                             run.layout.build_folder,
                                                             run.layout.sketch_name,
                                                             pipeline::current_build_context(scope),
                                                             request.sysroot.root,
                                                             request.board};
        // Comes before the baselines, because the AVR and SAMD commits take the summary lines
        // found here.
        auto evidence = ZARN_TRY(
            post_build_evidence::collect_post_build_evidence(post_build, compiled->output.log, log_line));
        // Stays empty when neither the AVR nor the SAMD baseline is wanted, or when the commit
        // yields no signature; commit_build gets it in either case.
        std::optional<std::string> baseline_signature;
        if (native_relink_baselines::avr_baseline_flag(request, run)) {
            const auto baseline_start = std::chrono::steady_clock::now();
            baseline_signature = ZARN_TRY(native_relink_baselines::commit_avr_baseline(
                sink, compiled->output.log, request, run, evidence.summary_lines, compiled->child_started));
            // No signature means that no baseline was committed, so the artifact found with the
            // evidence still holds and is not looked up again.
            if (baseline_signature) {
                // The commit swept the upload-only images: the metadata names what the folder now holds.
                evidence.primary_artifact = ZARN_TRY(
                    pipeline::find_primary_sketch_artifact(run.layout.build_folder, run.layout.sketch_name));
            }
            // Goes to the stored log as well as the sink, so it has to be written before that log
            // is moved into the commit. The time includes the second artifact lookup.
            log_to_both(sink, compiled->output.log,
                        fmt::format("[Timing DIAG] NativeRelink baseline capture+commit: {}ms\n",
                                    time::elapsed_milliseconds(baseline_start)));
        }
        if (native_relink_baselines::samd_baseline_flag(request, run)) {
            baseline_signature = ZARN_TRY(native_relink_baselines::commit_samd_baseline(
                sink, compiled->output.log, request, run, evidence.summary_lines, compiled->child_started));
        }
        std::optional<std::string> esp32_library_manifest;
        // The two ESP32 baselines exclude each other: if both flags are true, only the library
        // baseline is committed. The plain one yields no manifest value, so
        // `esp32_library_manifest` stays empty for it.
        if (esp32_library_baseline) {
            esp32_library_manifest = ZARN_TRY(native_relink_baselines::commit_esp32_library_baseline(
                sink, compiled->output.log, request, run, compiled->output.link_capture));
        } else if (native_relink_baselines::esp32_baseline_flag(request, run)) {
            ZARN_TRY(native_relink_baselines::commit_esp32_baseline(sink, compiled->output.log, run));
        }
        // The last use of the attempt's results: evidence, log, signatures and future are moved
        // out. Any step that reads them or adds to the log has to stand above this line.
        return commit_build(sink, BuildCommitInputs{request, run, std::move(evidence), compiled->child_wall_ms,
                                                    compiled->child_started,
                                                    std::move(compiled->output.log), std::move(baseline_signature),
                                                    std::move(esp32_library_manifest), std::move(revalidation)});
    }
}

}  // namespace zarn::engine::orchestrator
