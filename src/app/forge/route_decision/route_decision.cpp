/*
 * Decides whether a build may use fast profiles, and turns that decision into compile profiles.
 * decide_fast_build_contract checks the board and core version, then the evidence of the matrix
 * row, then a local qualification. A request that completes neither chain leaves through fallback,
 * which clears the profiles and forces the platform build with its reasons. Once matrix evidence
 * grants a profile, the builtin chain alone settles the outcome, and a local qualification is not
 * consulted even if that chain breaks.
 */
#include "app/forge/route_decision/route_decision.hpp"

#include <array>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/forge/route_decision/forge_digest.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {
namespace {

using enum ForgeStatus;

// Indexed by the numeric value of ForgeStatus, so the texts must stay in the enum's order; a
// status inserted in one place only would shift the later texts.
constexpr std::array<std::string_view, 29> k_status_texts{
    "builtin-platform-core-qualified",
    "builtin-toolchain-identity-unavailable",
    "builtin-toolchain-content-mismatch",
    "builtin-performance-qualification-missing",
    "builtin-host-identity-unavailable",
    "builtin-host-identity-mismatch",
    "unverified-board-configuration",
    "unverified-host-platform",
    "unverified-forge-contract",
    "unverified-cli-version",
    "local-qualification-matched",
    "malformed-fqbn",
    "missing-core-version",
    "invalid-core-version",
    "unknown-platform",
    "unverified-board-target",
    "unverified-core-version",
    "qualification-not-passed",
    "qualification-fqbn-mismatch",
    "qualification-core-version-mismatch",
    "qualification-cli-version-unavailable",
    "qualification-cli-version-mismatch",
    "qualification-contract-mismatch",
    "qualification-toolchain-unavailable",
    "qualification-toolchain-mismatch",
    "qualification-host-identity-unavailable",
    "qualification-host-identity-mismatch",
    "qualification-performance-unavailable",
    "qualification-performance-regression",
};

// Absent and blank text both give an empty view, so callers test for emptiness alone. The view
// points into the caller's string, which must outlive it.
std::string_view trimmed(const std::optional<std::string>& text) {
    return text ? text::trim_white_space(*text) : std::string_view{};
}

// A hyphen or plus sign starts a pre-release or build part, so "3.3.6-cn" is not stable and
// "3.3.6" is.
bool is_stable(std::string_view version) {
    return version.find_first_of("-+") == std::string_view::npos;
}

// Takes the partly filled decision by value, so the engine, platform and core version already
// recorded survive into the result.
FastBuildContractDecision fallback(FastBuildContractDecision decision, std::vector<ForgeStatus> codes) {
    decision.reason_codes = std::move(codes);
    decision.profiles = {};
    decision.decision = ForgeRouteDecision::force_platform;
    decision.source = ForgeDecisionSource::conservative_fallback;
    return decision;
}

// The builtin chain once evidence granted a flag: the first broken link gives the one reason.
std::optional<ForgeStatus> builtin_chain_break(const FastBuildContractRequest& request,
                                               const engine::fqbn::ForgeBoardText& fqbn,
                                               std::string_view version,
                                               const BuiltinQualificationManifest* matrix) {
    // The null test must come first, since the contract id is read through the pointer.
    if (matrix == nullptr || matrix->contract_id != forge_engine_descriptor().contract_id) {
        return unverified_forge_contract;
    }
    // The emptiness test also covers an absent version, which makes the dereference after it
    // valid.
    if (trimmed(request.cli_version).empty() || !matches_builtin_cli_version(*request.cli_version)) {
        return unverified_cli_version;
    }
    const std::string_view key = trimmed(request.toolchain_key);
    // The lookup also gives nothing for a matrix not qualified on windows/x86_64, so that case
    // shares its reason with a missing key in the request.
    const auto row_key = builtin_toolchain_key_for(matrix, fqbn.canonical, version);
    if (key.empty() || !row_key) {
        return builtin_toolchain_identity_unavailable;
    }
    if (key != *row_key) {
        return builtin_toolchain_content_mismatch;
    }
    return std::nullopt;
}

// The local chain: every mismatch adds its reason; the evidence checks stop at their first failure.
std::vector<ForgeStatus> local_chain_breaks(const FastBuildContractRequest& request,
                                            const engine::fqbn::ForgeBoardText& fqbn,
                                            const LocalPerformanceQualification& local,
                                            QualifiedFastProfiles& flags) {
    std::vector<ForgeStatus> codes;
    if (local.not_passed) {
        codes.push_back(qualification_not_passed);
    }
    // Unlike the texts below, this one is compared untrimmed, so the record must hold the exact
    // canonical form.
    if (local.canonical_fqbn != fqbn.canonical) {
        codes.push_back(qualification_fqbn_mismatch);
    }
    // Compares with the version as requested, not the one mapped for the matrix: a mirror core
    // "3.3.6-cn" needs a record that says "3.3.6-cn".
    if (text::trim_white_space(local.core_version) != trimmed(request.core_version)) {
        codes.push_back(qualification_core_version_mismatch);
    }
    if (trimmed(request.cli_version).empty()) {
        codes.push_back(qualification_cli_version_unavailable);
    } else if (text::trim_white_space(local.cli_version) != trimmed(request.cli_version)) {
        codes.push_back(qualification_cli_version_mismatch);
    }
    if (text::trim_white_space(local.contract_id) != forge_engine_descriptor().contract_id) {
        codes.push_back(qualification_contract_mismatch);
    }
    if (trimmed(request.toolchain_key).empty()) {
        codes.push_back(qualification_toolchain_unavailable);
    } else if (text::trim_white_space(local.toolchain_key) != trimmed(request.toolchain_key)) {
        codes.push_back(qualification_toolchain_mismatch);
    }
    // Reasons gathered so far are kept; without measurements the remaining checks have nothing to
    // work on.
    if (local.evidence.empty()) {
        codes.push_back(qualification_performance_unavailable);
        return codes;
    }
    std::set<std::pair<records::ForgePerformanceOperation, records::ForgePerformanceProfile>> seen;
    for (const auto& evidence : local.evidence) {
        // A second measurement for the same operation and profile is refused even when it is valid
        // by itself, so no pair can be backed by two results.
        if (!is_valid_forge_performance_evidence(evidence) ||
            !seen.emplace(evidence.operation, evidence.candidate_profile).second) {
            codes.push_back(qualification_performance_regression);
            return codes;
        }
    }
    const std::optional<std::string>& host = request.host_identity;
    if (!host || !is_forge_sha256_hex(*host)) {
        codes.push_back(qualification_host_identity_unavailable);
        return codes;
    }
    // The flags may be filled although earlier checks added reasons; the caller uses them only
    // when the returned list is empty.
    flags = builtin_performance_flags(local.evidence, text::trim_white_space(*host));
    if (!flags.any()) {
        codes.push_back(qualification_host_identity_mismatch);
    }
    return codes;
}

// Picks the one reason to report when neither chain applies, going from the closest match to the
// widest. With the shipped rows, esp32s3 with an added FlashSize at 3.3.6 is an unverified
// configuration, arduino:avr:leonardo at 1.8.6 an unverified target, arduino:avr:uno at 1.8.5 an
// unverified core version, and arduino:samd:mkrzero an unknown platform.
ForgeStatus unqualified_reason(const engine::fqbn::ForgeBoardText& fqbn, std::string_view version,
                               ForgeStatus host_status, const BuiltinQualificationManifest* matrix) {
    const bool row = builtin_row_for(matrix, fqbn.canonical, version) != nullptr;
    // A row can only come from a non-null matrix, so testing it first guards both reads.
    if (row && !(matrix->host_os == "windows" && matrix->host_arch == "x86_64")) {
        return unverified_host_platform;
    }
    if (row && is_stable(version)) {
        // With evidence in the row, the missing grant is put down to the host, and host_status
        // tells whether its identity was unusable or did not match.
        return builtin_row_has_performance_evidence(matrix, fqbn.canonical, version)
                   ? host_status
                   : builtin_performance_qualification_missing;
    }
    if (builtin_matches_base_board(matrix, fqbn.base, version)) {
        return unverified_board_configuration;
    }
    if (builtin_matches_platform(matrix, fqbn.platform, version)) {
        return unverified_board_target;
    }
    // These platforms are named here and not read from the matrix, so a platform added to the
    // matrix needs an entry here to get this reason for other core versions.
    if (fqbn.platform == "esp32:esp32" || fqbn.platform == "arduino:avr" ||
        fqbn.platform == "esp8266:esp8266") {
        return unverified_core_version;
    }
    return unknown_platform;
}

}  // namespace

