/*
 * Decides whether a finished Arduino CLI build may leave a NativeRelink baseline and, if so,
 * captures and commits it for AVR, SAMD and ESP32 boards. The flag functions answer from the
 * access match and the route gates, and the commit functions do the work on the build folder. Each
 * commit first establishes the Core cache identity; the AVR and SAMD ones then capture, recheck
 * toolchain and Core identity, write the manifest and clear the dirty marker last. Identity errors
 * are returned as failures, while a failed capture or manifest commit cleans up, logs a warning
 * and returns no signature. The inputs built here point into the request and the run, so both must
 * outlive them.
 */
#include "engine/orchestrator/native_relink_baselines/native_relink_baselines.hpp"

#include <chrono>
#include <future>

#include <fmt/format.h>

#include "base/error/error_chain.hpp"
#include "base/time/elapsed.hpp"
#include "engine/fast_relink/relink_properties.hpp"
#include "engine/native_relink/avr/manifest_commit.hpp"
#include "engine/native_relink/avr/state_files.hpp"
#include "engine/native_relink/esp32/evidence_inputs.hpp"
#include "engine/native_relink/esp32/evidence_summary.hpp"
#include "engine/native_relink/esp32/library_capture.hpp"
#include "engine/native_relink/samd/baseline.hpp"
#include "engine/native_relink/samd/state_files.hpp"
#include "engine/pipeline/avr_release_baseline/avr_release_baseline.hpp"
#include "engine/pipeline/board_preflight/board_preflight.hpp"
#include "engine/pipeline/build_output/size_report.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/native_relink_handoff/native_relink_handoff.hpp"
#include "engine/pipeline/native_relink_manifests/dirty_marker_clearing.hpp"
#include "engine/pipeline/orchestrator_utilities/orchestrator_utilities.hpp"
#include "engine/pipeline/release_core_seed_step/release_core_seed_step.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/release_core_seed/release_core_seed.hpp"

