#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/cli_output_analyser.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/documents/build_meta.hpp"
#include "engine/fqbn/board_target.hpp"

// What a successful full Arduino CLI compile leaves for its metadata commit: whether its build options
// changed, how many files it compiled, its warning count and size summary (kept readable in a cut
// log), complete dependency evidence and its primary artifact. Only cancellation and a missing primary
// artifact fail the compile here; every other problem is a "[WARN] " line.
namespace zarn::engine::orchestrator::post_build_evidence {

using Clock = std::chrono::steady_clock;

struct PostBuildInput {
    // "build.options.json" as it was before the compile; empty when it could not be read.
    std::string_view pre_build_options;
    // The Arduino CLI ran with "--verbose", so its compiler lines were counted.
    bool verbose = false;
    std::uint32_t gcc_compile_count = 0;
    // The digest of the compile's output.
    const build_services::CliOutputAnalyser* output = nullptr;
    build_services::CompileProfileKind profile = build_services::CompileProfileKind::release;
    std::filesystem::path build_folder;
    std::string_view sketch_name;
    build_services::BuildContext context;
    std::filesystem::path toolchain_root;
    fqbn::BoardTarget board;
};

struct PostBuildEvidence {
    std::vector<std::string> summary_lines;  // oldest first
    std::uint64_t warning_count = 0;
    documents::BuildArtifactManifest primary_artifact;
    // Taken once the summary lines are settled; the base of the post-build timing line.
    Clock::time_point post_build_start;
    // From the evidence start until the primary artifact was located.
    std::uint64_t evidence_milliseconds = 0;
};

// Receives each line sent to the live build log, line feed included.
using LogLine = std::function<void(std::string_view)>;

// The line a dependency probe's outcome logs: why the evidence stays incomplete, or how many depfiles it
// materialized; none when it had nothing to do.
std::optional<std::string> dependency_probe_line(const Result<std::uint64_t>& probed);

// Lines "to both" go to `log_line` and into `compile_log`; the preserved summary goes into the log
// only, and the unchanged-options line to `log_line` only. A portable-fast build's dependency files are
// then brought into their portable form.
Result<PostBuildEvidence> collect_post_build_evidence(const PostBuildInput& input,
                                                      build_services::BoundedBuildLog& compile_log,
                                                      const LogLine& log_line);

}  // namespace zarn::engine::orchestrator::post_build_evidence
