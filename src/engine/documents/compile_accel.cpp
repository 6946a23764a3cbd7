/*
 * Describes three small JSON documents around compiling: a metrics log line, the acceleration
 * settings and the CLI version sidecar. They differ in strictness: a metrics line needs all its
 * keys, the settings need none, and the sidecar needs all of its keys and accepts no others. The
 * metrics table also answers single-key lookups, so its order fixes the positions handed to
 * callers.
 */
#include "engine/documents/compile_accel.hpp"

namespace zarn::engine::documents {

using json::member;
using json::Presence;

const json::Record<CompileMetricRecord>& json_record(json::Tag<CompileMetricRecord>) {
    using Metric = CompileMetricRecord;
    // No member is defaulted, so a line cut short or lacking one key fails as a whole instead of
    // yielding a record with zero times.
    static const json::Record<Metric> record{
        "CompileMetricRecord",
        {member<&Metric::timestamp_ms>("timestamp_ms"), member<&Metric::fqbn>("fqbn"),
         member<&Metric::library_resolution_ms>("library_resolution_ms"),
         member<&Metric::cli_compile_ms>("cli_compile_ms"), member<&Metric::total_ms>("total_ms"),
         member<&Metric::cache_hit>("cache_hit"), member<&Metric::build_signature>("build_signature")}};
    return record;
}

const json::Record<CompileAccelSettings>& json_record(json::Tag<CompileAccelSettings>) {
    using Settings = CompileAccelSettings;
    // Applied to each member below, so `{}` is a valid settings document: it gives max_jobs 0,
    // cache_limit_mb 2048, no prewarm boards, prewarm_debounce_ms 800 and prewarm_concurrency 1. A
    // new setting needs this option too, or settings files already on disk stop reading.
    constexpr json::MemberOptions k_defaulted{.presence = Presence::defaulted};
    static const json::Record<Settings> record{
        "CompileAccelSettings",
        {member<&Settings::max_jobs>("max_jobs", k_defaulted),
         member<&Settings::cache_limit_mb>("cache_limit_mb", k_defaulted),
         member<&Settings::prewarm_boards>("prewarm_boards", k_defaulted),
         member<&Settings::prewarm_on_startup>("prewarm_on_startup", k_defaulted),
         member<&Settings::prewarm_debounce_ms>("prewarm_debounce_ms", k_defaulted),
         member<&Settings::prewarm_concurrency>("prewarm_concurrency", k_defaulted)}};
    return record;
}

const json::Record<BundledArduinoCliVersionSidecar>& json_record(json::Tag<BundledArduinoCliVersionSidecar>) {
    using Sidecar = BundledArduinoCliVersionSidecar;
    // Any text reads as schema here; matching it against k_cli_version_sidecar_schema is a
    // separate step for the caller.
    static const json::Record<Sidecar> record{
        "BundledArduinoCliVersionSidecar",
        {member<&Sidecar::schema>("schema"), member<&Sidecar::sha256>("sha256"),
         member<&Sidecar::version>("version")},
        {.unknown = json::UnknownMembers::reject}};
    return record;
}

Result<CompileMetricRecord> deserialize_compile_metric_record(std::string_view line) {
    return json::read_document<CompileMetricRecord>(line);
}

Result<CompileAccelSettings> deserialize_compile_accel_settings(std::string_view text) {
    return json::read_document<CompileAccelSettings>(text);
}

// For example, "timestamp_ms" gives 0 and "cache_hit" gives 5.
std::optional<std::size_t> visit_compile_metric_field(std::string_view key) {
    return json_record(json::Tag<CompileMetricRecord>{}).match_key(key);
}

}  // namespace zarn::engine::documents
