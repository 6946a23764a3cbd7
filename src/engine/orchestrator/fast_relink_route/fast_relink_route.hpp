#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/error/error.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/exact_match/exact_match.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"

// The compile's Fast Relink route: a sketch-only change relinked and committed, or, on any doubt, the
// build folder cleared so that exactly one full compile follows.
namespace zarn::engine::orchestrator {

// The relink failed; its lines are logged and the build folder is empty.
struct FastRelinkFallback {};

using FastRelinkRouteEnd = std::variant<CompileOutcome, FastRelinkFallback>;

// The route is tried once per compile: never for a locked build or a retry, and only when the gate allows.
bool takes_fast_relink_route(const CompileRequest& request, std::uint64_t attempt,
                             const exact_match::AttemptFacts& facts);

// The fallback lines of a failed relink, the relink property file removed when the properties were at
// fault, then the build folder reset (a folder that is no plain directory refuses the compile).
Result<void> fall_back_from_fast_relink(BuildEventSink& sink, const RunLayout& layout, const Error& failure,
                                        const build_services::BuildContext& context);

Result<FastRelinkRouteEnd> run_fast_relink_route(BuildEventSink& sink, const CompileRequest& request,
                                                 const PreparedRun& run,
                                                 const exact_match::AttemptFacts& facts,
                                                 const build_services::BuildContext& context);

}  // namespace zarn::engine::orchestrator
