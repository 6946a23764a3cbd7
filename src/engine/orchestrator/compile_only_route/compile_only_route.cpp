/*
 * Rebuilds a changed AVR sketch by a native relink while the rest of its committed Release
 * baseline still compares equal, and otherwise leaves the compile to the Arduino CLI.
 * run_compile_only_route passes its gates, prepares a baseline capture and hands it to a Guard,
 * whose run() ends in one GuardOutcome alternative that the route turns into its return value. The
 * Guard settles cancellation, retained marker, manifest and source backup before it captures the
 * current state. Once the dirty marker is written, each failure goes through clean(), whose result
 * decides whether a fallback may follow. A finished transaction still needs its companion commit.
 */
#include "engine/orchestrator/compile_only_route/compile_only_route.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"
#include "base/time/elapsed.hpp"
#include "engine/native_relink/avr/direct_tool_step.hpp"
#include "engine/native_relink/avr/dirty_marker.hpp"
#include "engine/native_relink/avr/manifest_commit.hpp"
#include "engine/native_relink/avr/path_guards.hpp"
#include "engine/native_relink/avr/relink_transaction.hpp"
#include "engine/orchestrator/build_metadata/build_metadata.hpp"
#include "engine/orchestrator/native_relink_baselines/native_relink_baselines.hpp"
#include "engine/orchestrator/relink_companion/relink_companion.hpp"
#include "engine/pipeline/avr_release_baseline/avr_release_baseline.hpp"
#include "engine/pipeline/build_output/size_report.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/native_relink_manifests/manifest_readers.hpp"
#include "engine/pipeline/route_gates/route_gates.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::orchestrator::compile_only_route {

namespace {

namespace fs = std::filesystem;
namespace avr = native_relink::avr;
using Clock = std::chrono::steady_clock;
using Code = native_relink::NativeRelinkGateCode;
using native_relink::NativeRelinkGateError;

// How the guard ended, as the route reads it.
struct NotEligible {
    // The guard returns this without calling clean(), and the route answers it with no value, so
    // the compile goes on with the build folder as it stands.
    NativeRelinkGateError error;
};
// An unfinished transaction, either found from an earlier run or failed in this one. `cleaned` is
// the answer of clean(): true lets the Arduino CLI fallback run, false fails the compile.
struct DirtyFailure {
    NativeRelinkGateError error;
    fs::path marker;
    bool cleaned = false;
};
// Returned before clean() is ever called, so there is no `cleaned` to report; the route fails the
// compile and names the marker.
struct UntrustedMarker {
    NativeRelinkGateError error;
    fs::path marker;
};
// `cleaned` is false both when the cancellation came before any work and when a later cleaning did
// not succeed. It only goes into the error text, as the compile fails either way.
struct Cancelled {
    std::string reason;
    bool cleaned = false;
};
using GuardOutcome =
    std::variant<avr::TransactionResult, NotEligible, DirtyFailure, UntrustedMarker, Cancelled>;

// What the guard works with, prepared by the route.
struct GuardInput {
    // The references are borrowed from the route and must outlive the Guard, which itself keeps
    // only a reference to this struct. The context and the start time are held by value.
    const CompileRequest& request;
    const PreparedRun& run;
    const pipeline::PreparedAvrBaseline& prepared;
    const std::atomic<bool>& cancel_flag;
    build_services::BuildContext context;
    Clock::time_point route_start;
};

NotEligible not_eligible(Code code, std::string detail) {
    return NotEligible{NativeRelinkGateError{code, std::move(detail)}};
}

// Single use: run() makes the checks in a fixed order and ends either in a refusal or in
// transact(). clean() needs m_marker_path, which run() sets before the first path that can reach
// it.
class Guard {
public:
    explicit Guard(const GuardInput& input)
        : m_in(input),
          m_layout(input.run.layout),
          m_build_parent(m_layout.build_folder.parent_path()),
          m_start(Clock::now()) {}