namespace zarn::engine::orchestrator::native_relink_baselines {

namespace fs = std::filesystem;

// The result holds plain pointers to the kept digests, the dependency probe and the toolchain
// lease, so `request` and `run` must stay alive and unchanged while a capture uses it. The summary
// lines are taken by value and moved in. `built_since` starts empty, and commit_avr_baseline sets
// it before capturing.
pipeline::AvrBaselineCaptureInput avr_baseline_capture_input(const CompileRequest& request,
                                                             const PreparedRun& run,
                                                             std::vector<std::string> summary_lines) {
    // The project name handed over is the sketch name plus ".ino": a sketch folder called "sketch"
    // gives "sketch.ino".
    const RunLayout& layout = run.layout;
    return pipeline::AvrBaselineCaptureInput{
        .toolchain_root = request.sysroot.root,
        .kept_digests = request.sysroot.content_digests.get(),
        .board = request.board,
        .builds_root = layout.builds_root,
        .sketch_folder = layout.sketch_folder,
        .build_folder = layout.build_folder,
        .sketch_name = layout.sketch_name + ".ino",
        .libraries = run.libraries,
        .include_scan = &run.code.dependency_probe,
        .summary_lines = std::move(summary_lines),
        .lease = &request.toolchain_lease,
        .access = request.native_relink_access,
        .build_signature = request.build_signature,
        .code = request.code,
        .normalized_code = run.code.normalized,
        .source_backup = layout.native_relink_source_backup,
        .committed_evidence = nullptr,
        .committed_manifest = {},
        .built_since = std::nullopt,
    };
}

namespace {

// Every capture starts from the Core cache identity the run expected, confirmed on disk.
Result<void> establish_core_identity(const PreparedRun& run, std::string_view refusal) {
    const auto& expected_core = run.flags.expected_core_identity;
    // The identity is written first and then read back, so a write that reports success but leaves
    // something else on disk still ends in the caller's refusal text. A failed write returns its
    // own error instead.
    ZARN_TRY(pipeline::core_cache::write_core_cache_identity(run.layout.build_folder, expected_core));
    if (!pipeline::core_cache::has_core_cache_identity(run.layout.build_folder, expected_core)) {
        return fail(std::string(refusal));
    }
    return {};
}

// What the seed capture reads of a committed baseline: its identity and its Core compile commands.
release_core_seed::SeedBaseline seed_baseline_of(const native_relink::avr::AvrReleaseBaseline& baseline) {
    const documents::NativeRelinkManifest& manifest = baseline.manifest;
    // The members are set by position, so this list must follow the declaration order of
    // SeedBaseline; two swapped members of the same type would still compile. The command list is
    // filled by the loop below.
    release_core_seed::SeedBaseline seed{manifest.access_mode,
                                         manifest.canonical_fqbn,
                                         manifest.cli_version,
                                         manifest.toolchain_key,
                                         manifest.authorization_key,
                                         manifest.toolchain_identity_generation,
                                         manifest.canonical_build_dir,
                                         baseline.recipe.property_contract_sha256,
                                         {},
                                         baseline.graph.core_command_graph_sha256};
    // Commands are added in the order of the baseline graph's Core entries, one command per entry,
    // without sorting or dropping duplicates.
    for (const native_relink::avr::ReleaseUnit& unit : baseline.graph.core_entries) {
        seed.core_commands.push_back(
            {unit.directory, unit.tool, unit.source, unit.object, unit.depfile, unit.command_sha256});
    }
    return seed;
}

// Seals the build's Core for later dependency changes; its failure only costs those their Core.
void seal_release_core_seed(BuildEventSink& sink, build_services::BoundedBuildLog& compile_log,
                            const CompileRequest& request, const PreparedRun& run,
                            const native_relink::avr::AvrReleaseBaseline& baseline) {
    const RunLayout& layout = run.layout;
    // The clock starts before the platform root is resolved, so the logged time covers that lookup
    // as well as the capture and its commit.
    const auto start = std::chrono::steady_clock::now();
    // The step works out the platform root and the working folders and hands them to the callback,
    // which does the capture. An error inside the callback returns from the callback alone, so it
    // arrives here in `sealed` and reaches the warning branch rather than the caller.
    const auto sealed = pipeline::release_core_seed_step::release_core_seed_avr_root(
        request.sysroot.root, request.board, layout.sketch_folder, layout.builds_root,
        [&](const fs::path& platform_root, const std::vector<fs::path>& working_dirs)
            -> Result<pipeline::release_core_seed_step::ReleaseCoreSeedSealed> {
            const auto captured = ZARN_TRY(release_core_seed::capture_release_core_seed(
                seed_baseline_of(baseline), platform_root, layout.metadata_folder,
                layout.release_core_seed_certificate, layout.cli_executable, working_dirs));
            return pipeline::release_core_seed_step::ReleaseCoreSeedSealed{captured.files, captured.bytes};
        });
    // Taken once before either log call, so the success and the warning line report the same span
    // and exclude the time spent logging.
    const std::uint64_t ms = time::elapsed_milliseconds(start);
    if (sealed) {
        log_to_both(
            sink, compile_log,
            fmt::format("[INFO] ReleaseCoreSeed v1 integrity sealed: files={} bytes={}; local integrity "
                        "record and executable identities verified (not a publisher signature).\n"
                        "[Timing DIAG] ReleaseCoreSeed capture+commit: {}ms\n",
                        sealed->files, sealed->bytes, ms));
    } else {
        log_to_both(
            sink, compile_log,
            fmt::format("[WARN] ReleaseCoreSeed v1 unavailable; dependency transitions remain on full "
                        "native CLI: {}\n[Timing DIAG] ReleaseCoreSeed capture+commit: {}ms\n",
                        sealed.error().message, ms));
    }
}

}  // namespace

// `includes` points at the run's own dependency probe. The probe and the library list are filled
// by prepare_compile_inputs, so gate input built before that call would not describe the sketch.
pipeline::RouteGateInput route_gate_input(const CompileRequest& request, const PreparedRun& run,
                                          std::uint64_t attempt) {
    return pipeline::RouteGateInput{
        .profile = request.profile,
        .locked_build = request.locked,
        .intent = request.intent,
        .board = request.board,
        .attempt = attempt,
        .force_rebuild_pending = run.flags.force_requested,
        .library_count = run.libraries.size(),
        .includes = &run.code.dependency_probe,
    };
}

// The match flag is tested first, so the route gate is not consulted for a run without a matched
// access. decide_native_relink does the matching only for compile-only requests with a usable
// managed CLI. The attempt is passed as 0 because the answer belongs to the build and not to one
// try.
bool avr_baseline_flag(const CompileRequest& request, const PreparedRun& run) {
    return run.flags.native_relink_host_matched &&
           pipeline::is_avr_native_relink_target(route_gate_input(request, run, 0));
}

// Works like avr_baseline_flag with the SAMD gate: a missing host match ends the test before any
// gate input is built.
bool samd_baseline_flag(const CompileRequest& request, const PreparedRun& run) {
    return run.flags.native_relink_host_matched &&
           pipeline::is_samd_native_relink_target(route_gate_input(request, run, 0));
}

// The digests and the lease are passed as pointers, so the request must outlive the gate input.
// `built_since` is left empty here; capture_samd sets it on its own copy, which keeps this
// function usable where no compile start time applies.
pipeline::SamdGateInput samd_gate_input(const CompileRequest& request, const PreparedRun& run) {
    const RunLayout& layout = run.layout;
    return pipeline::SamdGateInput{
        .toolchain_root = request.sysroot.root,
        .kept_digests = request.sysroot.content_digests.get(),
        .board = request.board,
        .sketch_folder = layout.sketch_folder,
        .build_folder = layout.build_folder,
        .builds_root = layout.builds_root,
        .project_name = layout.sketch_name + ".ino",
        .lease = &request.toolchain_lease,
        .access = request.native_relink_access,
        .host_matched = run.flags.native_relink_host_matched,
        .build_signature = request.build_signature,
        .sketch_source = request.code,
        .built_since = std::nullopt,
    };
}

namespace {

// The captured baseline of the fresh build with the inputs it was captured from, or why there is none.
Result<std::pair<documents::SamdNativeRelinkManifest, native_relink::samd::SamdReleaseInputs>> capture_samd(
    const CompileRequest& request, const PreparedRun& run, const std::vector<std::string>& summary_lines,
    const std::timespec& built_since) {
    // The size evidence is parsed before the gate runs, so summary lines without usable evidence
    // end the capture early. That error travels back as a value and commit_samd_baseline turns it
    // into a warning.
    const documents::SamdResourceSummary resource =
        ZARN_TRY(pipeline::parse_program_size_evidence(summary_lines));
    pipeline::SamdGateInput gate = samd_gate_input(request, run);
    // Ties the gate to the start of this compile; without it the gate would carry no lower time
    // bound for this build.
    gate.built_since = built_since;
    // The gate's answer, both source forms and the backup path go in together, and the callback
    // receives the prepared plan. What the callback returns becomes the second half of the result,
    // which is why the manifest and inputs are taken from there at the end.
    auto captured = pipeline::prepare_samd_baseline_capture(
        pipeline::gate_samd_native_relink(gate), request.code, run.code.normalized,
        run.layout.native_relink_source_backup,
        [&resource](pipeline::SamdBaselineCaptureRequest<pipeline::PreparedSamdRelink> handed)
            -> Result<
                std::pair<documents::SamdNativeRelinkManifest, native_relink::samd::SamdReleaseInputs>> {
            // A reference into the plan that the callback received by value, so filling it and
            // moving it out later affects nobody else.
            native_relink::samd::SamdReleaseInputs& inputs = handed.plan.inputs;
            inputs.sketch_source = std::move(handed.source);
            inputs.normalized_source = std::move(handed.normalized_source);
            inputs.resource = resource;
            inputs.source_backup_file_name = std::move(handed.backup_file_name);
            // The capture reads the inputs, so source, normalized source, resource summary and
            // backup file name must all be set above this call.
            auto manifest = native_relink::samd::capture_samd_baseline(inputs);
            if (!manifest) {
                // The display text is passed as an argument and not as the format string, so
                // braces inside it are printed as they are.
                return fail("{}", native_relink::samd::display_text(manifest.error()));
            }
            // The manifest is already captured when the inputs are moved. Both leave together
            // because commit_samd_manifest needs the inputs that the manifest was made from.
            return std::pair{*std::move(manifest), std::move(inputs)};
        });
    if (!captured) {
        return std::unexpected(std::move(captured).error());
    }
    // The move is written out because a member reached through `captured` is not moved
    // automatically on return; without it the manifest and inputs would be copied.
    return std::move(captured->second);
}

}  // namespace

Result<std::optional<std::string>> commit_samd_baseline(BuildEventSink& sink,
                                                        build_services::BoundedBuildLog& compile_log,
                                                        const CompileRequest& request, const PreparedRun& run,
                                                        const std::vector<std::string>& summary_lines,
                                                        const std::timespec& built_since) {
    const RunLayout& layout = run.layout;
    // Comes before the capture so that a Core identity that cannot be established fails the
    // compile at once, instead of ending as a skipped baseline.
    ZARN_TRY(establish_core_identity(
        run, "Arduino CLI baseline could not establish a valid SAMD Core cache identity"));
    // The capture result is kept and not checked yet. The toolchain and Core checks below must get
    // their chance to fail the compile even when the capture itself failed, because those errors
    // are fatal and a failed capture is not.
    auto captured = capture_samd(request, run, summary_lines, built_since);
    // The toolchain is checked after the capture, so a change made while the capture was reading
    // is still noticed before any manifest is written.
    ZARN_TRY(pipeline::commit_if_toolchain_unchanged(request.toolchain_lease, request.sysroot.root,
                                                     request.board, layout.meta_file, layout.build_folder));
    // The identity was confirmed at the start, but the capture takes time. Checking again directly
    // before the commit keeps a manifest from being bound to a Core that was replaced in between.
    if (!pipeline::core_cache::has_core_cache_identity(layout.build_folder,
                                                       run.flags.expected_core_identity)) {
        return fail("SAMD Core cache identity changed before NativeRelink baseline commit");
    }
    const auto& manifest_path = layout.native_relink_manifest;
    const auto& backup_path = layout.native_relink_source_backup;
    // Shared exit for a failed capture and a failed commit. It removes the manifest and source
    // backup first, so an older pair cannot be taken for the baseline of this build. The removal
    // result is dropped, and the empty optional reports success without a signature.
    const auto skip = [&](std::string_view what, std::string_view why) -> std::optional<std::string> {
        (void)native_relink::samd::remove_samd_state_files(manifest_path, backup_path);
        log_to_both(
            sink, compile_log,
            fmt::format(
                "[WARN] SAMD NativeRelink baseline {} skipped; Arduino CLI result remains valid: {}\n", what,
                why));
        return std::nullopt;
    };
    if (!captured) {
        return skip("capture", captured.error().message);
    }
    // Both names refer into `captured`, which therefore has to live until the signature is
    // returned at the end.
    const auto& [manifest, inputs] = *captured;
    // Writes the manifest together with the backup of the exact request source. An error goes
    // through `skip`, so a half-written pair is removed too.
    if (auto committed = native_relink::samd::commit_samd_manifest(manifest, inputs, layout.metadata_folder,
                                                                   manifest_path, backup_path, request.code);
        !committed) {
        return skip("commit", native_relink::samd::display_text(committed.error()));
    }
    // Reached only after a successful commit, so the marker is not cleared on behalf of a build
    // without a new baseline. Failing here fails the compile although the manifest is already
    // written.
    if (auto cleared = native_relink::samd::remove_samd_dirty_marker(manifest_path); !cleared) {
        return fail(
            "clean SAMD CLI baseline committed, but retained NativeRelink dirty marker could not be cleared: "
            "{}",
            native_relink::samd::display_text(cleared.error()));
    }
    log_to_both(sink, compile_log,
                fmt::format("[INFO] NativeRelink SAMD Release baseline committed (authorization={}).\n",
                            pipeline::native_relink_access_mode_name(request.native_relink_access.mode)));
    return manifest.dependency_content_signature;
}

bool esp32_baseline_flag(const CompileRequest& request, const PreparedRun& run) {
    return run.flags.native_relink_host_matched &&
           pipeline::is_esp32_native_relink_target(route_gate_input(request, run, 0));
}

Result<void> commit_esp32_baseline(BuildEventSink& sink, build_services::BoundedBuildLog& compile_log,
                                   const PreparedRun& run) {
    // Nothing is captured on this route, so this is its one step that can fail. The log line below
    // is written only once the identity is confirmed.
    ZARN_TRY(establish_core_identity(
        run, "Arduino CLI baseline could not establish a valid ESP32 Core cache identity"));
    log_to_both(sink, compile_log,
                "[INFO] ESP32 NativeRelink baseline authenticated; compile-only edits may replay the sealed "
                "Release command set.\n");
    return {};
}

// Unlike the other three flags, the access mode is passed to the gate as well, because the library
// route depends on which mode was granted and not just on a host match.
bool esp32_library_baseline_flag(const CompileRequest& request, const PreparedRun& run) {
    return run.flags.native_relink_host_matched &&
           pipeline::is_esp32_library_relink_candidate(request.native_relink_access.mode,
                                                       route_gate_input(request, run, 0));
}

Result<native_relink::esp32::Esp32LibraryEvidenceInputs> esp32_library_evidence_inputs(
    const CompileRequest& request, const PreparedRun& run, const native_relink::esp32::Esp32NativeLinkInputs& link) {
    namespace esp32 = native_relink::esp32;
    const RunLayout& layout = run.layout;
    // The properties are resolved for the Release profile whatever the request says, since the
    // evidence describes a Release build. Other callers must make sure that the build folder holds
    // one.
    auto properties = fast_relink::resolve_direct_build_properties(
        request.board, layout.build_folder, layout.sketch_folder, request.sysroot.root,
        build_services::CompileProfileKind::release);
    if (!properties) {
        // The original error is attached as a cause, so the warning logged by
        // commit_esp32_library_baseline can show both this sentence and the reason beneath it.
        return fail_with_cause("ESP32 library baseline cannot resolve expanded Release properties",
                               std::move(properties.error()));
    }
    const pipeline::Esp32LibraryBaseline baseline = ZARN_TRY(pipeline::esp32_library_baseline_digest(properties));
    const auto platform_root = pipeline::release_core_seed_step::resolve_installed_platform_root(
        request.sysroot.root, request.board);
    // Without the installed platform root the folders below could not be filled, so the lookup is
    // checked before it is dereferenced.
    if (!platform_root) {
        return fail("ESP32 library evidence cannot resolve the installed platform root");
    }
    const esp32::Esp32LibraryBuildFacts facts{request.board, request.build_signature,
                                              request.toolchain_lease.toolchain_identity,
                                              baseline.properties_digest, baseline.project_name};
    // The managed working folder is validated while the list is being built. If that fails, the
    // function returns its error and no evidence is collected.
    const esp32::Esp32LibraryBuildFolders folders{
        request.sysroot.root, *platform_root, layout.build_folder, layout.cli_project_dir,
        ZARN_TRY(pipeline::validate_managed_cli_cwd(layout.sketch_folder, layout.builds_root))};
    // The library folders come from the run and not from the request, so declared dependencies
    // that were resolved in prepare_compile_inputs are part of the evidence.
    return esp32::collect_esp32_library_evidence(facts, folders, run.libraries, run.code.dependency_probe.headers,
                                                 link, layout.esp32_library_relink_manifest);
}

namespace {

// The manifest of the fresh build: its evidence inputs from the checked link command, the capture, and
// the commit with its evidence line.
Result<native_relink::esp32::Esp32LibraryEvidenceSummary> capture_esp32_library_baseline(
    const CompileRequest& request, const PreparedRun& run, const pipeline::LinkCommandCapture& link_capture) {
    namespace esp32 = native_relink::esp32;
    const RunLayout& layout = run.layout;
    // The link command is checked first, against the Core archive at core/core.a in the build
    // folder. Everything after it builds on the checked link, so a command that does not fit ends
    // the capture before properties are resolved.
    const esp32::Esp32NativeLinkInputs link = ZARN_TRY(esp32::check_esp32_native_link_inputs(
        link_capture, layout.build_folder, layout.build_folder / "core" / "core.a", layout.cli_project_dir));
    const esp32::Esp32LibraryEvidenceInputs inputs = ZARN_TRY(esp32_library_evidence_inputs(request, run, link));
    auto manifest = esp32::resolve_evidence_from_ccdb(inputs.identity);
    if (!manifest) {
        // The evidence error has its own type and is converted here, so all steps of this function
        // report through the same Result.
        return std::unexpected(esp32::esp32_evidence_error(manifest.error()));
    }
    return esp32::summarize_esp32_library_evidence(inputs.manifest_path, *std::move(manifest));
}

}  // namespace

Result<std::optional<std::string>> commit_esp32_library_baseline(BuildEventSink& sink,
                                                                 build_services::BoundedBuildLog& compile_log,
                                                                 const CompileRequest& request, const PreparedRun& run,
                                                                 const pipeline::LinkCommandCapture& link_capture) {
    ZARN_TRY(establish_core_identity(
        run, "Arduino CLI baseline could not establish a valid ESP32 Core cache identity"));
    // All capture steps share one Result, so whichever of them fails takes the single cleanup path
    // below. Only the identity step above can fail the compile.
    auto summary = capture_esp32_library_baseline(request, run, link_capture);
    if (!summary) {
        // Both removals ignore errors: the compile output is valid at this point, and a file that
        // was never written is the ordinary case.
        std::error_code ignored;
        fs::remove(run.layout.esp32_library_relink_manifest, ignored);
        fs::remove(run.layout.meta_file, ignored);
        log_to_both(sink, compile_log,
                    fmt::format("[WARN] ESP32 library NativeRelink baseline commit skipped; Arduino CLI result "
                                "remains valid: {}\n",
                                error_chain_text(summary.error())));
        return std::nullopt;
    }
    // The mode changes only the wording of the log line; the manifest has been committed by the
    // same steps in both cases.
    const bool probe = request.native_relink_access.mode == pipeline::NativeRelinkAccessMode::qualification_probe;
    log_to_both(sink, compile_log,
                fmt::format("{}\n{}\n",
                            probe ? "[INFO] ESP32 library NativeRelink qualification baseline committed; native object "
                                    "order and library graph are sealed."
                                  : "[INFO] ESP32 library NativeRelink baseline committed; native object order and "
                                    "library graph are sealed (authorization=certified).",
                            summary->log_line));
    return summary->manifest_sha256;
}

Result<std::optional<std::string>> commit_avr_baseline(BuildEventSink& sink,
                                                       build_services::BoundedBuildLog& compile_log,
                                                       const CompileRequest& request, const PreparedRun& run,
                                                       const std::vector<std::string>& summary_lines,
                                                       const std::timespec& built_since) {
    // Two tasks run beside the capture, and their results are collected in a fixed order: Core
    // identity, toolchain, then the capture's own outcome. Keep that order, since the first two
    // fail the compile and the last one only costs the baseline.
    const RunLayout& layout = run.layout;
    const auto& expected_core = run.flags.expected_core_identity;
    // The toolchain is checked again while the Core cache identity is written and the capture reads the
    // build folder: they are independent, and the check must only follow the compile and precede the
    // commit.
    std::future<Result<void>> revalidation =
        pipeline::start_toolchain_revalidation(request.toolchain_lease, request.sysroot.root, request.board);
    // The Core cache identity is written while the capture resolves its roots, which read nothing of the
    // build's Core; the capture waits for it before it does. Its failure still fails the build first.
    std::future<Result<void>> established = std::async(std::launch::async, [&run] {
        // Capturing `run` by reference is sound because the task cannot outlive this function:
        // get() below waits for it, and a future from std::async also waits in its destructor if
        // the function leaves earlier.
        return establish_core_identity(run,
                                       "Arduino CLI baseline could not establish a valid Core cache identity");
    });
    // The summary lines are copied here, since they arrive as a const reference and the input
    // keeps its own list.
    pipeline::AvrBaselineCaptureInput capture = avr_baseline_capture_input(request, run, summary_lines);
    capture.built_since = built_since;
    // The callback only waits and does not take the result, because get() may be called once on
    // this future and is needed below. The capture therefore goes on even if the identity step
    // failed; that error is raised right after it.
    auto baseline = pipeline::run_avr_baseline_capture(capture, [&established] { established.wait(); });
    // Also waits when the capture stopped before it used the callback, so the identity write has
    // ended before anything later touches the build folder.
    ZARN_TRY(established.get());
    // Blocks until the parallel toolchain check is done. Nothing is committed before this line, so
    // a toolchain that changed during the compile or the capture leaves no new manifest.
    ZARN_TRY(pipeline::commit_if_revalidated(revalidation.get(), layout.meta_file, layout.build_folder));
    // The identity is read again because time has passed since the parallel task confirmed it, and
    // the manifest must describe the Core that is on disk now.
    if (!pipeline::core_cache::has_core_cache_identity(layout.build_folder, expected_core)) {
        return fail("Core cache identity changed before NativeRelink baseline commit");
    }
    const auto& manifest_path = layout.native_relink_manifest;
    const auto& backup_path = layout.native_relink_source_backup;
    // Only now is a failed capture looked at. The old manifest and backup are removed as a pair,
    // so a later edit does not start from a baseline of an earlier build.
    if (!baseline) {
        (void)native_relink::avr::remove_state_file_pair(manifest_path, backup_path);
        log_to_both(
            sink, compile_log,
            fmt::format(
                "[WARN] NativeRelink baseline capture skipped; Arduino CLI result remains valid: {}\n",
                baseline.error().message));
        return std::nullopt;
    }
    // The raw request source is committed beside the manifest. If this fails, the pair is removed
    // again, so neither half is left behind without the other.
    if (auto committed = native_relink::avr::commit_native_relink_manifest(baseline->manifest, manifest_path,
                                                                           backup_path, request.code);
        !committed) {
        (void)native_relink::avr::remove_state_file_pair(manifest_path, backup_path);
        log_to_both(
            sink, compile_log,
            fmt::format("[WARN] NativeRelink baseline commit skipped; Arduino CLI result remains valid: {}\n",
                        native_relink::gate_error_to_error(committed.error()).message));
        return std::nullopt;
    }
    // Sealed after the manifest commit, so the seed describes a baseline that exists, and for
    // certified access alone. The call returns nothing, so a failure in it cannot change the
    // result of this function.
    if (request.native_relink_access.mode == pipeline::NativeRelinkAccessMode::certified) {
        seal_release_core_seed(sink, compile_log, request, run, *baseline);
    }
    // The marker goes after the commit, so an earlier exit does not clear it here. If it cannot be
    // removed the compile fails, because a marker beside a fresh baseline would contradict it.
    if (auto cleared = pipeline::clear_retained_dirty_marker(manifest_path); !cleared) {
        return fail(
            "clean CLI baseline committed, but retained NativeRelink dirty marker could not be cleared: {}",
            native_relink::gate_error_to_error(cleared.error()).message);
    }
    log_to_both(sink, compile_log,
                fmt::format("[INFO] NativeRelink AVR Release baseline committed (authorization={}).\n",
                            pipeline::native_relink_access_mode_name(request.native_relink_access.mode)));
    return baseline->manifest.dependency_content_signature;
}

}  // namespace zarn::engine::orchestrator::native_relink_baselines
