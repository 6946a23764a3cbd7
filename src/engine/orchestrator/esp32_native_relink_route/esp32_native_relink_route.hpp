#pragma once

#include <cstdint>
#include <optional>

#include "base/error/error.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "engine/orchestrator/exact_match/exact_match.hpp"
#include "engine/orchestrator/opening_phases/opening_phases.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"

namespace zarn::engine::orchestrator::esp32_native_relink_route {

// The ESP32 sketch-only NativeRelink of a code-only change: the outcome when it rebuilt the firmware,
// none when the compile goes on to the next route (after a failed replay with its build folder cleared
// and `clean_fallback` set). A sealed library baseline that more than the sketch changed logs why it is
// not replayed.
Result<std::optional<CompileOutcome>> run_esp32_native_relink_route(
    BuildEventSink& sink, const CompileRequest& request, const PreparedRun& run, std::uint64_t attempt,
    const exact_match::AttemptFacts& facts, const pipeline::BuildScope& scope, bool& clean_fallback);

}  // namespace zarn::engine::orchestrator::esp32_native_relink_route
