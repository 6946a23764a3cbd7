#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/compile/sketch_aliases/sketch_aliases.hpp"
#include "arduino_client/streaming/output_pumps.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "engine/build_services/bounded_build_log.hpp"

// What a compile's log says as it passes: a bounded copy of it, the route the build took and its
// summary lines; and the sink that forwards log lines and progress to the UI.
namespace zarn::app::compile {

inline constexpr std::uint64_t k_build_log_observation_limit = 491'520;
inline constexpr std::uint64_t k_build_log_observation_head = 131'072;
// Longest stored line, cut on a character boundary.
inline constexpr std::size_t k_observed_line_max_bytes = 4096;

inline constexpr std::array<std::string_view, 6> k_timing_labels = {
    "[Timing DIAG] Runtime tool preflight: ",   "[Timing DIAG] Arduino CLI child wall: ",
    "[Timing DIAG] Dependency/artifact seal: ", "[Timing DIAG] NativeRelink baseline capture+commit: ",
    "[Timing DIAG] BuildMeta/core snapshot: ",  "[Timing DIAG] Post-build cache snapshot: "};

inline constexpr std::string_view k_build_log_event = "build-log";
inline constexpr std::string_view k_build_progress_event = "build-progress";
inline constexpr std::string_view k_ai_candidate_progress_event = "ai-candidate-progress";

// One per compile. Flags only ever turn on; captured lines keep the last occurrence.
struct BuildLogObservation {
    engine::build_services::BoundedBuildLog log = engine::build_services::new_bounded_build_log(
        k_build_log_observation_limit, k_build_log_observation_head);
    std::vector<std::string> esp32_library_evidence;  // distinct, at most two
    std::optional<std::string> exact_match_miss_line;
    std::optional<std::string> sketch_uses_line;
    std::optional<std::string> global_variables_line;
    std::optional<std::string> compile_evidence_line;
    std::array<std::optional<std::string>, k_timing_labels.size()> timing_lines;
    std::optional<std::string> fast_relink_fallback_code;
    bool exact_match_reused = false;
    bool fast_relink_path = false;
    bool native_relink_compile_only = false;
    bool native_relink_graph_transition = false;
    bool core_seeded = false;
    bool full_build = false;
    bool cli_incremental = false;
    bool fast_relink_fallback = false;
    bool core_cache_injected = false;
    bool ccache_enabled = false;
    bool forced_rebuild = false;
    bool reused_warmup = false;
};

using SharedBuildLogObservation = std::shared_ptr<runtime::PoisonMutex<BuildLogObservation>>;

// Appends the chunk to the kept log and notes what each of its lines says.
void classify_build_log_line(BuildLogObservation& observation, std::string_view chunk);

// The milliseconds of a trimmed timing line: `label`, one or more ASCII digits that fit 64 bits, "ms".
std::optional<std::uint64_t> timing_line_ms(std::string_view trimmed, std::string_view label);

// The code of a trimmed "[ZARN_DIAG] fast_relink_fallback_code=<code>" line when <code> is one of
// the known codes exactly.
std::optional<std::string> classify_fast_relink_fallback_code(std::string_view line);

// Who a compile serves, which decides what its sink shows.
enum class CompileAudience {
    foreground,    // log and progress events
    silent,        // no events (background and qualification compiles)
    ai_candidate,  // progress as "ai-candidate-progress", no log events
};

// The compile's event sink. Never fails and never stops the build: an undeliverable event is
// dropped, a damaged observation loses only the classification.
class CompileEventSink {
public:
    // `run_id` names the AI candidate run in its progress events.
    CompileEventSink(arduino_client::streaming::EventEmitter emit, SharedBuildLogObservation observation,
                     SharedSketchAliasTracker tracker, CompileAudience audience,
                     std::optional<std::string> run_id = std::nullopt);

    void emit_compile_log_line(std::string_view line) const;
    void emit_compile_progress(float percentage, std::string_view message) const;

private:
    arduino_client::streaming::EventEmitter m_emit;
    SharedBuildLogObservation m_observation;
    SharedSketchAliasTracker m_tracker;
    bool m_quiet_log;
    bool m_quiet_progress;
    std::optional<std::string> m_ai_candidate_run_id;
};

}  // namespace zarn::app::compile
