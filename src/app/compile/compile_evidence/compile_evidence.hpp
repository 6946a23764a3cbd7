#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

// What a finished compile's logs say about its route, phases, caches, environment and firmware size,
// as the "diagnostics" object of the compile result. Nothing here fails: an unknown fact is null,
// false or "unknown".
namespace zarn::app::compile {

// The Forge decision a build ran under, as the evidence repeats it.
struct EngineDecisionSummary {
    std::string id;
    std::uint32_t schema_version = 0;
    std::string product_version;
    std::string contract_id;
    std::string decision;  // "allow-fast", "force-platform" or "block"
    std::string source;    // "builtin-matrix", "local-qualification" or "conservative-fallback"
    std::optional<std::string> core_version;
    std::vector<std::string> reason_codes;
};

// The compile body's own phase measurements, in whole milliseconds.
struct CompilePhaseDurations {
    json::uint128 library_resolution_ms = 0;
    json::uint128 identity_resolution_ms = 0;
    json::uint128 precompile_ms = 0;
    json::uint128 lock_wait_ms = 0;
    json::uint128 cli_compile_ms = 0;
    json::uint128 total_ms = 0;
};

struct CompileEvidenceInputs {
    std::string fqbn;
    std::string cli_version;
    std::string toolchain_key;
    std::string toolchain_identity_source;
    std::string build_signature;
    std::optional<std::string> workspace_fingerprint;
    std::vector<std::string> include_headers;  // sorted
    CompilePhaseDurations durations;
    std::string profile;  // "quick-fast", "shared-fast", "portable-fast" or "release"
    EngineDecisionSummary engine;
};

// `collected_log` is the application's rendering of the run's log observation, `outcome_log` the log
// the orchestrator returned. The object's members are meant to be written in key order
// (`json::Layout::compact_sorted`).
json::Value extract_compile_evidence(std::string_view collected_log, std::string_view outcome_log,
                                     const CompileEvidenceInputs& inputs);

// A line of the text, trimmed of Unicode white space, is exactly the route marker.
bool log_has_core_seeded_marker(std::string_view text);
bool log_has_compile_only_marker(std::string_view text);
bool log_has_graph_transition_marker(std::string_view text);

// The milliseconds of the last line that is `prefix`, ASCII digits and "ms" once trimmed.
std::optional<std::uint64_t> parse_timing_diag_ms(std::string_view text, std::string_view prefix);

// The Fast Relink fallback code of the last recognised line, the outcome log's lines counting after
// the collected log's.
std::optional<std::string> last_matching_log_value(std::string_view collected_log,
                                                   std::string_view outcome_log);

// Sets "qualificationDiagnosticTrace" of the result to `trace` when the request runs in qualification
// mode and carries a qualification decision; otherwise leaves the result as it is.
void attach_qualification_diagnostic_trace(json::Object& result, bool qualification_mode,
                                           bool decision_present, std::string_view trace);

}  // namespace zarn::app::compile
