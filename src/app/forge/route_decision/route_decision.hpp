#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/forge/route_decision/builtin_matrix.hpp"
#include "app/forge/route_decision/contract_identity.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {

enum class ForgeRouteDecision { allow_fast, force_platform, block };

enum class ForgeDecisionSource { builtin_matrix, local_qualification, conservative_fallback };

// Why a target may or may not build fast; serialised as the texts of `forge_status_text`.
enum class ForgeStatus {
    builtin_platform_core_qualified,
    builtin_toolchain_identity_unavailable,
    builtin_toolchain_content_mismatch,
    builtin_performance_qualification_missing,
    builtin_host_identity_unavailable,
    builtin_host_identity_mismatch,
    unverified_board_configuration,
    unverified_host_platform,
    unverified_forge_contract,
    unverified_cli_version,
    local_qualification_matched,
    malformed_fqbn,
    missing_core_version,
    invalid_core_version,
    unknown_platform,
    unverified_board_target,
    unverified_core_version,
    qualification_not_passed,
    qualification_fqbn_mismatch,
    qualification_core_version_mismatch,
    qualification_cli_version_unavailable,
    qualification_cli_version_mismatch,
    qualification_contract_mismatch,
    qualification_toolchain_unavailable,
    qualification_toolchain_mismatch,
    qualification_host_identity_unavailable,
    qualification_host_identity_mismatch,
    qualification_performance_unavailable,
    qualification_performance_regression,
};

std::string_view forge_route_decision_text(ForgeRouteDecision decision);
std::string_view forge_decision_source_text(ForgeDecisionSource source);
std::string_view forge_status_text(ForgeStatus status);

// A local performance qualification of the target, as the decision reads it.
struct LocalPerformanceQualification {
    std::string canonical_fqbn{};
    std::string core_version{};
    std::string cli_version{};
    std::string toolchain_key{};
    std::string contract_id{};
    std::vector<ForgePerformanceEvidence> evidence{};
    bool not_passed = false;
};

struct FastBuildContractRequest {
    // Read where the request is made; none for a board text Forge does not read.
    std::optional<engine::fqbn::ForgeBoardText> fqbn{};
    std::optional<std::string> core_version{};
    std::optional<std::string> cli_version{};
    std::optional<std::string> toolchain_key{};
    std::optional<std::string> host_identity{};
    std::optional<LocalPerformanceQualification> local_qualification{};
};

struct FastBuildContractDecision {
    ForgeEngineDescriptor engine;
    std::vector<ForgeStatus> reason_codes;
    std::optional<std::string> platform;
    std::optional<std::string> core_version;
    QualifiedFastProfiles profiles;
    ForgeRouteDecision decision = ForgeRouteDecision::force_platform;
    ForgeDecisionSource source = ForgeDecisionSource::conservative_fallback;
};

// Whether the target may use fast build profiles: allow-fast only from a complete chain of evidence (a
// matrix row with passing evidence for this host, or a local qualification matching the target in every
// field), otherwise force-platform with the reasons. `matrix` is the shipped one unless a test gives
// another; null stands for a matrix that failed validation.
FastBuildContractDecision decide_fast_build_contract(
    const FastBuildContractRequest& request, const std::optional<InstalledCoreArchiveIdentity>& archive = {},
    const BuiltinQualificationManifest* matrix = builtin_qualification_matrix());

// The compile profile a decision grants: quick-fast, then portable-fast when qualified, else release.
// A blocked target fails with "Zarn Forge blocked this target: " and its reason codes as a JSON array.
Result<engine::build_services::CompileProfileKind> forge_compile_profile(
    const FastBuildContractDecision& decision);

// The profiles a background warm-up of the target fills, in order: the one its compiles take, then
// shared-fast when the decision certifies shared-fast uploads. Blocked targets fail as above.
Result<std::vector<engine::build_services::CompileProfileKind>> forge_warmup_profiles(
    const FastBuildContractDecision& decision);

}  // namespace zarn::app::forge