    GuardOutcome run() {
        // Success here means that no cancellation was seen; the error side carries its reason.
        // Nothing has been touched yet, so `cleaned` is false.
        if (auto cancelled = avr::native_relink_cancelled(m_in.cancel_flag, m_in.context); !cancelled) {
            return Cancelled{cancelled.error().detail, false};
        }
        auto marker_path = avr::dirty_marker_path(m_layout.native_relink_manifest);
        if (!marker_path) {
            return NotEligible{marker_path.error()};
        }
        // Stored before the marker is examined, because clean() and the outcomes below read it.
        m_marker_path = *marker_path;
        // The answer has three forms: an error for a marker that was rejected, an empty optional
        // for no marker, and a value for an authenticated one. Only the empty form goes on to the
        // manifest.
        auto retained = avr::check_dirty_marker(m_marker_path, m_layout.native_relink_manifest);
        if (!retained) {
            return UntrustedMarker{{Code::DirtyBuild, fmt::format("retained dirty marker was rejected: {}",
                                                                  retained.error().detail)},
                                   m_marker_path};
        }
        // An authenticated marker means that an earlier transaction did not finish, so the folder
        // cannot serve as a baseline. clean() runs while this outcome is being built, so the
        // cleaning is over before the route reads it.
        if (retained->has_value()) {
            return DirtyFailure{
                {Code::DirtyBuild, "an authenticated incomplete NativeRelink transaction was found"},
                m_marker_path,
                clean()};
        }
        // The pair holds the manifest and a string that transact() later puts into the new dirty
        // marker, which ties the marker to the baseline it started from.
        auto committed = avr::read_native_relink_manifest(m_layout.native_relink_manifest);
        if (!committed) {
            return NotEligible{committed.error()};
        }
        // Checked before the fresh capture, so a backup that does not belong to the manifest ends
        // the attempt without that work.
        if (auto refused = check_source_backup(committed->first)) {
            return *std::move(refused);
        }
        auto current = avr::capture_avr_release_baseline(m_in.prepared.request);
        if (!current) {
            return NotEligible{current.error()};
        }
        const documents::NativeRelinkManifest& previous = committed->first;
        // Equal source hashes leave nothing for this route to rebuild. An edit of a single byte
        // changes the hash and lets the check pass.
        if (current->manifest.last_source.raw_sha256 == previous.last_source.raw_sha256) {
            return not_eligible(Code::InvalidManifest, "source is unchanged; Exact replay owns this request");
        }
        // The source is expected to differ, so the copy takes over the previous source and
        // toolchain identity generation before the comparison. If only the sketch changed, the two
        // manifests then compare equal; a difference in any other compared field refuses the
        // route.
        documents::NativeRelinkManifest compared = current->manifest;
        compared.last_source = previous.last_source;
        compared.toolchain_identity_generation = previous.toolchain_identity_generation;
        if (!(compared == previous)) {
            return not_eligible(
                Code::InvalidManifest,
                fmt::format("Release environment differs from the committed NativeRelink baseline "
                            "(sections: {})",
                            avr::manifest_difference_sections(previous, current->manifest)));
        }
        return transact(*std::move(current), *std::move(committed));
    }

private:
    // The result must be kept by the caller, since it decides whether a fallback may run. Used for
    // a marker found at the start as well as for failures after this run wrote its own.
    bool clean() const {
        return avr::clean_managed_build_dir(m_layout.native_relink_source_backup,
                                            m_layout.native_relink_manifest, m_marker_path,
                                            m_layout.build_folder, m_build_parent);
    }

    // Gives no value when the backup belongs to the manifest, and otherwise the outcome that run()
    // returns unchanged.
    std::optional<GuardOutcome> check_source_backup(const documents::NativeRelinkManifest& manifest) const {
        const fs::path& backup = m_layout.native_relink_source_backup;
        const auto bytes = avr::read_committed_source_backup(backup);
        if (!bytes) {
            return NotEligible{bytes.error()};
        }
        // Content and file name must both agree: the right bytes under another name are refused
        // just like other bytes under the right name.
        if (hash::sha256_hex(*bytes) != manifest.last_source.raw_sha256 ||
            manifest.last_source.backup_relative_path != backup.filename().string()) {
            return not_eligible(Code::InvalidManifest,
                                "committed source backup does not match the previous manifest");
        }
        return std::nullopt;
    }

