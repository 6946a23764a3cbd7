#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace zarn::app::forge {

// What a passing NativeRelink A/B run record says it measured.
struct NativeAbRunSummary {
    std::string binding_digest{};
    std::string canonical_fqbn{};
    std::string core_version{};
    std::string cli_version{};
    std::string cli_executable_sha256{};
    std::string host_identity_sha256{};
    std::string production_executable_sha256{};
    std::string sequence_sha256{};
    std::string toolchain_key{};
    std::string contract_id{};
    std::string_view adapter_id{};
    std::string_view engine_contract_id{};
    std::string_view artifact_equivalence_policy_id{};
    std::uint32_t trial_count = 0;
};

// The evidence.json of a NativeRelink folder: equivalent firmware in both lanes of every trial and a
// NativeRelink lane clearly faster in every timed stage. Nothing for any doubt.
std::optional<NativeAbRunSummary> evaluate_native_ab_run(const json::Value& evidence,
                                                         std::string_view expected_evidence_hash);

// One lane's build of one stage: its wall time in milliseconds when the record is complete and its
// digests name exactly its content.
std::optional<double> check_lane_stage_run(const json::Value& run, std::string_view expected_source_sha256);

// The digest a stage run's "evidenceSha256" must hold, over the run as it is.
std::string stage_run_evidence_sha256(const json::Value& run);

// The digest a stage run's "artifactSetSha256" must hold; nothing when an artifact record is incomplete.
std::optional<std::string> stage_artifact_set_sha256(const json::Array& artifacts);

// The no-regression rule of one timed stage: the NativeRelink median at least 500 ms and 25 % below the
// native one, and its 95th percentile no higher.
bool stage_is_clearly_faster(std::span<const double> zarn_samples, std::span<const double> native_samples);

// Nothing for no samples or a sample that is not a positive finite number.
std::optional<double> compute_median(std::span<const double> samples);
std::optional<double> compute_p95_nearest_rank(std::span<const double> samples);

}  // namespace zarn::app::forge
