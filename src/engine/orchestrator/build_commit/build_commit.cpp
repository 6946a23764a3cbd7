/*
 * Commits a finished build so that its metadata document is the last record written before the
 * build counts as reusable. A full compile enters through commit_build, which sends a strict
 * Release to a check that writes no metadata and splits any other build over two threads: one
 * commits the backup and the Core identity, the other proves the dependencies. A relinked build
 * enters through commit_fast_relink, which does its steps in sequence beside a toolchain
 * revalidation. Each route takes its revalidation result once, before any metadata is written,
 * because a future's get() can be called only once.
 */
#include "engine/orchestrator/build_commit/build_commit.hpp"

#include <chrono>
#include <future>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/time/elapsed.hpp"

#include "engine/build_services/build_cancel.hpp"
#include "engine/fast_relink/ccache_environment.hpp"
#include "engine/orchestrator/build_metadata/build_metadata.hpp"
#include "engine/pipeline/build_output/artifact_manifest.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/core_cache/prebuilt_core.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"
#include "engine/pipeline/dependency_evidence/dependency_probe.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "platform/fs/atomic_file.hpp"

namespace zarn::engine::orchestrator {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Tests against max - b before adding, so the sum itself never wraps. With b = 10 and a = max - 5,
// a exceeds max - 10 and the result is max; with 120 and 30 it is 150.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// Consumes the log, so it belongs in the return statement, after the last line meant for the
// compile log.
CompileOutcome outcome_of(const RunLayout& layout, build_services::BoundedBuildLog&& log) {
    return CompileOutcome{layout.build_folder, build_services::take_bounded_log(std::move(log))};
}

// Build metadata is cache state: checked against the build folder on reuse, so it need not reach the disk.
Result<void> write_with_context(const fs::path& path, std::string_view bytes, std::string_view message) {
    if (auto written =
            platform::fs::write_file_atomically(path, bytes, platform::fs::Durability::rebuildable);
        !written) {
        // The caller's message becomes the error and the file error its cause, so a failure tells
        // both which record was being written and why.
        return fail_with_cause(std::string(message), std::move(written).error());
    }
    return {};
}

// Strict Release keeps its firmware and Core identity but commits no metadata: Exact reuse stays off
// for it.
Result<void> verify_native_release(BuildEventSink& sink, BuildCommitInputs& inputs) {
    // Takes the inputs by mutable reference because it consumes the revalidation future and
    // appends to the compile log. The caller returns straight after it, so the future is not asked
    // twice.
    const RunLayout& layout = inputs.run.layout;
    const RunFlags& flags = inputs.run.flags;
    ZARN_TRY(
        pipeline::core_cache::write_core_cache_identity(layout.build_folder, flags.expected_core_identity));
    ZARN_TRY(pipeline::commit_if_revalidated(inputs.revalidation.get(), layout.meta_file, layout.build_folder));
    // The identity written above is checked again after the wait for the revalidation. A folder
    // that no longer carries the expected one fails here instead of being returned as a verified
    // result.
    if (!pipeline::core_cache::has_core_cache_identity(layout.build_folder, flags.expected_core_identity)) {
        return fail("Native Release result lost its Core cache identity before return");
    }
    log_to_both(
        sink, inputs.compile_log,
        "[INFO] Native Release: firmware artifacts and Core identity verified; Zarn Exact reuse remains "
        "disabled for this operation.\n");
    // Reached only once every check above has passed: an earlier failure returns with the force
    // markers still in place.
    if (flags.force_requested) {
        remove_force_markers(flags.force_markers);
        log_to_both(
            sink, inputs.compile_log,
            "[INFO] Forced native rebuild completed; subsequent compile-only edits may use an authenticated "
            "NativeRelink baseline.\n");
    }
    return {};
}

}  // namespace

void remove_force_markers(const std::vector<fs::path>& markers) {
    for (const fs::path& marker : markers) {
        // The error_code overload reports a failed removal without throwing, and the code is
        // dropped, so one stubborn marker neither stops the loop nor fails a build that is already
        // committed.
        std::error_code ignored;
        fs::remove(marker, ignored);
    }
}

