/*
 * Tries to rebuild a SAMD Release sketch with a native compile, link and objcopy, and tells the
 * compile how to go on from there. Gates come first, then the preparation of the baseline, then
 * the run itself. The run's variant result is sorted into a completed outcome, an empty optional
 * that sends the compile on to the next route, or an error that ends it. The run reaches back into
 * the pipeline through callbacks that borrow the request and the prepared properties. Success is
 * reported only after the companion record is committed.
 */
#include "engine/orchestrator/samd_native_relink_route/samd_native_relink_route.hpp"

#include <atomic>
#include <variant>

#include <fmt/format.h>

#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/native_relink/samd/native_relink_run.hpp"
#include "engine/orchestrator/arduino_cli_compile/cli_output.hpp"
#include "engine/orchestrator/build_metadata/build_metadata.hpp"
#include "engine/orchestrator/native_relink_baselines/native_relink_baselines.hpp"
#include "engine/orchestrator/relink_companion/relink_companion.hpp"
#include "engine/pipeline/build_output/artifact_manifest.hpp"
#include "engine/pipeline/build_output/size_report.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/native_relink_manifests/manifest_readers.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/pipeline/samd_release_baseline/samd_release_baseline.hpp"
#include "platform/fs/atomic_file.hpp"

namespace zarn::engine::orchestrator::samd_native_relink_route {

namespace {

namespace fs = std::filesystem;
namespace samd = native_relink::samd;

// The callbacks hold `request`, `run` and `prepared` by reference, so the services must not
// outlive them; the route keeps all three alive across the run.
samd::SamdRunServices run_services(const CompileRequest& request, const PreparedRun& run,
                                   const pipeline::PreparedSamdRelink& prepared) {
    // Copied into the signature callback below, since a reference to this local would dangle once
    // the function returns.
    const fs::path build = run.layout.build_folder;
    return {
        .parse_size =
            [&prepared](std::string_view out, std::string_view err) {
                // The summary lines are later rendered with the same properties, so the parse and
                // the report rest on one set of recipes.
                return pipeline::parse_samd_size_output(prepared.properties, out, err);
            },
        .dependency_signature =
            [&request, build] {
                // Computed when the run asks for it, not when the services are built, so it covers
                // the dependencies as they stand at that moment.
                return pipeline::build_dependency_content_signature(build, request.sysroot.root,
                                                                    request.sysroot.content_digests.get());
            },
        .start_identity_check =
            [&request, &run] {
                return relink_companion::start_final_target_identity_check(
                    request, run, "SAMD Core cache identity changed before final commit");
            },
    };
}

// The lines pass through the bounded log first and the sink is fed from the rendered result, so
// the user sees what the outcome carries, whatever the limits left of it.
CompileOutcome completed_outcome(BuildEventSink& sink, const CompileRequest& request, const PreparedRun& run,
                                 const samd::SamdCompleted& done, const std::vector<std::string>& summary,
                                 std::uint64_t warnings) {
    build_services::BoundedBuildLog log =
        build_services::new_bounded_build_log(k_compile_log_limit, k_compile_log_head);
    const samd::SamdTimings& t = done.timings;
    // The two literals are wrapped in std::string because a braced list in a range-for needs one
    // element type, and `fmt::format` yields std::string.
    for (const std::string& line : {
             std::string(
                 "[INFO] NativeRelinkCompileOnly path: SAMD Release sketch + fixed variant + Core/CMSIS "
                 "native link/objcopy\n"),
             std::string("[ZARN_BUILD_MODE] native-relink-compile-only\n"),
             fmt::format("[INFO] NativeRelink authorization: {}\n",
                         pipeline::native_relink_access_mode_name(request.native_relink_access.mode)),
             fmt::format(
                 "[Timing DIAG] SAMD NativeRelink eligibility={}ms sketch={}ms link={}ms objcopy={}ms "
                 "size={}ms commit={}ms total={}ms\n",
                 t.eligibility, t.compile, t.link, t.objcopy, t.size, t.commit, t.total),
             fmt::format("[DIAG] SAMD NativeRelink capability={} resourceEvidence={}\n",
                         done.manifest.capability_class, done.resource.evidence_sha256),
         }) {
        build_services::append_bounded_log(log, line);
    }
    // A log of nothing but white space is left out; any other goes in untrimmed.
    if (!text::trim_white_space(done.log).empty()) {
        build_services::append_bounded_log(log, done.log);
    }
    for (const std::string& line : summary) {
        build_services::append_bounded_log(log, line + "\n");
    }
    // The caller counted the warnings in the run's whole log, so the number does not depend on
    // what the limits keep.
    build_services::append_bounded_log(log,
                                       fmt::format("[DIAG] Compile evidence: warning_count={}\n", warnings));
    // The log is moved from here, so nothing may be appended afterwards. `rendered` is moved into
    // the outcome only after the loop has finished with its views.
    std::string rendered = build_services::take_bounded_log(std::move(log));
    for (std::string_view line : text::split_log_lines(rendered)) {
        // A line "text\r" reaches the sink as "text\n"; the rendered log keeps its carriage
        // return.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        sink.log_line(fmt::format("{}\n", line));
    }
    return CompileOutcome{run.layout.build_folder, std::move(rendered)};
}

}  // namespace

// `clean_fallback` is written only after a cleaned dirty failure and is never reset here, so the
// caller has to start it at false.
Result<std::optional<CompileOutcome>> run_samd_native_relink_route(
    BuildEventSink& sink, const CompileRequest& request, const PreparedRun& run, std::uint64_t attempt,
    const pipeline::BuildScope& scope, bool& clean_fallback) {
    const RunLayout& layout = run.layout;
    // The core cache identity is looked up only when the host and the candidate gate both agree.
    // This exit writes no log line, unlike the later refusals.
    if (!run.flags.native_relink_host_matched ||
        !pipeline::is_samd_native_relink_candidate(
            native_relink_baselines::route_gate_input(request, run, attempt)) ||
        !pipeline::core_cache::has_core_cache_identity(layout.build_folder,
                                                       run.flags.expected_core_identity)) {
        return std::nullopt;
    }
    // Read only to learn whether a committed baseline exists; its content is dropped at the end of
    // this statement.
    if (auto committed = pipeline::read_samd_native_relink_manifest(layout.native_relink_manifest);
        !committed) {
        sink.log_line(fmt::format(
            "[DIAG] SAMD NativeRelink has no authenticated prior baseline: {}; using Arduino CLI Release.\n",
            committed.error().message));
        return std::nullopt;
    }
    // `prepared` must stay in place until the summary is rendered: `inputs` refers into it, the
    // callbacks borrow it, and its properties are read again after the run.
    auto prepared = pipeline::gate_samd_native_relink(native_relink_baselines::samd_gate_input(request, run));
    if (!prepared) {
        sink.log_line(fmt::format(
            "[DIAG] SAMD NativeRelink baseline preparation unavailable: {}; using Arduino CLI Release.\n",
            prepared.error().message));
        return std::nullopt;
    }
    samd::SamdReleaseInputs& inputs = prepared->inputs;
    inputs.state_root = layout.metadata_folder;
    inputs.manifest_path = layout.native_relink_manifest;
    inputs.source_backup_path = layout.native_relink_source_backup;
    inputs.profile = "release";
    inputs.compile_only = request.intent == pipeline::CompileIntent::compile_only;
    inputs.force_rebuild = run.flags.force_requested;
    inputs.attempt_index = static_cast<std::uint32_t>(attempt);
    inputs.sketch_source = request.code;
    inputs.normalized_source = run.code.normalized;
    inputs.translated_cpp = request.code;
    sink.progress(4.0F, "NativeRelink: validating SAMD Release baseline");
    const std::atomic<bool> cancel_flag{false};
    samd::SamdRunOutcome outcome = samd::run_samd_native_relink(
        inputs, run_services(request, run, *prepared), cancel_flag, pipeline::current_build_context(scope));

    // A rejection leaves `clean_fallback` as it was, so the next route is not told to start clean.
    if (const auto* refused = std::get_if<samd::SamdRejected>(&outcome)) {
        sink.log_line(
            fmt::format("[DIAG] SAMD NativeRelink not eligible ({}): {}; using Arduino CLI Release.\n",
                        samd::kind_name(refused->error.kind), refused->error.message));
        return std::nullopt;
    }
    // The helper weighs whether the cleaning succeeded and what the marker says. If it returns an
    // error, the compile ends here and no fallback is announced.
    if (const auto* dirty = std::get_if<samd::SamdDirtyFailure>(&outcome)) {
        if (auto blocked = pipeline::uncleared_dirty_build_error("SAMD NativeRelink", true, dirty->cleaned,
                                                                 dirty->marker)) {
            return std::unexpected(*std::move(blocked));
        }
        // A rejection also returns an empty optional, so this flag is all that tells the caller
        // the two apart.
        clean_fallback = true;
        sink.log_line(
            fmt::format("[WARN] SAMD NativeRelink dirty failure ({}): {}; marker={}; running exactly one "
                        "clean Arduino CLI fallback.\n",
                        samd::kind_name(dirty->error.kind), dirty->error.message, dirty->marker.string()));
        return std::nullopt;
    }
    // An error, not an empty optional, because the latter would start another build right after a
    // cancellation.
    if (const auto* cancelled = std::get_if<samd::SamdRunCancelled>(&outcome)) {
        return fail("ZARN_BUILD_CANCELED: SAMD NativeRelink cancelled: {} (cleaned={})", cancelled->message,
                    cancelled->cleaned ? "true" : "false");
    }
    // The message promises that no fallback was started, which holds only while this branch
    // returns an error.
    if (const auto* untrusted = std::get_if<samd::SamdUntrustedMarker>(&outcome)) {
        return fail(
            "SAMD NativeRelink blocked by an untrusted retained marker ({}): {}; marker={}. No build files "
            "were deleted and no fallback was started. Use the explicit cache-reset action to clean this "
            "exact build safely.",
            samd::kind_name(untrusted->error.kind), untrusted->error.message, untrusted->marker.string());
    }
    // The four other alternatives have returned above. If the variant gains one that is not
    // handled there, std::get throws std::bad_variant_access.
    const auto& done = std::get<samd::SamdCompleted>(outcome);
    const std::vector<std::string> summary =
        pipeline::render_size_summary_lines(done.resource, prepared->properties);
    const std::uint64_t warnings = pipeline::count_compiler_warnings(done.log);
    const documents::SamdAccessBinding& access = done.manifest.access;
    // A failed commit returns here, before the final progress and log, although the run itself
    // completed. The signature and keys come from the run's manifest and are not recomputed, so
    // the companion record agrees with it.
    ZARN_TRY(relink_companion::commit_relink_companion(
        request, run,
        {"SAMD NativeRelink", summary, warnings, done.manifest.dependency_content_signature,
         access.toolchain_key, access.build_signature}));
    sink.progress(100.0F, "NativeRelink SAMD compile completed");
    return completed_outcome(sink, request, run, done, summary, warnings);
}

}  // namespace zarn::engine::orchestrator::samd_native_relink_route