std::string_view forge_route_decision_text(ForgeRouteDecision decision) {
    // The position is the enum value, so the order must follow ForgeRouteDecision.
    constexpr std::array<std::string_view, 3> texts{"allow-fast", "force-platform", "block"};
    return texts[static_cast<std::size_t>(decision)];
}

std::string_view forge_decision_source_text(ForgeDecisionSource source) {
    // Ordered by the values of ForgeDecisionSource.
    constexpr std::array<std::string_view, 3> texts{"builtin-matrix", "local-qualification",
                                                    "conservative-fallback"};
    return texts[static_cast<std::size_t>(source)];
}

std::string_view forge_status_text(ForgeStatus status) {
    return k_status_texts[static_cast<std::size_t>(status)];
}

FastBuildContractDecision decide_fast_build_contract(
    const FastBuildContractRequest& request, const std::optional<InstalledCoreArchiveIdentity>& archive,
    const BuiltinQualificationManifest* matrix) {
    FastBuildContractDecision decision;
    decision.engine = forge_engine_descriptor();
    const std::string_view core_text = trimmed(request.core_version);
    // Recorded before validation, so a refused version still shows up in the decision.
    if (request.core_version) {
        decision.core_version = std::string(core_text);
    }
    const auto& fqbn = request.fqbn;
    if (!fqbn) {
        return fallback(std::move(decision), {malformed_fqbn});
    }
    decision.platform = fqbn->platform;
    if (core_text.empty()) {
        // A blank version was stored as an empty string above; it is cleared so that blank and
        // absent look the same.
        decision.core_version.reset();
        return fallback(std::move(decision), {missing_core_version});
    }
    if (!text::is_semantic_version(core_text)) {
        return fallback(std::move(decision), {invalid_core_version});
    }
    // Only the matrix lookups use this mapped version. A recognised "3.3.6-cn" is looked up as
    // "3.3.6", while an unrecognised one keeps its suffix, is not stable and gets no row below.
    const std::string version = match_known_esp32_toolchain_identity(fqbn->platform, core_text, archive)
                                    .value_or(std::string(core_text));

    // Starts as unavailable and turns into a mismatch once the request carries a well-formed
    // digest; it is reported only if no profile is granted in the end.
    ForgeStatus host_status = builtin_host_identity_unavailable;
    QualifiedFastProfiles flags;
    if (request.host_identity && is_forge_sha256_hex(*request.host_identity)) {
        host_status = builtin_host_identity_mismatch;
        const auto* row = is_stable(version) ? builtin_row_for(matrix, fqbn->canonical, version) : nullptr;
        // Evidence in a matrix for another host platform is ignored, which leaves the flags empty.
        if (row != nullptr && matrix->host_os == "windows" && matrix->host_arch == "x86_64") {
            flags = builtin_performance_flags(row->performance_ab,
                                              text::trim_white_space(*request.host_identity));
        }
    }
    if (flags.any()) {
        if (const auto broken = builtin_chain_break(request, *fqbn, version, matrix)) {
            return fallback(std::move(decision), {*broken});
        }
        decision.reason_codes = {builtin_platform_core_qualified};
        decision.profiles = flags;
        decision.decision = ForgeRouteDecision::allow_fast;
        decision.source = ForgeDecisionSource::builtin_matrix;
        return decision;
    }
    // Reached only when the matrix granted nothing. A supplied qualification that fails reports
    // its own reasons rather than the matrix's.
    if (request.local_qualification) {
        QualifiedFastProfiles local_flags;
        auto codes = local_chain_breaks(request, *fqbn, *request.local_qualification, local_flags);
        if (!codes.empty()) {
            return fallback(std::move(decision), std::move(codes));
        }
        decision.reason_codes = {local_qualification_matched};
        decision.profiles = local_flags;
        decision.decision = ForgeRouteDecision::allow_fast;
        decision.source = ForgeDecisionSource::local_qualification;
        return decision;
    }
    return fallback(std::move(decision), {unqualified_reason(*fqbn, version, host_status, matrix)});
}

