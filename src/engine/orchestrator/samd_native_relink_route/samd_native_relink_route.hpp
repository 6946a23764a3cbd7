#pragma once

#include <cstdint>
#include <optional>

#include "base/error/error.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"

// The SAMD compile-only route: a changed sketch of an authenticated SAMD Release baseline is compiled and
// linked natively with the retained variant object, CMSIS group and core.a, without the Arduino CLI.
namespace zarn::engine::orchestrator::samd_native_relink_route {

// The outcome of a completed relink, or none when the compile goes on to the next route. A cleaned dirty
// build sets `clean_fallback`; an untrusted marker, a cancellation or a failed companion commit fail the
// compile.
Result<std::optional<CompileOutcome>> run_samd_native_relink_route(
    BuildEventSink& sink, const CompileRequest& request, const PreparedRun& run, std::uint64_t attempt,
    const pipeline::BuildScope& scope, bool& clean_fallback);

}  // namespace zarn::engine::orchestrator::samd_native_relink_route
