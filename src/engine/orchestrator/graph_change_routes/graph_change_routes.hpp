#pragma once

#include <cstdint>
#include <variant>

#include "base/error/error.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/exact_match/exact_match.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"
#include "engine/orchestrator/release_core_seed_route/release_core_seed_route.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"

// What an attempt does first when the sketch's dependency graph changed and neither a Fast Relink
// whitelist rebuild nor the native dependency refresh absorbed it: the AVR graph transition is
// considered, and on a miss the NativeRelink baseline of the old graph goes and the Release Core seed
// route decides what the Arduino CLI compile starts from. Objects of the old graph are never reused on
// trust: without a certified seed the build folder is left to the Arduino CLI's own incremental rules
// only where they can judge it, else emptied.
namespace zarn::engine::orchestrator::graph_change_routes {

struct GraphChangeRoutesInput {
    BuildEventSink& sink;
    const CompileRequest& request;
    const PreparedRun& run;
    std::uint64_t attempt = 0;
    const pipeline::BuildScope& scope;
};

// The compile's outcome when the transition committed the new graph, else the staged Core seed (none
// after its clean miss) the Arduino CLI compile starts from.
using GraphChangeRoutesEnd = std::variant<CompileOutcome, release_core_seed_route::StagedSeed>;

// Runs the routes and clears the attempt's Fast Relink gate. A cleaned interrupted or failed transition
// sets `clean_fallback`. Fails when the build folder cannot be emptied, so that no compile runs against
// objects of an unprovable graph, where a dirty or untrusted marker or a cancellation leaves no safe
// automatic fallback, and when a committed transition's companion records cannot be written.
Result<GraphChangeRoutesEnd> run_graph_change_routes(const GraphChangeRoutesInput& input,
                                                     exact_match::AttemptFacts& facts, bool& clean_fallback);

}  // namespace zarn::engine::orchestrator::graph_change_routes