Result<engine::build_services::CompileProfileKind> forge_compile_profile(
    const FastBuildContractDecision& decision) {
    using engine::build_services::CompileProfileKind;
    if (decision.decision == ForgeRouteDecision::block) {
        // The codes go out as a JSON array of their texts, so the message names each reason.
        json::Array codes;
        for (const ForgeStatus code : decision.reason_codes) {
            codes.emplace_back(std::string(forge_status_text(code)));
        }
        return fail(
            fmt::format("Zarn Forge blocked this target: {}", json::write(json::Value{std::move(codes)})));
    }
    // quick_fast wins when both compile profiles are granted.
    if (decision.decision == ForgeRouteDecision::allow_fast && decision.profiles.compile_quick_fast) {
        return CompileProfileKind::quick_fast;
    }
    if (decision.decision == ForgeRouteDecision::allow_fast && decision.profiles.compile_portable_fast) {
        return CompileProfileKind::portable_fast;
    }
    // Also reached under allow_fast when only upload profiles were granted, so an allowed decision
    // does not by itself mean a fast compile.
    return CompileProfileKind::release;
}

Result<std::vector<engine::build_services::CompileProfileKind>> forge_warmup_profiles(
    const FastBuildContractDecision& decision) {
    using engine::build_services::CompileProfileKind;
    // The compile profile comes first. A grant of upload_shared_fast alone gives release followed
    // by shared_fast.
    std::vector<CompileProfileKind> profiles{ZARN_TRY(forge_compile_profile(decision))};
    if (decision.decision == ForgeRouteDecision::allow_fast && decision.profiles.upload_shared_fast) {
        profiles.push_back(CompileProfileKind::shared_fast);
    }
    return profiles;
}

}  // namespace zarn::app::forge
