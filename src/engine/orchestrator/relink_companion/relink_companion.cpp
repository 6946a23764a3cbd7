/*
 * Surrounds a completed relink with its identity checks, companion files and compile log. The
 * final check is split in two: the toolchain recomputation starts early, and the returned callable
 * collects its result and then looks at the lease and the Core cache identity.
 * commit_relink_companion writes the backup first and the build metadata last, with the checks
 * between them, so metadata is not written for a build that failed one. relinked_outcome checks
 * nothing; it assembles the log and returns it with the build folder.
 */
#include "engine/orchestrator/relink_companion/relink_companion.hpp"

#include <filesystem>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "base/error/error_chain.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/orchestrator/arduino_cli_compile/cli_output.hpp"
#include "engine/orchestrator/build_metadata/build_metadata.hpp"
#include "engine/pipeline/build_output/artifact_manifest.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "platform/fs/atomic_file.hpp"

namespace zarn::engine::orchestrator::relink_companion {

namespace fs = std::filesystem;

// Starts the check and calls it at once, so this form blocks until the recomputation is done.
std::optional<std::string> check_final_target_identity(const CompileRequest& request, const PreparedRun& run,
                                                       std::string_view core_changed) {
    return start_final_target_identity_check(request, run, std::string(core_changed))();
}

// The returned callable holds `request` and `run` by reference, so both must outlive it; only
// `core_changed` is owned.
FinalTargetIdentityCheck start_final_target_identity_check(const CompileRequest& request,
                                                           const PreparedRun& run, std::string core_changed) {
    // The recomputation reads the whole toolchain, the managed CLI among it, and needs nothing the caller
    // does meanwhile; a package change before the commit point is still seen by the second lease check.
    std::future<Result<void>> revalidation =
        pipeline::start_toolchain_revalidation(request.toolchain_lease, request.sysroot.root, request.board);
    return [&request, &run, revalidation = std::move(revalidation),
            core_changed = std::move(core_changed)]() mutable -> std::optional<std::string> {
        // A std::future gives up its result on the first get(), so the callable cannot be used a
        // second time.
        Result<void> valid = revalidation.get();
        // Runs after the wait, to catch a lease that stopped holding while the recomputation was
        // under way. It is skipped when the recomputation failed, which keeps that first error.
        if (valid) {
            valid = pipeline::check_toolchain_identity_lease(request.toolchain_lease, request.sysroot.root,
                                                             request.board);
        }
        if (!valid) {
            return valid.error().message;
        }
        // Looked at only once the lease holds, so a toolchain problem is reported ahead of a lost
        // Core cache identity.
        if (!pipeline::core_cache::has_core_cache_identity(run.layout.build_folder,
                                                           run.flags.expected_core_identity)) {
            return std::move(core_changed);
        }
        // An empty optional means that every check passed; any text is the reason not to commit.
        return std::nullopt;
    };
}

namespace {

// Places the caller's text over the file error, which is kept as the cause.
Result<void> write_with_context(const fs::path& path, std::string_view bytes, std::string message) {
    if (auto written = platform::fs::write_file_atomically(path, bytes); !written) {
        return fail_with_cause(std::move(message), std::move(written).error());
    }
    return {};
}

}  // namespace

Result<void> commit_relink_companion(const CompileRequest& request, const PreparedRun& run,
                                     const RelinkCompanion& companion) {
    const RunLayout& layout = run.layout;
    documents::BuildMeta meta = build_metadata::successful_build_meta(
        request.board, request.build_signature, request.workspace_fingerprint, run.libraries,
        companion.summary_lines, companion.warning_count);
    // Under the contract the committed state calls for, as the next exact-reuse check computes it.
    meta.dependency_content_signature = companion.dependency_content_signature;
    // Looked up before anything is written: a build without a primary artifact fails here with
    // both companion files untouched.
    meta.artifact_manifest =
        ZARN_TRY(pipeline::find_primary_sketch_artifact(layout.build_folder, layout.sketch_name));
    // Written ahead of the checks. If one of them fails, this file already holds the new source
    // while the metadata file is not rewritten.
    ZARN_TRY(
        write_with_context(layout.backup_file, run.code.normalized,
                           fmt::format("failed to commit {} companion source metadata", companion.route)));
    // A lease failure returns its own error and does not pass through identity_failure, so
    // identity_changed never replaces it.
    ZARN_TRY(pipeline::check_toolchain_identity_lease(request.toolchain_lease, request.sysroot.root,
                                                      request.board));
    // Prefers the route's single text. When identity_changed is empty, the specific one is used,
    // for example "graph-transition companion metadata does not match the request identity".
    const auto identity_failure = [&](std::string text) {
        return fail(companion.identity_changed.empty() ? std::move(text)
                                                       : std::string(companion.identity_changed));
    };
    // The companion carries the keys of the committed baseline. If either differs from the
    // request, the metadata would describe a build other than the one asked for.
    if (companion.toolchain_key != request.toolchain_lease.toolchain_identity ||
        companion.build_signature != request.build_signature) {
        return identity_failure(
            fmt::format("{} companion metadata does not match the request identity", companion.route));
    }
    if (!pipeline::core_cache::has_core_cache_identity(layout.build_folder,
                                                       run.flags.expected_core_identity)) {
        return identity_failure(fmt::format(
            "{} output lost its Core cache identity before companion metadata commit", companion.route));
    }
    // Must stay last, because this file is what lets the next identical request reuse the build
    // without compiling.
    return write_with_context(layout.meta_file, build_metadata::serialize_build_meta(meta),
                              fmt::format("failed to commit {} companion build metadata", companion.route));
}

CompileOutcome relinked_outcome(BuildEventSink& sink, const PreparedRun& run,
                                const std::vector<std::string>& route_lines,
                                const native_relink::avr::TransactionResult& result,
                                std::uint64_t warning_count) {
    // The page sees every line; the kept log may be cut.
    build_services::BoundedBuildLog log =
        build_services::new_bounded_build_log(k_compile_log_limit, k_compile_log_head);
    // Adds the line feed itself, so the lines passed in must come without one.
    const auto log_line = [&](std::string_view line) { log_to_both(sink, log, fmt::format("{}\n", line)); };
    for (const std::string& line : route_lines) {
        log_line(line);
    }
    // Size text first, then the tool log; the pointers spare a copy of either string.
    for (const std::string* output : {&result.size_text, &result.tool_log}) {
        if (!text::trim_white_space(*output).empty()) {
            // The kept log takes the output in one piece as it stands, while the sink receives it
            // line by line, each ending in a line feed.
            build_services::append_bounded_log(log, *output);
            for (const std::string_view line : text::split_log_lines(*output)) {
                sink.log_line(fmt::format("{}\n", line));
            }
        }
    }
    for (const std::string& line : result.size_summary) {
        log_line(line);
    }
    // Written even when the count is zero, in the same wording as the evidence line of a full
    // compile.
    log_line(fmt::format("[DIAG] Compile evidence: warning_count={}", warning_count));
    // Taking the text consumes the log, so every line has to be added before this point.
    return CompileOutcome{run.layout.build_folder, build_services::take_bounded_log(std::move(log))};
}

}  // namespace zarn::engine::orchestrator::relink_companion