    // Builds the callbacks through which the transaction reaches back into the pipeline. They
    // capture `this`, the compile request and the baseline request by reference, so they may be
    // used only while this Guard and its input live; transact() calls the transaction
    // synchronously and meets that.
    avr::TransactionServices services(const avr::AvrReleaseBaselineRequest& request) const {
        const CompileRequest& compile = m_in.request;
        // Copied into the signature callback, because this local is gone by the time the callback
        // runs.
        const fs::path build = m_layout.build_folder;
        const bool with_libraries = !request.roots.library_roots.empty();
        return {
            .size_summary =
                [this](std::string_view text) {
                    return pipeline::evaluate_size_recipe_output(m_in.prepared.properties, text);
                },
            .dependency_signature = [&compile, build, with_libraries]() -> avr::GateResult<std::string> {
                // An empty answer means that some dependency evidence could not be read. It
                // becomes a refusal, so the transaction gets no signature built on partial
                // evidence.
                if (auto signature = pipeline::avr_dependency_signature(
                        build, compile.sysroot.root, compile.sysroot.content_digests.get(), with_libraries)) {
                    return *std::move(signature);
                }
                return avr::refuse(
                    Code::InvalidManifest,
                    "cannot refresh dependency signature: dependency evidence is incomplete after "
                    "native relink: a compile-commands row, depfile or listed file is unreadable");
            },
            .capture_next =
                [&request](std::vector<std::string> summary) {
                    // The prepared request is shared and const, so the new size summary goes into
                    // a copy. This capture is unsigned; the signature is added by the next
                    // callback.
                    avr::AvrReleaseBaselineRequest next = request;
                    next.size_summary = std::move(summary);
                    return avr::capture_unsigned_avr_release_baseline(next);
                },
            .sign_next =
                [&request](std::string signature, avr::GateResult<avr::AvrReleaseBaseline> next) {
                    // `next` arrives as a result that is not unwrapped here, so a failed capture
                    // is handed on to the signing function together with its error.
                    avr::AvrReleaseBaselineRequest signed_request = request;
                    signed_request.dependency_content_signature = std::move(signature);
                    return avr::sign_avr_release_baseline(signed_request, std::move(next));
                },
            .identity_check =
                [this, &compile] {
                    return relink_companion::check_final_target_identity(
                        compile, m_in.run, "Core cache identity changed before NativeRelink commit");
                },
        };
    }

    // Writes the dirty marker and runs the transaction. Before the marker is written a failure is
    // merely not eligible; after it a failure is dirty or cancelled and is cleaned first.
    GuardOutcome transact(avr::AvrReleaseBaseline current,
                          std::pair<documents::NativeRelinkManifest, std::string> committed) {
        // Read first, so the figure covers the checks since the Guard was constructed and none of
        // the work below.
        const std::uint64_t eligibility = time::elapsed_milliseconds(m_start);
        const std::string run_id = avr::new_native_relink_run_id();
        const avr::AvrReleaseBaselineRequest& request = m_in.prepared.request;
        auto unit = avr::start_sketch_translation_unit(request.source_bytes, request.root_sketch,
                                                       committed.first.include_analysis,
                                                       !request.roots.library_roots.empty());
        // The run id goes into the marker and also into the name of the transaction directory, so
        // the two can be matched.
        const auto marker = avr::prepared_dirty_marker(run_id, committed.second);
        if (auto written = avr::write_dirty_marker(m_marker_path, marker); !written) {
            return NotEligible{written.error()};
        }
        // Tested with the marker already on disk, so a refusal counts as dirty and must be
        // cleaned, although the transaction has not started.
        auto build = avr::require_ordinary_directory(m_layout.build_folder);
        if (!build) {
            return DirtyFailure{build.error(), m_marker_path, clean()};
        }
        // The graph, the recipe and the sketch unit are passed as pointers to locals of this
        // method, which therefore have to stay alive until the transaction returns. The previous
        // manifest is moved in, so `committed.first` must not be read after this.
        const avr::TransactionInput input{
            .build_dir = *build,
            .transaction_dir = *build / fmt::format(".zarn-native-relink-{}.txn", run_id),
            .graph = &current.graph,
            .recipe = &current.recipe,
            .project_name = request.project_name,
            .eep_output = request.eep_output,
            .marker_path = m_marker_path,
            .marker = marker,
            .roots = request.roots,
            .source = request.source_bytes,
            .sketch_unit = unit.get(),
            .previous = std::move(committed.first),
            .manifest_path = m_layout.native_relink_manifest,
            .source_backup_path = m_layout.native_relink_source_backup,
            .eligibility_ms = eligibility,
            .route_start = m_in.route_start,
        };
        auto result =
            avr::run_avr_compile_only_transaction(input, services(request), m_in.cancel_flag, m_in.context);
        if (result) {
            return *std::move(result);
        }
        // Runs before the error is sorted, so a cancelled transaction is cleaned in the same way
        // as a failed one.
        const bool cleaned = clean();
        if (result.error().code == Code::Cancelled) {
            return Cancelled{result.error().detail, cleaned};
        }
        return DirtyFailure{result.error(), m_marker_path, cleaned};
    }