Result<CompileOutcome> commit_build(BuildEventSink& sink, BuildCommitInputs inputs) {
    const CompileRequest& request = inputs.request;
    const RunLayout& layout = inputs.run.layout;
    const RunFlags& flags = inputs.run.flags;
    const post_build_evidence::PostBuildEvidence& evidence = inputs.evidence;
    // The strict route leaves before the second thread exists, so only one of the two routes reads
    // the revalidation future.
    if (flags.strict_release) {
        ZARN_TRY(verify_native_release(sink, inputs));
        return outcome_of(layout, std::move(inputs.compile_log));
    }

    const auto metadata_start = Clock::now();
    // The sketch's copy needs nothing the proof finds, and the Core's identity and its published snapshot
    // stand on the toolchain's revalidation and the Core alone: all are written while the proof reads the
    // sketch's inputs. The archive is hashed once, while the revalidation runs; the snapshot takes the
    // identity recorded from it.
    std::future<Result<void>> core_committed = std::async(std::launch::async, [&]() -> Result<void> {
        ZARN_TRY(write_with_context(layout.backup_file, inputs.run.code.normalized,
                                    "failed to commit Arduino CLI source metadata"));
        const std::optional<documents::CoreCacheIdentity> core = pipeline::core_cache::measure_core_cache_identity(
            layout.build_folder, flags.expected_core_identity);
        ZARN_TRY(pipeline::commit_if_revalidated(inputs.revalidation.get(), layout.meta_file,
                                                 layout.build_folder));
        // Looked at only after the revalidation has been accepted, so a changed toolchain is
        // reported ahead of a missing archive.
        if (!core) {
            return fail("Core archive is missing or unreadable");
        }
        // Failing to record the identity fails the commit. The snapshot published next is an extra
        // for other builds: its result is discarded, and the build stands without it.
        ZARN_TRY(pipeline::core_cache::record_core_cache_identity(layout.build_folder, *core));
        (void)pipeline::core_cache::publish_prebuilt_core_snapshot(request.sysroot, request.board,
                                                                   request.profile, layout.build_folder,
                                                                   flags.expected_core_identity, &*core);
        return {};
    });
    // Both threads run from here until core_committed.get(). They share `inputs` without a lock
    // because they touch different members: the task uses the revalidation future and the run,
    // while this thread uses the signature and the compile log. The task holds references to this
    // call's locals, and the future from std::async waits for it when destroyed, so it cannot
    // outlive them.
    const auto proof_start = Clock::now();
    const std::optional<std::string> dependency_signature = build_metadata::dependency_signature_or_compute(
        inputs.dependency_signature, build_metadata::SignatureTrust::trusted, layout.build_folder,
        request.sysroot.root, request.sysroot.content_digests.get(), request.library_identities,
        inputs.child_started, request.sysroot.kept_signatures.get());
    // Repeats the test dependency_signature_or_compute applies to a trusted candidate, so the
    // logged source matches the path it took. A candidate that is absent or malformed is reported
    // as a fresh scan.
    const bool sealed = inputs.dependency_signature && hash::is_sha256_hex(*inputs.dependency_signature);
    log_to_both(sink, inputs.compile_log,
                fmt::format("[Timing DIAG] BuildMeta dependency proof: source={} duration={}ms\n",
                            sealed ? "sealed-native-baseline" : "fresh-scan",
                            time::elapsed_milliseconds(proof_start)));
    // Adds the time since metadata_start to the evidence time measured earlier: 120 ms of evidence
    // and 30 ms here are logged as 150 ms.
    log_to_both(sink, inputs.compile_log,
                fmt::format("[Timing DIAG] Dependency/artifact seal: {}ms\n",
                            saturating_add(evidence.evidence_milliseconds,
                                           time::elapsed_milliseconds(metadata_start))));

    const auto commit_start = Clock::now();
    documents::BuildMeta meta = build_metadata::successful_build_meta(
        request.board, request.build_signature, request.workspace_fingerprint, inputs.run.libraries,
        evidence.summary_lines, evidence.warning_count);
    // May be empty. The commit still goes on, and the document then records no dependency
    // signature.
    meta.dependency_content_signature = dependency_signature;
    meta.esp32_library_relink_manifest_sha256 = inputs.esp32_library_manifest_sha256;
    meta.artifact_manifest = evidence.primary_artifact;

    const std::string document = build_metadata::serialize_build_meta(meta);
    // Joins the other thread and takes its result. A failed backup, revalidation or Core record
    // returns here, before the metadata is written. Any time spent waiting counts in the duration
    // logged from commit_start.
    ZARN_TRY(core_committed.get());
    // The metadata document is the commit marker: written only after everything it vouches for.
    ZARN_TRY(write_with_context(layout.meta_file, document, "failed to commit Arduino CLI build metadata"));

    log_to_both(sink, inputs.compile_log,
                fmt::format("[Timing DIAG] BuildMeta/core snapshot: {}ms\n",
                            time::elapsed_milliseconds(commit_start)));
    // The preflight and the child's wall time were logged when they were measured: the log says each once.
    sink.log_line(fmt::format("[Timing DIAG] Post-build cache snapshot: {}ms\n",
                              time::elapsed_milliseconds(evidence.post_build_start)));
    // The markers go only after the metadata is in place, so a failed commit keeps the request to
    // force. The message goes to the sink alone and is not part of the returned log.
    if (flags.force_requested) {
        remove_force_markers(flags.force_markers);
        sink.log_line("[INFO] Forced rebuild completed; subsequent builds may use the refreshed cache.\n");
    }
    return outcome_of(layout, std::move(inputs.compile_log));
}

