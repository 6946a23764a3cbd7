/*
 * Turns compile output into a BuildLogObservation while the build runs and forwards it as events
 * to suit the compile's audience. classify_build_log_line stores the raw chunk, then hands its
 * lines to note_route for the flags and capture_lines for the text worth keeping. CompileEventSink
 * does this under the observation's lock and emits after releasing it. The observation and the
 * alias tracker are shared pointers, so whoever else holds them can read the results once the
 * build has finished.
 */
#include "app/compile/build_log/build_log.hpp"

#include <algorithm>

#include "base/text/decimal.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::compile {

namespace {

constexpr std::string_view k_fallback_code_prefix = "[ZARN_DIAG] fast_relink_fallback_code=";
// The comparison is exact and case-sensitive. "other" is a code the log must spell out, not a
// default for unknown ones.
constexpr std::array<std::string_view, 8> k_fallback_codes = {
    "ccdb",      "library-semantics", "core-identity",  "compiler",
    "artifacts", "properties",        "prebuild-hooks", "other"};
constexpr std::string_view k_esp32_evidence_prefix = "[DIAG] ESP32 library NativeRelink evidence: ";

// A character that would straddle the limit is dropped whole, so the result can be a few bytes
// shorter than the limit.
std::string cut_line(std::string_view line) {
    return std::string(text::utf8_prefix(line, k_observed_line_max_bytes));
}

bool contains(std::string_view line, std::string_view needle) {
    return line.find(needle) != std::string_view::npos;
}

// Uses |= so that a later line without the marker can't clear a flag. Markers sought in `line` may
// stand anywhere in it, while those compared with `trimmed` must fill the line or begin it.
void note_route(BuildLogObservation& seen, std::string_view line, std::string_view trimmed) {
    seen.exact_match_reused |= contains(line, "Cached build (Exact Match)");
    seen.fast_relink_path |= contains(line, "Fast Relink path:");
    seen.native_relink_compile_only |= trimmed == "[ZARN_BUILD_MODE] native-relink-compile-only";
    seen.native_relink_graph_transition |= trimmed == "[ZARN_BUILD_MODE] native-relink-graph-transition";
    seen.core_seeded |= trimmed == "[ZARN_BUILD_MODE] arduino-cli-core-seeded";
    seen.full_build |=
        trimmed.starts_with("[INFO] Full Build: First-time compilation, building all dependencies") ||
        trimmed == "[INFO] Full Build: retained structured evidence" ||
        trimmed == "[DIAG] Compile route evidence: full-build";
    seen.cli_incremental |= trimmed.starts_with("[INFO] Build cache directory detected") ||
                            trimmed == "[INFO] Arduino CLI incremental build: retained structured evidence" ||
                            trimmed == "[DIAG] Compile route evidence: arduino-cli-incremental";
    seen.fast_relink_fallback |= contains(line, "Fast Relink bypassed, falling back to arduino-cli compile");
    // A recognised code line also counts as a fallback, even if the "Fast Relink bypassed"
    // sentence is not in the log.
    if (std::optional<std::string> code = classify_fast_relink_fallback_code(line)) {
        seen.fast_relink_fallback = true;
        seen.fast_relink_fallback_code = std::move(code);
    }
    seen.core_cache_injected |= contains(line, "Core cache injected directly");
    seen.ccache_enabled |= contains(line, "ccache compile acceleration enabled");
    seen.forced_rebuild |= contains(line, "Forced rebuild");
    seen.reused_warmup |= contains(line, "Reusing compatible same-board warmup");
}

// The checks are independent, so one line may fill several slots.
void capture_lines(BuildLogObservation& seen, std::string_view line, std::string_view trimmed) {
    const std::pair<std::string_view, std::optional<std::string>*> captured[] = {
        {"Exact-match cache MISS:", &seen.exact_match_miss_line},
        {"Sketch uses", &seen.sketch_uses_line},
        {"Global variables use", &seen.global_variables_line},
        {"[DIAG] Compile evidence:", &seen.compile_evidence_line}};
    for (const auto& [needle, slot] : captured) {
        if (contains(line, needle)) {
            *slot = cut_line(line);
        }
    }
    // The slot index is the label's index in k_timing_labels. A line with the right label but an
    // unreadable number leaves the earlier value in place.
    for (std::size_t slot = 0; slot < k_timing_labels.size(); ++slot) {
        const std::string_view label = k_timing_labels[slot];
        if (timing_line_ms(trimmed, label)) {
            seen.timing_lines[slot] = cut_line(trimmed);
        }
    }
    if (trimmed.starts_with(k_esp32_evidence_prefix)) {
        std::string evidence = cut_line(trimmed);
        // Duplicates are compared after cutting, so two long lines that differ only beyond the
        // limit count as one.
        if (seen.esp32_library_evidence.size() < 2 &&
            std::ranges::find(seen.esp32_library_evidence, evidence) == seen.esp32_library_evidence.end()) {
            seen.esp32_library_evidence.push_back(std::move(evidence));
        }
    }
}

}  // namespace