    // The declaration order matters: members are initialised in this order, and m_build_parent is
    // computed from m_layout.
    const GuardInput& m_in;
    const RunLayout& m_layout;
    fs::path m_build_parent;
    Clock::time_point m_start;
    fs::path m_marker_path;
};

// Figures for the final timing line. companion_start is a point in time, not a duration, and stays
// at its default until the transaction has succeeded.
struct RouteTimes {
    std::uint64_t prepare = 0;
    std::uint64_t properties = 0;
    std::uint64_t dependency_signature = 0;
    bool properties_from_cache = false;
    bool dependency_signature_reused = false;
    Clock::time_point companion_start;
};

// Call it after the companion commit: the companion time is measured while these lines are being
// formatted, so it runs from companion_start up to this moment.
CompileOutcome completed_outcome(BuildEventSink& sink, const CompileRequest& request, const PreparedRun& run,
                                 const avr::TransactionResult& result, std::uint64_t warning_count,
                                 const RouteTimes& times) {
    const avr::TransactionTimes& t = result.times;
    const std::vector<std::string> lines = {
        "[INFO] NativeRelinkCompileOnly path: AVR Release sketch-only compile + native link/objcopy",
        "[ZARN_BUILD_MODE] native-relink-compile-only",
        fmt::format("[INFO] NativeRelink authorization: {}",
                    pipeline::native_relink_access_mode_name(request.native_relink_access.mode)),
        fmt::format("[Timing DIAG] NativeRelink eligibility={}ms sketch={}ms lto-link={}ms objcopy={}ms "
                    "size={}ms commit={}ms total={}ms",
                    t.eligibility, t.compile, t.link, t.objcopy, t.size, t.commit, t.total),
        fmt::format("[Timing DIAG] NativeRelink wrapper prepare={}ms props={}ms({}) "
                    "dependency-signature={}ms({}) companion={}ms",
                    times.prepare, times.properties, times.properties_from_cache ? "cache-hit" : "fresh",
                    times.dependency_signature,
                    times.dependency_signature_reused ? "request-proof" : "fresh-scan",
                    time::elapsed_milliseconds(times.companion_start)),
    };
    return relink_companion::relinked_outcome(sink, run, lines, result, warning_count);
}

}  // namespace

