#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"
#include "engine/orchestrator/post_build_evidence/post_build_evidence.hpp"

// The end of a successful full compile: the strict Release checks, the commit of the code backup and
// the build metadata (written last, as the commit marker), the prebuilt Core snapshot and the outcome.
namespace zarn::engine::orchestrator {

struct BuildCommitInputs {
    const CompileRequest& request;
    const PreparedRun& run;
    post_build_evidence::PostBuildEvidence evidence;
    std::uint64_t child_wall_ms = 0;
    // When the compile's child began: an input that changed since may not be what it read.
    std::timespec child_started{};
    build_services::BoundedBuildLog compile_log;
    // The signature a committed NativeRelink baseline recorded, its inputs checked against the child's
    // start when it was taken: it stands as it is, and the next exact-reuse check computes it under the
    // same contract.
    std::optional<std::string> dependency_signature;
    // The SHA-256 of the ESP32 library relink manifest the build committed, for its later replay.
    std::optional<std::string> esp32_library_manifest_sha256;
    // The toolchain's identity checked again, begun once the child ended: the check must only follow the
    // compile and precede the commit, and the evidence and the proof the commit waits on need none of it.
    std::future<Result<void>> revalidation;
};

// Commits the build and returns its outcome. A failure leaves no complete metadata document behind;
// the backup file alone is never trusted.
Result<CompileOutcome> commit_build(BuildEventSink& sink, BuildCommitInputs inputs);

// What a successful Fast Relink hands to its commit.
struct FastRelinkCommitInputs {
    const CompileRequest& request;
    const PreparedRun& run;
    std::vector<std::string> summary_lines;
    std::uint64_t warning_count = 0;
    std::string log;
    // When the relink began: an input that changed since may not be what it compiled.
    std::timespec relink_started{};
};

// Commits a relinked build: its dependency evidence completed, the code backup, then the metadata only
// when the toolchain is unchanged and the build's Core identity holds; the prebuilt Core snapshot. The
// dependency signature is taken once, with its inputs checked against the relink's start: one changed
// since leaves the metadata without a signature, so no later compile reuses the build as it is.
Result<CompileOutcome> commit_fast_relink(BuildEventSink& sink, FastRelinkCommitInputs inputs,
                                          const build_services::BuildContext& context);

// Removes the board's force-rebuild markers one after another; a marker already gone is no error.
void remove_force_markers(const std::vector<std::filesystem::path>& markers);

}  // namespace zarn::engine::orchestrator
