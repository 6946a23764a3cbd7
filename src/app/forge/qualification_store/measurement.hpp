#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/records/forge_qualification.hpp"
#include "base/json/value.hpp"

namespace zarn::app::forge {

using records::ForgePerformanceOperation;
using records::ForgePerformanceProfile;

std::string_view forge_operation_text(ForgePerformanceOperation operation);
std::string_view forge_profile_text(ForgePerformanceProfile profile);

// The candidate's stages, measurement sequence and sequence digest are the fixed probe sequence.
bool stage_sources_match(const json::Value& candidate);

// The record's wall time when it is a successful, verified measurement.
std::optional<std::uint64_t> is_valid_stage_measurement(const json::Value& record);

// The zarn lane record was built by the probe of this operation and profile, with its recipe gate.
bool stage_recipe_capability_matches(const json::Value& record, ForgePerformanceOperation operation,
                                     ForgePerformanceProfile profile);

// The zarn lane record took the profile's own route in this stage.
bool stage_route_matches(const json::Value& record, std::string_view stage, ForgePerformanceProfile profile);

struct StageLaneSummary {
    std::uint64_t native_median_ms = 0;
    std::uint64_t candidate_median_ms = 0;
    std::uint64_t native_p95_ms = 0;
    std::uint64_t candidate_p95_ms = 0;
    std::uint32_t native_cv_basis_points = 0;
    std::uint32_t candidate_cv_basis_points = 0;
};

std::optional<StageLaneSummary> summarize_stage_lanes(const json::Value& candidate, std::string_view stage);

// Every stage saves at least 500 ms and a quarter of the native time, with no worse tail and stable
// samples.
bool stage_summaries_pass_thresholds(const std::array<StageLaneSummary, 4>& summaries);

// The selection a verified candidate was measured for, with its artifact equivalence policy.
struct MeasuredSelection {
    ForgePerformanceOperation operation;
    ForgePerformanceProfile profile;
    std::string_view policy;
};

// Lanes and trials: 5 to 25 paired trials in both capture orders, every stage measured alike in both
// lanes with equivalent artifacts, fixed build paths within a trial and fresh ones across trials.
// The trial count.
std::optional<std::uint32_t> verify_lane_trials(const json::Value& candidate, const json::Value& report,
                                                const MeasuredSelection& selection);

// The fresh ("simple") and the least favourable repeat figures; nothing when a stage misses a threshold.
struct FreshAndRepeat {
    StageLaneSummary fresh;
    StageLaneSummary repeat;
};
std::optional<FreshAndRepeat> fresh_and_repeat_figures(const json::Value& candidate);

}  // namespace zarn::app::forge