Result<std::optional<CompileOutcome>> run_compile_only_route(
    BuildEventSink& sink, const CompileRequest& request, const PreparedRun& run, std::uint64_t attempt,
    const std::optional<pipeline::NativeRelinkDependencyEvidence>& dependency_evidence,
    const pipeline::BuildScope& scope, bool& clean_fallback) {
    const RunLayout& layout = run.layout;
    // These gates refuse without a log line. The host flag is tested first, and the core identity
    // of the build folder is looked up only for a request that is otherwise a candidate.
    if (!run.flags.native_relink_host_matched ||
        !pipeline::is_avr_native_relink_candidate(
            native_relink_baselines::route_gate_input(request, run, attempt)) ||
        !pipeline::core_cache::has_core_cache_identity(layout.build_folder,
                                                       run.flags.expected_core_identity)) {
        return std::nullopt;
    }
    // The size summary of the committed manifest feeds the capture request below, so without a
    // readable manifest there is nothing to prepare.
    auto baseline = pipeline::read_relink_manifest_size_summary(layout.native_relink_manifest);
    if (!baseline) {
        sink.log_line(
            fmt::format("[DIAG] NativeRelink has no authenticated prior baseline: {}; using Arduino CLI "
                        "Release.\n",
                        baseline.error().message));
        return std::nullopt;
    }
    const auto route_start = Clock::now();
    pipeline::AvrBaselineCaptureInput capture_input =
        native_relink_baselines::avr_baseline_capture_input(request, run, baseline->size_summary);
    // Null when this attempt has no evidence. Otherwise it points into the caller's optional,
    // which outlives the capture.
    capture_input.committed_evidence = dependency_evidence ? &*dependency_evidence : nullptr;
    capture_input.committed_manifest = layout.native_relink_manifest;
    auto prepared = pipeline::prepare_avr_baseline_capture(capture_input);
    if (!prepared) {
        sink.log_line(
            fmt::format("[DIAG] NativeRelink baseline preparation unavailable: {}; using Arduino CLI "
                        "Release.\n",
                        prepared.error().message));
        return std::nullopt;
    }
    RouteTimes times;
    times.prepare = time::elapsed_milliseconds(route_start);
    // The signature time is part of the preparation time and is capped by it, since the
    // subtraction below is unsigned. With 120 ms of preparation and 45 ms of signature, 75 ms go
    // to the properties; a signature time of 121 ms is cut to 120 and leaves 0 instead of wrapping
    // round.
    times.dependency_signature = std::min(prepared->dependency_signature_ms, times.prepare);
    times.properties = times.prepare - times.dependency_signature;
    times.properties_from_cache = prepared->properties_from_cache;
    times.dependency_signature_reused = prepared->dependency_signature_reused;
    // The Guard hands the parent folder to the cleaning step, so a path without one fails the
    // compile before any marker can be written.
    if (!layout.build_folder.has_parent_path()) {
        return fail("NativeRelink build path has no managed parent");
    }
    std::atomic<bool> cancel_flag{false};
    sink.progress(4.0F, "NativeRelink: validating AVR Release baseline");
    const GuardInput guard_input{
        request, run, *prepared, cancel_flag, pipeline::current_build_context(scope), route_start};
    GuardOutcome outcome = Guard(guard_input).run();

    // The refusal code and detail are logged, then the empty answer sends the compile on to the
    // next route.
    if (const auto* refused = std::get_if<NotEligible>(&outcome)) {
        sink.log_line(fmt::format("[DIAG] NativeRelink not eligible ({}): {}; using Arduino CLI Release.\n",
                                  native_relink::code_name(refused->error.code), refused->error.detail));
        return std::nullopt;
    }
    if (const auto* dirty = std::get_if<DirtyFailure>(&outcome)) {
        // A folder that could not be cleaned may hold a mix of old and new files, so the whole
        // compile fails instead of building on top of it.
        if (!dirty->cleaned) {
            return fail(
                "NativeRelink retained an uncleared dirty build; marker={}. Automatic Arduino CLI fallback "
                "is blocked. Use the explicit cache-reset action for this exact build.",
                dirty->marker.string());
        }
        // Set only after a successful cleaning. The flag belongs to the caller and tells the later
        // steps of the compile that they start from a cleaned folder.
        clean_fallback = true;
        sink.log_line(fmt::format(
            "[WARN] NativeRelink dirty failure ({}): {}; marker={}; running exactly one clean "
            "Arduino CLI fallback.\n",
            native_relink::code_name(dirty->error.code), dirty->error.detail, dirty->marker.string()));
        return std::nullopt;
    }
    if (const auto* untrusted = std::get_if<UntrustedMarker>(&outcome)) {
        return fail(
            "NativeRelink blocked by an untrusted retained marker ({}): {}; marker={}. No build files were "
            "deleted and no fallback was started. Use the explicit cache-reset action to clean this exact "
            "build safely.",
            native_relink::code_name(untrusted->error.code), untrusted->error.detail,
            untrusted->marker.string());
    }
    // A cancellation is an error and not an empty answer; otherwise the Arduino CLI would start a
    // build that was just cancelled.
    if (const auto* cancelled = std::get_if<Cancelled>(&outcome)) {
        return fail("ZARN_BUILD_CANCELED: NativeRelink cancelled: {} (cleaned={})", cancelled->reason,
                    cancelled->cleaned ? "true" : "false");
    }
    // The four other alternatives have returned above. One added to GuardOutcome needs its own
    // branch before this line, or std::get throws.
    const auto& result = std::get<avr::TransactionResult>(outcome);
    times.companion_start = Clock::now();
    const std::uint64_t warnings = pipeline::count_compiler_warnings(result.tool_log);
    const documents::NativeRelinkManifest& next = result.next.manifest;
    // The transaction has already succeeded, so an error here goes straight to the caller and no
    // fallback starts. Signatures and toolchain key come from the new manifest, so the companion
    // describes the state just built and not the previous one.
    ZARN_TRY(relink_companion::commit_relink_companion(
        request, run,
        {"NativeRelink", result.size_summary, warnings, next.dependency_content_signature, next.toolchain_key,
         next.build_signature}));
    sink.progress(100.0F, "NativeRelink AVR compile completed");
    return completed_outcome(sink, request, run, result, warnings, times);
}

}  // namespace zarn::engine::orchestrator::compile_only_route
