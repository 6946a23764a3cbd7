#pragma once

#include <optional>

#include "base/error/error.hpp"
#include "engine/build_services/bounded_build_log.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/exact_match/exact_match.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"
#include "engine/release_core_seed/release_core_seed.hpp"

// A Release build whose dependency graph changed never compiles against old objects on trust: the old
// graph is set aside and only a certified Core seed is restored; without one the build folder stays
// when the Arduino CLI's incremental rules can judge it (a plain folder whose old graph's sources are
// unchanged in content), else it is emptied.
namespace zarn::engine::orchestrator::release_core_seed_route {

using StagedSeed = std::optional<release_core_seed::StagedReleaseCoreSeed>;

// The staged seed, or none after a clean miss; fails only when a build folder the Arduino CLI cannot
// judge cannot be emptied.
// Either way this compile may no longer take the Fast Relink route.
Result<StagedSeed> run_release_core_seed_route(BuildEventSink& sink, const CompileRequest& request,
                                               const PreparedRun& run, exact_match::AttemptFacts& facts);

// The seed of this run's Arduino CLI compile: proved after a successful run (only then is the build
// reported core-seeded) and its quarantine removed whatever the exit.
Result<void> finish_staged_seed(BuildEventSink& sink, build_services::BoundedBuildLog& log,
                                const release_core_seed::StagedReleaseCoreSeed& staged, bool cli_succeeded);

}  // namespace zarn::engine::orchestrator::release_core_seed_route
