/*
 * Tries to rebuild ESP32 firmware without the Arduino CLI when the sketch alone changed since the
 * last build. The facts of the exact-match comparison pick a route, a plan is checked for it, the
 * relink runs, and the new source text and build metadata are committed before the outcome is
 * returned. An empty result hands the compile to the next route, while an error ends it without a
 * fallback. Where a failed step could leave state that a later build must not reuse, the build
 * folder is emptied first, and `clean_fallback` is raised only after that succeeded.
 */
#include "engine/orchestrator/esp32_native_relink_route/esp32_native_relink_route.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/fast_relink/profile_cache_folders.hpp"
#include "engine/native_relink/esp32/sketch_only_relink.hpp"
#include "engine/orchestrator/build_metadata/build_metadata.hpp"
#include "engine/orchestrator/native_relink_baselines/native_relink_baselines.hpp"
#include "engine/pipeline/build_output/artifact_manifest.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "platform/fs/atomic_file.hpp"

namespace zarn::engine::orchestrator::esp32_native_relink_route {
namespace {

namespace esp32 = native_relink::esp32;

constexpr std::uint64_t k_log_limit = 2'097'152;
constexpr std::uint64_t k_log_head = 262'144;

// The two relinks differ in what they rely on and in how a failed check ends: sketch_only takes
// its plan from the ccdb check and falls through with the build folder left alone, library_replay
// depends on the sealed manifest and clears the folder.
enum class Esp32Route { none, sketch_only, library_replay };

void log_not_eligible(BuildEventSink& sink, std::string_view reason) {
    sink.log_line(fmt::format("[DIAG] ESP32 NativeRelink not eligible: {}; using Arduino CLI Release.\n", reason));
}

// What the last build's facts say changed beyond the sketch.
std::string_view change_beyond_sketch(const exact_match::AttemptFacts& facts) {
    // The first fact that holds wins, so a change to both library sources and headers is reported
    // as library sources alone.
    if (facts.library_sources_changed) {
        return "library sources changed since the sealed library baseline";
    }
    if (!facts.added_include_headers.empty() || facts.include_headers_removed) {
        return "include headers changed since the sealed library baseline";
    }
    if (facts.preprocessor_dependency_changed) {
        return "preprocessor dependencies changed since the sealed library baseline";
    }
    if (facts.integrity_refresh_required) {
        return "the retained artifacts or Core no longer authenticate";
    }
    if (facts.qualification_refresh_required) {
        return "the retained build lacks qualification evidence";
    }
    // Reached for example when only the build signature differs, which sets none of the flags
    // above.
    return "build inputs beyond the sketch changed since the sealed library baseline";
}

// A sealed library baseline that the change leaves behind says why it is not replayed; the earlier
// routes may have emptied the build folder already, so its Core is not consulted.
void explain_changed_library_baseline(BuildEventSink& sink, const CompileRequest& request, const PreparedRun& run,
                                      std::uint64_t attempt, const exact_match::AttemptFacts& facts) {
    // The line appears only if this host and request could have replayed the library baseline at
    // all, so other compiles are not told about a route they never had.
    if (run.flags.native_relink_host_matched && facts.esp32_library_baseline_sealed &&
        pipeline::is_esp32_library_relink_candidate(
            request.native_relink_access.mode, native_relink_baselines::route_gate_input(request, run, attempt))) {
        log_not_eligible(sink, change_beyond_sketch(facts));
    }
}

// Both routes need the Core in the build folder to match the expected identity, so that is settled
// before either gate is asked. Sketch-only is tried first, so a request that passes both gates
// does not use the library manifest.
Esp32Route route_of(const CompileRequest& request, const PreparedRun& run, std::uint64_t attempt,
                    const exact_match::AttemptFacts& facts) {
    if (!run.flags.native_relink_host_matched ||
        !pipeline::core_cache::has_core_cache_identity(run.layout.build_folder, run.flags.expected_core_identity)) {
        return Esp32Route::none;
    }
    const pipeline::RouteGateInput gate = native_relink_baselines::route_gate_input(request, run, attempt);
    if (pipeline::is_esp32_native_relink_candidate(gate)) {
        return Esp32Route::sketch_only;
    }
    // A library replay needs the manifest the last build's metadata recorded.
    if (facts.carried_esp32_manifest_sha256 &&
        pipeline::is_esp32_library_relink_candidate(request.native_relink_access.mode, gate)) {
        return Esp32Route::library_replay;
    }
    return Esp32Route::none;
}

// An error here is a verdict for the caller rather than the end of the compile. It includes a
// failure to gather the library evidence, which the caller treats like evidence that no longer
// matches.
Result<esp32::Esp32NativeRelinkPlan> route_plan(Esp32Route route, const CompileRequest& request,
                                                const PreparedRun& run, const exact_match::AttemptFacts& facts) {
    const RunLayout& layout = run.layout;
    const esp32::Esp32ReleaseRequest release{request.code, request.board, layout.build_folder,
                                             layout.sketch_folder, request.sysroot.root};
    if (route == Esp32Route::sketch_only) {
        return esp32::check_esp32_release_ccdb(release);
    }
    // The replay check takes the native link from the committed manifest.
    esp32::Esp32LibraryEvidenceInputs inputs =
        ZARN_TRY(native_relink_baselines::esp32_library_evidence_inputs(request, run, {}));
    // The digest may be dereferenced because route_of chooses library_replay only when the facts
    // carry one.
    return esp32::check_esp32_library_replay(
        release, {layout.esp32_library_relink_manifest, *facts.carried_esp32_manifest_sha256}, std::move(inputs));
}

Result<void> write_committed(const std::filesystem::path& path, std::string_view bytes,
                             std::string_view context) {
    if (auto written = platform::fs::write_file_atomically(path, bytes); !written) {
        return fail_with_cause(std::string(context), std::move(written).error());
    }
    return {};
}

// The build metadata of the rebuilt firmware, so that the next identical request is an exact reuse.
Result<void> commit_companion(const CompileRequest& request, const PreparedRun& run,
                              const esp32::Esp32NativeRelinkOutcome& outcome) {
    const RunLayout& layout = run.layout;
    documents::BuildMeta meta = build_metadata::successful_build_meta(
        request.board, request.build_signature, request.workspace_fingerprint, run.libraries,
        outcome.size_summary, outcome.warning_count);
    // The next exact-match comparison of an identical request counts the libraries as changed when
    // this signature is absent or differs, so without it the firmware just built would not be
    // reused.
    meta.dependency_content_signature = pipeline::compute_ccdb_dependency_content(
        layout.build_folder, request.sysroot.root, request.sysroot.content_digests.get(),
        pipeline::DependencyContentContract::build);
    // A digest here is what lets a later code-only change count as having a sealed library
    // baseline; it stays empty when the outcome carries none.
    meta.esp32_library_relink_manifest_sha256 = outcome.library_manifest_sha256;
    meta.artifact_manifest =
        ZARN_TRY(pipeline::find_primary_sketch_artifact(layout.build_folder, layout.sketch_name));
    // The source text goes first and the metadata last, with the toolchain and Core checks in
    // between, so metadata describing this firmware is written only once everything it vouches for
    // has passed. The exact-match step reads the two documents as a pair.
    ZARN_TRY(write_committed(layout.backup_file, run.code.normalized,
                             "failed to commit ESP32 NativeRelink companion source metadata"));
    const std::string json = build_metadata::serialize_build_meta(meta);
    ZARN_TRY(pipeline::commit_if_toolchain_unchanged(request.toolchain_lease, request.sysroot.root,
                                                     request.board, layout.meta_file, layout.build_folder));
    // route_of checked the same identity before the relink; it is checked again because the relink
    // has worked on this folder since.
    if (!pipeline::core_cache::has_core_cache_identity(layout.build_folder,
                                                       run.flags.expected_core_identity)) {
        return fail(
            "ESP32 NativeRelink output lost its Core cache identity before companion metadata commit");
    }
    return write_committed(layout.meta_file, json,
                           "failed to commit ESP32 NativeRelink companion build metadata");
}

CompileOutcome completed_outcome(BuildEventSink& sink, const CompileRequest& request, const PreparedRun& run,
                                 const esp32::Esp32NativeRelinkOutcome& outcome) {
    // The log is assembled and bounded first, then split and sent, so the sink shows the same
    // lines the outcome keeps.
    build_services::BoundedBuildLog log = build_services::new_bounded_build_log(k_log_limit, k_log_head);
    // A manifest digest in the outcome marks a library replay; without one the sketch-only text is
    // logged.
    build_services::append_bounded_log_line(
        log, outcome.library_manifest_sha256
                 ? "[INFO] NativeRelinkCompileOnly path: ESP32 Release sketch compile + sealed library objects in "
                   "native order + native artifact recipes"
                 : "[INFO] NativeRelinkCompileOnly path: ESP32 Release sketch-only compile + native link + native "
                   "artifact recipes");
    build_services::append_bounded_log_line(log, "[ZARN_BUILD_MODE] native-relink-compile-only");
    build_services::append_bounded_log_line(
        log, fmt::format("[INFO] NativeRelink authorization: {}",
                         pipeline::native_relink_access_mode_name(request.native_relink_access.mode)));
    if (!text::trim_white_space(outcome.log).empty()) {
        build_services::append_bounded_log(log, outcome.log);
    }
    for (const std::string& line : outcome.size_summary) {
        build_services::append_bounded_log_line(log, line);
    }
    build_services::append_bounded_log_line(
        log, fmt::format("[DIAG] Compile evidence: warning_count={}", outcome.warning_count));
    std::string rendered = build_services::take_bounded_log(std::move(log));
    // The lines are views into `rendered`, so it is moved into the outcome only after the loop.
    for (const std::string_view line : text::split_log_lines(rendered)) {
        sink.log_line(fmt::format("{}\n", line));
    }
    return CompileOutcome{run.layout.build_folder, std::move(rendered)};
}

}  // namespace

Result<std::optional<CompileOutcome>> run_esp32_native_relink_route(
    BuildEventSink& sink, const CompileRequest& request, const PreparedRun& run, std::uint64_t attempt,
    const exact_match::AttemptFacts& facts, const pipeline::BuildScope& scope, bool& clean_fallback) {
    if (!facts.code_only_change) {
        explain_changed_library_baseline(sink, request, run, attempt, facts);
        return std::nullopt;
    }
    const Esp32Route route = route_of(request, run, attempt, facts);
    if (route == Esp32Route::none) {
        return std::nullopt;
    }
    const RunLayout& layout = run.layout;
    sink.progress(4.0F, "NativeRelink: validating ESP32 Release baseline");
    const bool library_replay = route == Esp32Route::library_replay;
    auto plan = route_plan(route, request, run, facts);
    // A sketch-only baseline that fails its check is merely unsuitable: nothing has been rebuilt
    // yet, so the folder stays as it is and no clean fallback is asked for.
    if (!plan && !library_replay) {
        log_not_eligible(sink, plan.error().message);
        return std::nullopt;
    }
    // Library evidence that no longer authenticates is never tried again: its manifest goes, and the
    // Arduino CLI builds from an empty folder.
    if (!plan) {
        std::error_code ignored;
        // A manifest that cannot be removed is tolerated, because the folder reset that follows
        // decides whether the compile may go on.
        std::filesystem::remove(layout.esp32_library_relink_manifest, ignored);
        if (auto reset = fast_relink::reset_dependency_build_path(layout.build_folder); !reset) {
            return fail_with_cause("refusing to compile with an unauthenticated ESP32 library graph after fallback: " +
                                       plan.error().message,
                                   std::move(reset.error()));
        }
        // Raised only after the reset succeeded, so a set flag means the next build starts from a
        // cleared folder.
        clean_fallback = true;
        sink.log_line(fmt::format("[WARN] ESP32 library NativeRelink evidence changed: {}; cleared the build "
                                  "directory for exactly one clean Arduino CLI fallback.\n",
                                  plan.error().message));
        return std::nullopt;
    }
    const build_services::BuildContext context = pipeline::current_build_context(scope);
    const auto progress = [&sink](float percent, std::string_view text) { sink.progress(percent, text); };
    auto relinked = esp32::run_esp32_native_relink(request.code, request.board, layout.build_folder, *plan,
                                                   progress, context);
    // The plan passed its check, but a relink can still stop halfway and leave a mix of old and
    // new outputs, so this failure clears the folder for both routes.
    if (!relinked) {
        // Only a library replay used the manifest, so only then is it dropped.
        if (library_replay) {
            std::error_code ignored;
            std::filesystem::remove(layout.esp32_library_relink_manifest, ignored);
        }
        sink.log_line(fmt::format(
            "[WARN] ESP32 NativeRelink replay failed: {}; running exactly one clean Arduino CLI fallback.\n",
            relinked.error().message));
        if (auto reset = fast_relink::reset_dependency_build_path(layout.build_folder); !reset) {
            return fail_with_cause(
                "refusing to compile with partial ESP32 NativeRelink state after fallback: " +
                    relinked.error().message,
                std::move(reset.error()));
        }
        clean_fallback = true;
        sink.log_line(
            "[INFO] ESP32 NativeRelink fallback guard: cleared the target build directory before Arduino CLI "
            "fallback.\n");
        // A cancellation can surface as a failed relink; checking here turns it into an error
        // instead of letting the Arduino CLI build start.
        ZARN_TRY(build_services::check_build_canceled(context));
        return std::nullopt;
    }
    ZARN_TRY(commit_companion(request, run, *relinked));
    // Checked after the commit, so a late cancel still leaves firmware with matching metadata in
    // the folder.
    ZARN_TRY(build_services::check_build_canceled(context));
    sink.progress(100.0F, "NativeRelink ESP32 compile completed");
    return completed_outcome(sink, request, run, *relinked);
}

}  // namespace zarn::engine::orchestrator::esp32_native_relink_route
