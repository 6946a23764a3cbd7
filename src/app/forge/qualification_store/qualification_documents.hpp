#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/forge/qualification_store/measurement.hpp"
#include "base/json/value.hpp"
#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {

// What a candidate identity must name: the target, this host, this CLI and configuration, this program.
struct QualificationBinding {
    engine::fqbn::ForgeBoardText board{};
    std::string core_version{};
    std::string cli_version{};
    std::string toolchain_key{};
    std::string host_identity_sha256{};
    std::string sketch_sha256{};
    std::string cli_executable_sha256{};
    std::string cli_config_sha256{};
    std::string production_executable_sha256{};
};

// The artifact equivalence policy a candidate of this selection must declare.
std::optional<std::string_view> expected_artifact_equivalence_policy(const json::Value& candidate,
                                                                     ForgePerformanceOperation operation,
                                                                     ForgePerformanceProfile profile);

bool identity_matches_target(const json::Value& identity, const QualificationBinding& binding);

// Every control of a clean, compile-only, same-machine measurement holds.
bool controls_passed(const json::Value& controls);

// Four qualified stages in probe order, each with only passed checks.
bool report_stages_passed(const json::Value& stages);

// SHA-256 of the canonical text of what names a qualification: target, contract, selection, sequence.
std::optional<std::string> compute_qualification_key(const json::Value& candidate);

// The report's verdict and headers, and the members the two documents must share (no lanes yet).
bool candidate_and_report_agree(const json::Value& candidate, const json::Value& report,
                                std::string_view candidate_sha256, std::string_view host_identity_sha256,
                                std::string_view policy);

}  // namespace zarn::app::forge