Result<CompileOutcome> commit_fast_relink(BuildEventSink& sink, FastRelinkCommitInputs inputs,
                                          const build_services::BuildContext& context) {
    const CompileRequest& request = inputs.request;
    const RunLayout& layout = inputs.run.layout;
    const RunFlags& flags = inputs.run.flags;
    // Started before the probe and the signature so that the check can overlap them; its result is
    // collected just before the metadata is written.
    std::future<Result<void>> revalidation =
        pipeline::start_toolchain_revalidation(request.toolchain_lease, request.sysroot.root, request.board);
    const Result<std::uint64_t> probed = pipeline::run_dependency_probe(
        layout.build_folder, context,
        fast_relink::prepare_ccache_environment(request.sysroot.root, request.board, request.profile,
                                                request.toolchain_lease.toolchain_identity));
    // The probe's result is not unwrapped: a failed probe can add a line to the log but does not
    // end the commit.
    if (const std::optional<std::string> line = post_build_evidence::dependency_probe_line(probed)) {
        sink.log_line(*line);
    }
    documents::BuildMeta meta = build_metadata::successful_build_meta(
        request.board, request.build_signature, request.workspace_fingerprint, inputs.run.libraries,
        std::move(inputs.summary_lines), inputs.warning_count);
    // No earlier signature is offered on this route, so it is computed from the folder the relink
    // left.
    meta.dependency_content_signature = pipeline::build_dependency_content_signature(
        layout.build_folder, request.sysroot.root, request.sysroot.content_digests.get(),
        request.library_identities, inputs.relink_started, request.sysroot.kept_signatures.get());
    // A folder without a usable sketch artifact fails here, before the backup or the metadata is
    // written.
    meta.artifact_manifest =
        ZARN_TRY(pipeline::find_primary_sketch_artifact(layout.build_folder, layout.sketch_name));

    ZARN_TRY(write_with_context(layout.backup_file, inputs.run.code.normalized,
                                "failed to commit Fast Relink source metadata"));
    const std::string document = build_metadata::serialize_build_meta(meta);
    ZARN_TRY(pipeline::commit_if_revalidated(revalidation.get(), layout.meta_file, layout.build_folder));
    // Unlike the full compile, this route does not measure or record a Core identity; the folder
    // must already hold the expected one. A mismatch returns with the backup written but no new
    // metadata.
    if (!pipeline::core_cache::has_core_cache_identity(layout.build_folder, flags.expected_core_identity)) {
        return fail("Fast Relink produced output without a valid Core cache identity v6");
    }
    // The metadata document is the commit marker: written only after everything it vouches for.
    ZARN_TRY(write_with_context(layout.meta_file, document, "failed to commit Fast Relink build metadata"));
    (void)pipeline::core_cache::publish_prebuilt_core_snapshot(
        request.sysroot, request.board, request.profile, layout.build_folder, flags.expected_core_identity);
    // A cancellation noticed this late makes the call fail, but the metadata written above stays
    // committed.
    ZARN_TRY(build_services::check_build_canceled(context));
    return CompileOutcome{layout.build_folder, std::move(inputs.log)};
}

}  // namespace zarn::engine::orchestrator
