#include "engine/orchestrator/native_relink_baselines/native_relink_baselines.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/time/elapsed.hpp"

#include "engine/native_relink/avr/manifest_commit.hpp"
#include "engine/native_relink/avr/state_files.hpp"
#include "engine/pipeline/avr_release_baseline/avr_release_baseline.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/native_relink_manifests/dirty_marker_clearing.hpp"
#include "engine/pipeline/release_core_seed_step/release_core_seed_step.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/release_core_seed/release_core_seed.hpp"

namespace zarn::engine::orchestrator::native_relink_baselines {

namespace fs = std::filesystem;

pipeline::AvrBaselineCaptureInput avr_baseline_capture_input(const CompileRequest& request,
                                                             const PreparedRun& run,
                                                             std::vector<std::string> summary_lines) {
    const RunLayout& layout = run.layout;
    return pipeline::AvrBaselineCaptureInput{
        .toolchain_root = request.sysroot.root,
        .fqbn = request.fqbn,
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
    };
}

namespace {

// Every capture starts from the Core cache identity the run expected, confirmed on disk.
Result<void> establish_core_identity(const PreparedRun& run, std::string_view refusal) {
    const auto& expected_core = run.flags.expected_core_identity;
    ZARN_TRY(pipeline::core_cache::write_core_cache_identity(run.layout.build_folder, expected_core));
    if (!pipeline::core_cache::has_core_cache_identity(run.layout.build_folder, expected_core)) {
        return fail(std::string(refusal));
    }
    return {};
}

// What the seed capture reads of a committed baseline: its identity and its Core compile commands.
release_core_seed::SeedBaseline seed_baseline_of(const native_relink::avr::AvrReleaseBaseline& baseline) {
    const documents::NativeRelinkManifest& manifest = baseline.manifest;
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
    const auto start = std::chrono::steady_clock::now();
    const auto sealed = pipeline::release_core_seed_step::release_core_seed_avr_root(
        request.sysroot.root, request.fqbn, layout.sketch_folder, layout.builds_root,
        [&](const fs::path& platform_root, const std::vector<fs::path>& working_dirs)
            -> Result<pipeline::release_core_seed_step::ReleaseCoreSeedSealed> {
            const auto captured = ZARN_TRY(release_core_seed::capture_release_core_seed(
                seed_baseline_of(baseline), platform_root, layout.metadata_folder,
                layout.release_core_seed_certificate, layout.cli_executable, working_dirs));
            return pipeline::release_core_seed_step::ReleaseCoreSeedSealed{captured.files, captured.bytes};
        });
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

pipeline::RouteGateInput route_gate_input(const CompileRequest& request, const PreparedRun& run,
                                          std::uint64_t attempt) {
    return pipeline::RouteGateInput{
        .profile = request.profile,
        .locked_build = request.locked,
        .intent = request.intent,
        .fqbn = request.fqbn,
        .attempt = attempt,
        .force_rebuild_pending = run.flags.force_requested,
        .library_count = run.libraries.size(),
        .includes = &run.code.dependency_probe,
    };
}

bool avr_baseline_flag(const CompileRequest& request, const PreparedRun& run) {
    return run.flags.native_relink_host_matched &&
           pipeline::is_avr_native_relink_target(route_gate_input(request, run, 0));
}

bool esp32_baseline_flag(const CompileRequest& request, const PreparedRun& run) {
    return run.flags.native_relink_host_matched &&
           pipeline::is_esp32_native_relink_target(route_gate_input(request, run, 0));
}

Result<void> commit_esp32_baseline(BuildEventSink& sink, build_services::BoundedBuildLog& compile_log,
                                   const PreparedRun& run) {
    ZARN_TRY(establish_core_identity(
        run, "Arduino CLI baseline could not establish a valid ESP32 Core cache identity"));
    log_to_both(sink, compile_log,
                "[INFO] ESP32 NativeRelink baseline authenticated; compile-only edits may replay the sealed "
                "Release command set.\n");
    return {};
}

Result<std::optional<std::string>> commit_avr_baseline(BuildEventSink& sink,
                                                       build_services::BoundedBuildLog& compile_log,
                                                       const CompileRequest& request, const PreparedRun& run,
                                                       const std::vector<std::string>& summary_lines) {
    const RunLayout& layout = run.layout;
    const auto& expected_core = run.flags.expected_core_identity;
    ZARN_TRY(
        establish_core_identity(run, "Arduino CLI baseline could not establish a valid Core cache identity"));
    auto baseline =
        pipeline::run_avr_baseline_capture(avr_baseline_capture_input(request, run, summary_lines));
    ZARN_TRY(pipeline::commit_if_toolchain_unchanged(request.toolchain_lease, request.sysroot.root,
                                                     request.fqbn, layout.meta_file, layout.build_folder));
    if (!pipeline::core_cache::has_core_cache_identity(layout.build_folder, expected_core)) {
        return fail("Core cache identity changed before NativeRelink baseline commit");
    }
    const auto& manifest_path = layout.native_relink_manifest;
    const auto& backup_path = layout.native_relink_source_backup;
    if (!baseline) {
        (void)native_relink::avr::remove_state_file_pair(manifest_path, backup_path);
        log_to_both(
            sink, compile_log,
            fmt::format(
                "[WARN] NativeRelink baseline capture skipped; Arduino CLI result remains valid: {}\n",
                baseline.error().message));
        return std::nullopt;
    }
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
    if (request.native_relink_access.mode == pipeline::NativeRelinkAccessMode::certified) {
        seal_release_core_seed(sink, compile_log, request, run, *baseline);
    }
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
