#pragma once

#include <cstdint>
#include <optional>

#include "base/error/error.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/pipeline/dependency_evidence/dependency_content.hpp"

// The AVR compile-only route: when only the sketch of an authenticated Release baseline changed, the
// sketch is rebuilt by the NativeRelink transaction without the Arduino CLI, under a dirty marker that
// makes a crash or refusal end in a clean Arduino CLI build, never in unproven firmware.
namespace zarn::engine::orchestrator::compile_only_route {

// The route's end: the outcome of a completed rebuild, or none when the compile goes on to the Arduino
// CLI. A cleaned dirty build sets `clean_fallback`; an untrusted marker, a cancellation or a failed
// companion commit fail the compile. `dependency_evidence` is what this attempt took of the committed
// state; while it still holds, its signature is not computed again.
Result<std::optional<CompileOutcome>> run_compile_only_route(
    BuildEventSink& sink, const CompileRequest& request, const PreparedRun& run, std::uint64_t attempt,
    const std::optional<pipeline::NativeRelinkDependencyEvidence>& dependency_evidence,
    const pipeline::BuildScope& scope, bool& clean_fallback);

}  // namespace zarn::engine::orchestrator::compile_only_route
