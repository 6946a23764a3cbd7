#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/documents/build_meta.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"

// The end of a successful full compile: the strict Release checks, the commit of the code backup and
// the build metadata (written last, as the commit marker), the prebuilt Core snapshot and the outcome.
namespace zarn::engine::orchestrator {

// What the post-build phase found out about the build.
struct PostBuildEvidence {
    std::vector<std::string> summary_lines;
    std::uint64_t warning_count = 0;
    documents::BuildArtifactManifest primary_artifact;
    std::uint64_t evidence_ms = 0;
    bool baseline_attempted = false;
    bool baseline_committed = false;
    bool avr_baseline = false;
    std::optional<std::string> sealed_dependency_digest;
    std::optional<std::string> esp32_library_manifest_digest;
    std::chrono::steady_clock::time_point post_build_start;
};

struct BuildCommitInputs {
    const CompileRequest& request;
    const PreparedRun& run;
    PostBuildEvidence evidence;
    std::uint64_t child_wall_ms = 0;
    build_services::BoundedBuildLog compile_log;
};

// Commits the build and returns its outcome. A failure leaves no complete metadata document behind;
// the backup file alone is never trusted.
Result<CompileOutcome> commit_build(BuildEventSink& sink, BuildCommitInputs inputs);

// Removes the board's force-rebuild markers one after another; a marker already gone is no error.
void remove_force_markers(const std::vector<std::filesystem::path>& markers);

}  // namespace zarn::engine::orchestrator