// No partial line is carried over between calls, so a marker has to lie whole within one chunk to
// be seen.
void classify_build_log_line(BuildLogObservation& observation, std::string_view chunk) {
    engine::build_services::append_bounded_log(observation.log, chunk);
    for (const std::string_view line : text::split_log_lines(chunk)) {
        const std::string_view trimmed = text::trim_white_space(line);
        note_route(observation, line, trimmed);
        capture_lines(observation, line, trimmed);
    }
}

// With the label "T: ", "T: 12ms" yields 12. The size check keeps the length below from wrapping
// when label and "ms" would overlap, as with label "ms" and line "ms".
std::optional<std::uint64_t> timing_line_ms(std::string_view trimmed, std::string_view label) {
    if (!trimmed.starts_with(label) || !trimmed.ends_with("ms") || trimmed.size() < label.size() + 2) {
        return std::nullopt;
    }
    return text::parse_ascii_digits(trimmed.substr(label.size(), trimmed.size() - label.size() - 2));
}

std::optional<std::string> classify_fast_relink_fallback_code(std::string_view line) {
    const std::string_view trimmed = text::trim_white_space(line);
    if (!trimmed.starts_with(k_fallback_code_prefix)) {
        return std::nullopt;
    }
    const std::string_view code = trimmed.substr(k_fallback_code_prefix.size());
    if (std::ranges::find(k_fallback_codes, code) == k_fallback_codes.end()) {
        return std::nullopt;
    }
    return std::string(code);
}

// The run id is kept for ai_candidate and dropped for the others, so its presence alone selects
// the candidate event later.
CompileEventSink::CompileEventSink(arduino_client::streaming::EventEmitter emit,
                                   SharedBuildLogObservation observation, SharedSketchAliasTracker tracker,
                                   CompileAudience audience, std::optional<std::string> run_id)
    : m_emit(std::move(emit)),
      m_observation(std::move(observation)),
      m_tracker(std::move(tracker)),
      m_quiet_log(audience != CompileAudience::foreground),
      m_quiet_progress(audience == CompileAudience::silent),
      m_ai_candidate_run_id(audience == CompileAudience::ai_candidate ? std::move(run_id) : std::nullopt) {}

// The inner block releases the lock before events go out, so a slow or re-entrant emitter can't
// hold up other users of the observation.
void CompileEventSink::emit_compile_log_line(std::string_view line) const {
    {
        auto observation = m_observation->lock();
        if (!observation.damaged()) {
            classify_build_log_line(*observation, line);
        }
    }
    // Quiet compiles leave here already classified, but the alias tracker is not fed.
    if (m_quiet_log) {
        return;
    }
    // Runs before the log event so that an alias found in this line reaches the UI ahead of the
    // line that uses it.
    collect_build_output_lines(m_emit, m_tracker, line);
    m_emit(k_build_log_event, json::Value(line));
}

// A candidate compile without a run id is not quiet for progress, so it falls through to the
// ordinary progress event.
void CompileEventSink::emit_compile_progress(float percentage, std::string_view message) const {
    json::Object payload;
    if (m_ai_candidate_run_id) {
        payload.set("message", message);
        payload.set("percentage", static_cast<double>(percentage));
        payload.set("runId", *m_ai_candidate_run_id);
        m_emit(k_ai_candidate_progress_event, std::move(payload));
    } else if (!m_quiet_progress) {
        payload.set("percentage", static_cast<double>(percentage));
        payload.set("message", message);
        m_emit(k_build_progress_event, std::move(payload));
    }
}

}  // namespace zarn::app::compile
