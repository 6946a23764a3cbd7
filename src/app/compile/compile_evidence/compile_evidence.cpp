/*
 * Turns a compile's two log texts, the collected log and the outcome's own log, into one
 * structured JSON record. The route, the cache flags, some of the timings and the sizes are read
 * back from marker lines, while the identities and phase durations come from the caller's inputs.
 * Each section scans the texts on its own and shares no state with the others, so their order sets
 * just the member order. Wording matched here must stay in step with the code that writes those
 * log lines; a changed line silently turns into false, null or "unknown".
 */
#include "app/compile/compile_evidence/compile_evidence.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "app/compile/build_log/build_log.hpp"
#include "app/compile/sketch_size/sketch_size.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/codec.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "engine/documents/esp32_evidence.hpp"

namespace zarn::app::compile {

namespace {

using engine::documents::Esp32LibraryNativeRelinkEvidence;

constexpr std::size_t k_native_relink_diagnostics_max = 16;
// Reaching this number is already a failure, so at most four distinct markers get as far as being
// parsed.
constexpr std::size_t k_distinct_markers_max = 5;
constexpr std::string_view k_evidence_contract = "zarn-esp32-library-relink-evidence-v4";

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// Gives the predicate each line without its surrounding white space, so indentation and line
// endings don't hide a marker.
bool any_trimmed_line(std::string_view text, const auto& predicate) {
    return std::ranges::any_of(text::split_log_lines(text), [&](std::string_view line) {
        return predicate(text::trim_white_space(line));
    });
}

bool has_marker_line(std::string_view text, std::string_view marker) {
    return any_trimmed_line(text, [&](std::string_view trimmed) { return trimmed == marker; });
}

// An unknown number is written as null, which keeps it apart from a measured 0 and keeps the
// member present.
json::Value optional_number(std::optional<std::uint64_t> value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

// Durations are held in 128 bits but written as 64-bit numbers; a larger value becomes the 64-bit
// maximum, where a plain cast would wrap to a small one.
json::Value saturated(json::uint128 value) {
    return json::Value(value > std::numeric_limits<std::uint64_t>::max()
                           ? std::numeric_limits<std::uint64_t>::max()
                           : static_cast<std::uint64_t>(value));
}

json::Value text_array(const std::vector<std::string>& texts) {
    json::Array array;
    for (const std::string& text : texts) {
        array.emplace_back(text);
    }
    return array;
}

// The first text is matched as a prefix, so the line may carry more after it; the other two must
// be the whole trimmed line.
bool route_full(std::string_view text) {
    return any_trimmed_line(text, [](std::string_view trimmed) {
        return trimmed.starts_with("[INFO] Full Build: First-time compilation, building all dependencies") ||
               trimmed == "[INFO] Full Build: retained structured evidence" ||
               trimmed == "[DIAG] Compile route evidence: full-build";
    });
}

bool route_incremental(std::string_view text) {
    return any_trimmed_line(text, [](std::string_view trimmed) {
        return trimmed.starts_with("[INFO] Build cache directory detected") ||
               trimmed == "[INFO] Arduino CLI incremental build: retained structured evidence" ||
               trimmed == "[DIAG] Compile route evidence: arduino-cli-incremental";
    });
}

bool fast_relink_fallback(std::string_view collected) {
    return contains(collected, "Fast Relink fallback:") ||
           contains(collected, "Fast Relink bypassed, falling back to arduino-cli compile");
}

// Names the route by the first test that matches, from the most specific to the most general. The
// order matters because one log can hold several of these lines: an exact match wins over a relink
// marker, and a relink marker wins over the line about a detected build cache directory. The first
// tests accept evidence from either text, the later ones read the collected log alone.
std::string route_code(std::string_view collected, std::string_view outcome) {
    const auto either = [&](auto test) { return test(collected) || test(outcome); };
    const bool exact = either([](std::string_view t) { return contains(t, "Cached build (Exact Match)"); });
    if (exact || either(log_has_compile_only_marker)) {
        return exact ? "exact-match" : "native-relink-compile-only";
    }
    if (either(log_has_graph_transition_marker)) {
        return "native-relink-graph-transition";
    }
    const bool core_seeded = either(log_has_core_seeded_marker);
    // With both kinds of evidence present the core-seeded marker decides.
    if (core_seeded || contains(collected, "Fast Relink path:")) {
        return core_seeded ? "arduino-cli-core-seeded" : "fast-relink";
    }
    // A fallback qualifies the two Arduino CLI routes below and is no route itself: a log with a
    // fallback line but no incremental or full line ends as "unknown".
    const bool fallback = fast_relink_fallback(collected);
    // Tested before the full build, so a log with lines for both counts as incremental.
    if (route_incremental(collected)) {
        return fallback ? "arduino-cli-incremental-fallback" : "arduino-cli-incremental";
    }
    if (route_full(collected)) {
        return fallback ? "arduino-cli-full-fallback" : "full-build";
    }
    return "unknown";
}

// Reads the reasons from the last miss line, so an earlier attempt's reasons are dropped. For
// "Exact-match cache MISS: sketch, , flags" the text after the marker splits at the commas into
// three pieces, and the blank one is skipped, which leaves "sketch" and "flags". Without a miss
// line the list is empty.
std::vector<std::string> miss_reasons(std::string_view collected) {
    constexpr std::string_view k_marker = "Exact-match cache MISS:";
    std::optional<std::string_view> last;
    for (const std::string_view line : text::split_log_lines(collected)) {
        if (contains(line, k_marker)) {
            last = line;
        }
    }
    std::vector<std::string> reasons;
    if (last) {
        for (const std::string_view piece :
             text::split_all(last->substr(last->find(k_marker) + k_marker.size()), ',')) {
            if (const std::string_view reason = text::trim_white_space(piece); !reason.empty()) {
                reasons.emplace_back(reason);
            }
        }
    }
    return reasons;
}

std::vector<std::string> native_relink_diagnostics(std::string_view collected) {
    std::vector<std::string> lines;
    for (const std::string_view line : text::split_log_lines(collected)) {
        // Keeps the first matching lines and stops at the limit, so a long log can't swell the
        // record.
        if (lines.size() == k_native_relink_diagnostics_max) {
            break;
        }
        if (contains(line, "NativeRelink")) {
            lines.emplace_back(text::trim_white_space(line));
        }
    }
    return lines;
}

// Returns the reason code of the first rule the record breaks, or none when it keeps them all.
// Versions come first, since the digests and counts have their expected meaning just under the
// matching contract.
std::optional<std::string_view> marker_check_failure(const Esp32LibraryNativeRelinkEvidence& record) {
    if (record.schema_version != 1 || record.evidence_contract != k_evidence_contract ||
        record.manifest_schema_version != 4) {
        return "contract-mismatch";
    }
    for (const std::string* digest :
         {&record.manifest_sha256, &record.property_contract_sha256, &record.command_graph_sha256,
          &record.library_tree_sha256, &record.ordered_link_inputs_sha256, &record.native_link_argv_sha256,
          &record.native_link_executable_sha256, &record.native_link_response_graph_sha256}) {
        if (!hash::is_sha256_hex(*digest)) {
            return "malformed-sha256";
        }
    }
    const std::uint64_t roots = record.library_root_count.value;
    const std::uint64_t files = record.library_file_count.value;
    // The limits themselves are allowed: 16 roots or exactly 536'870'912 bytes (512 MiB) pass.
    // There must be at least as many files as roots, so 3 roots with 2 files fail.
    if (roots < 1 || roots > 16 || files < roots || files > 16384 ||
        record.library_total_bytes > 536'870'912 || record.native_link_response_file_count.value > 128) {
        return "bounded-count-invalid";
    }
    return std::nullopt;
}

json::Value invalid_verdict(std::uint64_t count, std::string_view reason) {
    json::Object verdict;
    verdict.set("status", "invalid");
    verdict.set("markerCount", count);
    verdict.set("reasonCode", reason);
    return verdict;
}

// Judges all evidence markers of both texts together. Distinct payloads are gathered first, then
// all are parsed, then each is checked, and finally they are compared; one bad marker makes the
// whole verdict invalid, even beside good ones. Since parsing finishes before the checks begin, a
// malformed payload is reported ahead of a contract mismatch in another.
json::Value native_relink_evidence_verdict(std::string_view collected, std::string_view outcome) {
    std::uint64_t count = 0;
    // The set folds repeated payloads while `count` still counts each line: the same marker once
    // in both texts gives a count of 2 and one record to parse. Its sorted order also makes the
    // reported reason independent of the order of the lines.
    std::set<std::string> payloads;  // ascending byte order
    for (const std::string_view text : {collected, outcome}) {
        for (const std::string_view line : text::split_log_lines(text)) {
            const std::string_view trimmed = text::trim_white_space(line);
            if (!trimmed.starts_with(engine::documents::k_esp32_native_relink_evidence_prefix)) {
                continue;
            }
            count = count == std::numeric_limits<std::uint64_t>::max() ? count : count + 1;
            const std::string_view payload =
                trimmed.substr(engine::documents::k_esp32_native_relink_evidence_prefix.size());
            // Checked before the payload is copied or parsed. With the limit on distinct payloads
            // this bounds the work, and an early return reports the markers counted so far, not
            // the total.
            if (payload.size() > engine::documents::k_esp32_native_relink_evidence_max_bytes) {
                return invalid_verdict(count, "marker-too-large");
            }
            payloads.emplace(payload);
            if (payloads.size() == k_distinct_markers_max) {
                return invalid_verdict(count, "too-many-distinct-markers");
            }
        }
    }
    json::Object verdict;
    if (payloads.empty()) {
        verdict.set("status", "not-present");
        verdict.set("markerCount", std::uint64_t{0});
        return verdict;
    }
    std::vector<Esp32LibraryNativeRelinkEvidence> records;
    for (const std::string& payload : payloads) {
        Result<Esp32LibraryNativeRelinkEvidence> record =
            engine::documents::deserialize_esp32_library_native_relink_evidence(payload);
        if (!record) {
            return invalid_verdict(count, "malformed-json-or-fields");
        }
        records.push_back(std::move(*record));
    }
    for (const Esp32LibraryNativeRelinkEvidence& record : records) {
        if (const std::optional<std::string_view> reason = marker_check_failure(record)) {
            return invalid_verdict(count, *reason);
        }
    }
    // Compares decoded records, not text, so payloads that are spelled differently but decode to
    // equal records don't conflict. `front` exists here because an empty set has returned above.
    if (std::ranges::any_of(records, [&](const auto& record) { return !(record == records.front()); })) {
        return invalid_verdict(count, "conflicting-markers");
    }
    verdict.set("status", "valid");
    verdict.set("markerCount", count);
    verdict.set("evidence", json::to_value(records.front()));
    return verdict;
}

json::Value engine_member(const EngineDecisionSummary& engine) {
    json::Object object;
    object.set("id", engine.id);
    object.set("schemaVersion", engine.schema_version);
    object.set("productVersion", engine.product_version);
    object.set("contractId", engine.contract_id);
    object.set("decision", engine.decision);
    object.set("source", engine.source);
    object.set("coreVersion", engine.core_version ? json::Value(*engine.core_version) : json::Value(nullptr));
    object.set("reasonCodes", text_array(engine.reason_codes));
    return object;
}

// The first six numbers are the caller's own measurements; the rest are recovered from diagnostic
// lines in the collected log and are null when a line is missing.
json::Value timing_member(std::string_view collected, const CompilePhaseDurations& durations) {
    json::Object timing;
    timing.set("libraryResolutionMs", saturated(durations.library_resolution_ms));
    timing.set("identityResolutionMs", saturated(durations.identity_resolution_ms));
    timing.set("precompileMs", saturated(durations.precompile_ms));
    timing.set("lockWaitMs", saturated(durations.lock_wait_ms));
    timing.set("cliCompileMs", saturated(durations.cli_compile_ms));
    timing.set("totalMs", saturated(durations.total_ms));
    // Paired by position with `k_timing_labels`, so the two lists must keep the same order. The
    // array takes its size from the labels: a label added there without a key here still compiles
    // and leaves an empty key at the end.
    constexpr std::array<std::string_view, k_timing_labels.size()> k_keys = {
        "runtimeToolPreflightMs",   "arduinoCliChildWallMs",
        "dependencyArtifactSealMs", "nativeRelinkBaselineCaptureCommitMs",
        "buildMetaSnapshotMs",      "postBuildSnapshotMs"};
    for (std::size_t slot = 0; slot < k_keys.size(); ++slot) {
        timing.set(std::string(k_keys[slot]),
                   optional_number(parse_timing_diag_ms(collected, k_timing_labels[slot])));
    }
    return timing;
}

// Flags built with `either` are true when one of the two texts has the evidence; the others look
// at the collected log alone.
json::Value cache_member(std::string_view collected, std::string_view outcome) {
    const auto either = [&](auto test) { return test(collected) || test(outcome); };
    json::Object cache;
    cache.set("exactMatch",
              either([](std::string_view t) { return contains(t, "Cached build (Exact Match)"); }));
    cache.set("graphTransition", either(log_has_graph_transition_marker));
    cache.set("coreSeeded", either(log_has_core_seeded_marker));
    cache.set("coreCache", contains(collected, "Core cache injected directly"));
    cache.set("ccacheEnabled", contains(collected, "ccache compile acceleration enabled"));
    cache.set("forcedRebuild", contains(collected, "Forced rebuild"));
    cache.set("warmupReused", contains(collected, "Reusing compatible same-board warmup"));
    cache.set("fastRelinkFallback", fast_relink_fallback(collected));
    // "unknown" also stands here when no fallback took place, so read it together with
    // `fastRelinkFallback`.
    cache.set("fastRelinkFallbackCode", last_matching_log_value(collected, outcome).value_or("unknown"));
    cache.set("nativeRelinkCertificateMatched", either([](std::string_view t) {
                  return contains(t, "Zarn Forge NativeRelinkCompileOnly certificate matched");
              }));
    cache.set("missReasons", text_array(miss_reasons(collected)));
    cache.set("nativeRelinkDiagnostics", text_array(native_relink_diagnostics(collected)));
    cache.set("nativeRelinkEvidence", native_relink_evidence_verdict(collected, outcome));
    return cache;
}

json::Value environment_member(const CompileEvidenceInputs& inputs) {
    json::Object environment;
    environment.set("cliVersion", inputs.cli_version);
    environment.set("toolchainKey", inputs.toolchain_key);
    environment.set("toolchainIdentitySource", inputs.toolchain_identity_source);
    environment.set("buildSignature", inputs.build_signature);
    environment.set("workspaceFingerprint", inputs.workspace_fingerprint
                                                ? json::Value(*inputs.workspace_fingerprint)
                                                : json::Value(nullptr));
    environment.set("includeHeaders", text_array(inputs.include_headers));
    return environment;
}

// Each value is chosen separately, the outcome's log before the collected one. If the outcome
// gives flash but no RAM line, flash comes from the outcome and RAM from the collected log.
json::Value resources_member(std::string_view collected, std::string_view outcome) {
    const SketchSizes from_outcome = parse_sketch_size_lines(outcome);
    const SketchSizes from_collected = parse_sketch_size_lines(collected);
    const std::optional<std::uint64_t> flash = from_outcome.flash ? from_outcome.flash : from_collected.flash;
    const std::optional<std::uint64_t> ram = from_outcome.ram ? from_outcome.ram : from_collected.ram;
    std::optional<std::uint64_t> warnings = parse_warning_count_line(outcome);
    if (!warnings) {
        warnings = parse_warning_count_line(collected);
    }
    json::Object resources;
    resources.set("flashUsedBytes", optional_number(flash));
    resources.set("ramUsedBytes", optional_number(ram));
    resources.set("warningCount", optional_number(warnings));
    // Tests presence, not size: a count of 0 warnings is complete evidence, a missing count is
    // not.
    resources.set("evidenceComplete", flash && ram && warnings);
    return resources;
}

}  // namespace

// The marker must be the whole trimmed line; a line that quotes it among other text does not
// count. The two tests below work the same way.
bool log_has_core_seeded_marker(std::string_view text) {
    return has_marker_line(text, "[ZARN_BUILD_MODE] arduino-cli-core-seeded");
}

bool log_has_compile_only_marker(std::string_view text) {
    return has_marker_line(text, "[ZARN_BUILD_MODE] native-relink-compile-only");
}

bool log_has_graph_transition_marker(std::string_view text) {
    return has_marker_line(text, "[ZARN_BUILD_MODE] native-relink-graph-transition");
}

// Later lines replace earlier ones, so after several attempts the number is that of the last one
// logged. Lines that yield no number are passed over.
std::optional<std::uint64_t> parse_timing_diag_ms(std::string_view text, std::string_view prefix) {
    std::optional<std::uint64_t> last;
    for (const std::string_view line : text::split_log_lines(text)) {
        if (const std::optional<std::uint64_t> ms = timing_line_ms(text::trim_white_space(line), prefix)) {
            last = ms;
        }
    }
    return last;
}

std::optional<std::string> last_matching_log_value(std::string_view collected_log,
                                                   std::string_view outcome_log) {
    std::optional<std::string> last;
    // The outcome's log is read second, so a code found there replaces one from the collected log.
    for (const std::string_view text : {collected_log, outcome_log}) {
        for (const std::string_view line : text::split_log_lines(text)) {
            if (std::optional<std::string> code = classify_fast_relink_fallback_code(line)) {
                last = std::move(code);
            }
        }
    }
    return last;
}

// Works from text and inputs alone and has no error path: evidence that is missing or malformed
// shows up as null, "unknown" or an invalid verdict inside the record.
json::Value extract_compile_evidence(std::string_view collected_log, std::string_view outcome_log,
                                     const CompileEvidenceInputs& inputs) {
    json::Object evidence;
    evidence.set("schemaVersion", 1u);
    evidence.set("fqbn", inputs.fqbn);
    evidence.set("profile", inputs.profile);
    evidence.set("buildMode", route_code(collected_log, outcome_log));
    evidence.set("engine", engine_member(inputs.engine));
    evidence.set("timing", timing_member(collected_log, inputs.durations));
    evidence.set("cache", cache_member(collected_log, outcome_log));
    evidence.set("environment", environment_member(inputs));
    evidence.set("resources", resources_member(collected_log, outcome_log));
    return evidence;
}

// Leaves the result untouched unless both conditions hold, so other results don't have the member
// at all, not even as null.
void attach_qualification_diagnostic_trace(json::Object& result, bool qualification_mode,
                                           bool decision_present, std::string_view trace) {
    if (qualification_mode && decision_present) {
        result.set("qualificationDiagnosticTrace", trace);
    }
}

}  // namespace zarn::app::compile
