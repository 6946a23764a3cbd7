#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"

namespace zarn::engine::documents {

inline constexpr std::string_view k_compile_metrics_file_name = "compile_metrics.jsonl";
inline constexpr std::string_view k_compile_accel_settings_file_name = "compile_accel.json";
inline constexpr std::string_view k_cli_version_sidecar_file_name = "arduino-cli.version.json";
// The format identifier the sidecar must carry, and the size it is read within.
inline constexpr std::string_view k_cli_version_sidecar_schema = "zarn.arduino-cli-version.v1";
inline constexpr std::size_t k_cli_version_sidecar_max_bytes = 16384;

// One line of the compile metrics log; times in milliseconds.
struct CompileMetricRecord {
    json::uint128 timestamp_ms = 0;
    std::string fqbn;
    json::uint128 library_resolution_ms = 0;
    json::uint128 cli_compile_ms = 0;
    json::uint128 total_ms = 0;
    bool cache_hit = false;
    std::string build_signature;

    friend bool operator==(const CompileMetricRecord&, const CompileMetricRecord&) = default;
};

// The compile acceleration settings; every member has its default, also for a missing file.
struct CompileAccelSettings {
    std::uint32_t max_jobs = 0;
    std::uint64_t cache_limit_mb = 2048;
    std::vector<std::string> prewarm_boards;
    bool prewarm_on_startup = true;
    std::uint64_t prewarm_debounce_ms = 800;
    std::uint32_t prewarm_concurrency = 1;

    friend bool operator==(const CompileAccelSettings&, const CompileAccelSettings&) = default;
};

// The version sidecar beside the Arduino CLI program; unknown keys are refused.
struct BundledArduinoCliVersionSidecar {
    std::string schema;
    std::string sha256;
    std::string version;

    friend bool operator==(const BundledArduinoCliVersionSidecar&,
                           const BundledArduinoCliVersionSidecar&) = default;
};

const json::Record<CompileMetricRecord>& json_record(json::Tag<CompileMetricRecord>);
const json::Record<CompileAccelSettings>& json_record(json::Tag<CompileAccelSettings>);
const json::Record<BundledArduinoCliVersionSidecar>& json_record(json::Tag<BundledArduinoCliVersionSidecar>);

Result<CompileMetricRecord> deserialize_compile_metric_record(std::string_view line);
Result<CompileAccelSettings> deserialize_compile_accel_settings(std::string_view text);

// The field position (in table order) of a metric record key; none for keys to skip.
std::optional<std::size_t> visit_compile_metric_field(std::string_view key);

}  // namespace zarn::engine::documents
