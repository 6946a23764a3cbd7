#include "engine/orchestrator/compile_pipeline/compile_pipeline.hpp"

#include <chrono>
#include <optional>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "engine/orchestrator/arduino_cli_compile/full_compile.hpp"
#include "engine/orchestrator/build_commit/build_commit.hpp"
#include "engine/pipeline/build_output/artifact_manifest.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::orchestrator {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k_max_sketch_bytes = 64 * 1024 * 1024;

// Files older versions kept beside the sketch; the Arduino CLI would compile them along.
void remove_stale_sketch_files(const fs::path& sketch_folder) {
    for (const char* name : {"last_sketch.ino", "last_sketch.backup", ".last_sketch.backup"}) {
        std::error_code ignored;
        fs::remove(sketch_folder / name, ignored);
    }
}

// The previous build's metadata and code, read anew by every attempt.
struct PreviousBuild {
    Result<std::string> meta;
    Result<std::string> backup;
};

PreviousBuild read_previous_build(const RunLayout& layout) {
    return {platform::fs::read_regular_file_bounded(layout.meta_file, k_max_sketch_bytes),
            platform::fs::read_regular_file_bounded(layout.backup_file, k_max_sketch_bytes)};
}

// Before a route touches the build folder its commit marker goes, so a failed or cancelled build
// leaves nothing a later reuse could trust; the sketch file is rewritten only when it changed, so
// the Arduino CLI's incremental build keeps its objects.
Result<void> prepare_route(BuildEventSink& sink, const CompileRequest& request, const RunLayout& layout) {
    std::error_code error;
    fs::remove(layout.meta_file, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        return fail("cannot remove {}: {}", layout.meta_file.string(), error.message());
    }
    const fs::path sketch_file = layout.sketch_folder / (layout.sketch_name + ".ino");
    const auto current = platform::fs::read_regular_file_bounded(sketch_file, k_max_sketch_bytes);
    if (current && *current == request.code) {
        sink.log_line("[DIAG] Sketch file unchanged; preserving mtime for cache reuse.\n");
        return {};
    }
    ZARN_TRY(platform::fs::write_file_atomically(sketch_file, request.code));
    sink.log_line("[DIAG] Sketch file updated (content changed).\n");
    return {};
}

Result<PostBuildEvidence> collect_post_build_evidence(BuildEventSink& sink, const PreparedRun& run,
                                                      FullCompileSuccess& compiled,
                                                      const pipeline::BuildScope& scope) {
    PostBuildEvidence evidence;
    const auto& digest = compiled.output.digest;
    evidence.warning_count = digest.warning_lines;
    evidence.summary_lines.assign(digest.kept_lines.begin(), digest.kept_lines.end());
    log_to_both(sink, compiled.output.log,
                fmt::format("[DIAG] Compile evidence: warning_count={}\n", evidence.warning_count));
    evidence.post_build_start = std::chrono::steady_clock::now();
    ZARN_TRY(pipeline::check_build_canceled(scope));
    const auto evidence_start = std::chrono::steady_clock::now();
    evidence.primary_artifact =
        ZARN_TRY(pipeline::find_primary_sketch_artifact(run.layout.build_folder, run.layout.sketch_name));
    evidence.evidence_ms = elapsed_ms(evidence_start);
    return evidence;
}

}  // namespace

Result<CompileOutcome> run_compile_pipeline(BuildEventSink& sink, const CompileRequest& request,
                                            const pipeline::CompileWorkerContext& worker,
                                            const CompileHost& host) {
    PreparedRun run = ZARN_TRY(open_compile_run(sink, request, worker.scope, host));
    ZARN_TRY(prepare_compile_inputs(sink, request, run));
    remove_stale_sketch_files(run.layout.sketch_folder);

    const bool clean_fallback = false;
    for (int attempt = 0;; ++attempt) {
        if (attempt >= k_attempt_limit) {
            return fail("Unknown error");
        }
        if (attempt == 1) {
            sink.progress(0.0F, "Cache cleaned. Retrying build automatically...");
        }
        const PreviousBuild previous = read_previous_build(run.layout);
        (void)previous;
        ZARN_TRY(prepare_route(sink, request, run.layout));

        const FullCompileInputs inputs{request, run, static_cast<std::uint64_t>(attempt), clean_fallback};
        FullCompileEnd end =
            ZARN_TRY(run_full_arduino_cli_compile(sink, inputs, worker.scope, worker.runtime));
        auto* compiled = std::get_if<FullCompileSuccess>(&end);
        if (compiled == nullptr) {
            continue;
        }
        PostBuildEvidence evidence =
            ZARN_TRY(collect_post_build_evidence(sink, run, *compiled, worker.scope));
        return commit_build(sink,
                            BuildCommitInputs{request, run, std::move(evidence), compiled->child_wall_ms,
                                              std::move(compiled->output.log)});
    }
}

}  // namespace zarn::engine::orchestrator
