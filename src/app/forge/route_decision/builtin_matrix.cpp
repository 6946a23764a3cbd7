#include "app/forge/route_decision/builtin_matrix.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/forge/route_decision/contract_identity.hpp"
#include "app/forge/route_decision/forge_digest.hpp"
#include "base/json/codec.hpp"
#include "base/text/split.hpp"
#include "base/text/utf8.hpp"
#include "base/text/version_order.hpp"
#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {
namespace {

using records::ForgePerformanceProfile;
using Operation = records::ForgePerformanceOperation;

bool is_stable(std::string_view version) {
    return version.find_first_of("-+") == std::string_view::npos;
}

// Valid Semantic Versions are equal in every part exactly when their texts are equal.
bool same_version(std::string_view row_version, std::string_view version) {
    return text::is_semantic_version(row_version) && row_version == version;
}

bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

bool valid_toolchain_key(const records::BuiltinQualificationTarget& row,
                         const engine::fqbn::ForgeBoardText& fqbn) {
    const std::vector<std::string_view> parts = text::split_all(row.toolchain_key, '|');
    return parts.size() == 4 && fmt::format("{}:{}", parts[0], parts[1]) == fqbn.platform &&
           parts[2] == row.core_version && is_hex_digest(parts[3]);
}

bool valid_rows(const BuiltinQualificationManifest& manifest) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& row : manifest.targets) {
        const auto fqbn = engine::fqbn::read_forge_board_text(row.canonical_fqbn);
        if (!fqbn || fqbn->canonical != row.canonical_fqbn || !text::is_semantic_version(row.core_version) ||
            !seen.emplace(row.canonical_fqbn, row.core_version).second) {
            return false;
        }
        std::set<std::pair<Operation, ForgePerformanceProfile>> pairs;
        for (const auto& evidence : row.performance_ab) {
            if (!is_valid_forge_performance_evidence(evidence) ||
                !pairs.emplace(evidence.operation, evidence.candidate_profile).second) {
                return false;
            }
        }
        if (!valid_toolchain_key(row, *fqbn)) {
            return false;
        }
    }
    return true;
}

bool on_qualified_host(const BuiltinQualificationManifest& matrix) {
    return matrix.host_os == "windows" && matrix.host_arch == "x86_64";
}

template <class Predicate>
bool any_row(const BuiltinQualificationManifest* matrix, Predicate predicate) {
    if (matrix == nullptr) {
        return false;
    }
    for (const auto& row : matrix->targets) {
        if (predicate(row)) {
            return true;
        }
    }
    return false;
}

// The three rules a median pair must meet: a positive candidate at least 500 ms and 25 % faster.
bool faster_enough(std::uint64_t native_ms, std::uint64_t candidate_ms) {
    __extension__ typedef unsigned __int128 Wide;  // the products need more than 64 bits
    const std::uint64_t saved = native_ms > candidate_ms ? native_ms - candidate_ms : 0;
    return candidate_ms > 0 && saved >= 500 &&
           static_cast<Wide>(native_ms) * 7'500 >= static_cast<Wide>(candidate_ms) * 10'000;
}

bool profile_fits(const ForgePerformanceEvidence& evidence) {
    using enum ForgePerformanceProfile;
    const ForgePerformanceProfile profile = evidence.candidate_profile;
    if (evidence.operation == Operation::compile) {
        return profile == portable_fast || profile == quick_fast;
    }
    return profile == quick_fast || profile == shared_fast;
}

}  // namespace

std::optional<BuiltinQualificationManifest> load_builtin_qualification_manifest(std::string_view text) {
    auto manifest = json::read_document<BuiltinQualificationManifest>(text);
    if (!manifest || manifest->schema_version != 2 || manifest->engine_id != "zarn-forge/v1" ||
        manifest->contract_id != forge_engine_descriptor().contract_id ||
        manifest->arduino_cli_version != "1.4.1" || text::trim_white_space(manifest->host_os).empty() ||
        text::trim_white_space(manifest->host_arch).empty() || manifest->targets.empty() ||
        !valid_rows(*manifest)) {
        return std::nullopt;
    }
    return std::move(*manifest);
}

const BuiltinQualificationManifest* builtin_qualification_matrix() {
    static const std::optional<BuiltinQualificationManifest> matrix =
        load_builtin_qualification_manifest(k_builtin_qualification_document);
    return matrix ? &*matrix : nullptr;
}

const records::BuiltinQualificationTarget* builtin_row_for(const BuiltinQualificationManifest* matrix,
                                                           std::string_view canonical_fqbn,
                                                           std::string_view version) {
    if (matrix == nullptr) {
        return nullptr;
    }
    for (const auto& row : matrix->targets) {
        if (row.canonical_fqbn == canonical_fqbn && same_version(row.core_version, version)) {
            return &row;
        }
    }
    return nullptr;
}

std::optional<std::string> builtin_toolchain_key_for(const BuiltinQualificationManifest* matrix,
                                                     std::string_view canonical_fqbn,
                                                     std::string_view version) {
    if (matrix == nullptr || !on_qualified_host(*matrix)) {
        return std::nullopt;
    }
    const auto* row = builtin_row_for(matrix, canonical_fqbn, version);
    return row != nullptr ? std::optional(row->toolchain_key) : std::nullopt;
}

bool builtin_matches_base_board(const BuiltinQualificationManifest* matrix, std::string_view base,
                                std::string_view version) {
    return is_stable(version) && any_row(matrix, [&](const auto& row) {
               const auto parsed = engine::fqbn::read_forge_board_text(row.canonical_fqbn);
               return parsed && parsed->base == base && same_version(row.core_version, version);
           });
}

bool builtin_matches_platform(const BuiltinQualificationManifest* matrix, std::string_view platform,
                              std::string_view version) {
    return is_stable(version) && any_row(matrix, [&](const auto& row) {
               const auto parsed = engine::fqbn::read_forge_board_text(row.canonical_fqbn);
               return parsed && parsed->platform == platform && same_version(row.core_version, version);
           });
}

bool builtin_row_has_performance_evidence(const BuiltinQualificationManifest* matrix,
                                          std::string_view canonical_fqbn, std::string_view version) {
    return any_row(matrix, [&](const auto& row) {
        return row.canonical_fqbn == canonical_fqbn && same_version(row.core_version, version) &&
               !row.performance_ab.empty();
    });
}

bool is_valid_forge_performance_evidence(const ForgePerformanceEvidence& e) {
    constexpr std::uint32_t max_cv = 2'000;
    return profile_fits(e) && e.samples_per_lane >= 5 && e.samples_per_lane <= 25 &&
           faster_enough(e.native_fresh_median_ms, e.candidate_fresh_median_ms) &&
           faster_enough(e.native_repeat_median_ms, e.candidate_repeat_median_ms) &&
           e.native_fresh_p95_ms >= e.native_fresh_median_ms &&
           e.candidate_fresh_p95_ms >= e.candidate_fresh_median_ms &&
           e.native_repeat_p95_ms >= e.native_repeat_median_ms &&
           e.candidate_repeat_p95_ms <= e.native_repeat_p95_ms &&
           e.candidate_fresh_p95_ms <= e.native_fresh_p95_ms &&
           e.candidate_repeat_p95_ms >= e.candidate_repeat_median_ms &&
           e.native_fresh_cv_basis_points <= max_cv && e.candidate_fresh_cv_basis_points <= max_cv &&
           e.native_repeat_cv_basis_points <= max_cv && e.candidate_repeat_cv_basis_points <= max_cv &&
           e.artifact_equivalent && e.resource_equivalent && is_forge_sha256_hex(e.host_identity_sha256) &&
           is_forge_sha256_hex(e.sample_set_sha256) && is_forge_sha256_hex(e.evidence_sha256) &&
           is_forge_sha256_hex(e.artifact_set_sha256);
}

QualifiedFastProfiles builtin_performance_flags(const std::vector<ForgePerformanceEvidence>& evidence,
                                                std::string_view host_identity) {
    QualifiedFastProfiles flags;
    if (!is_forge_sha256_hex(host_identity)) {
        return flags;
    }
    using enum ForgePerformanceProfile;
    for (const auto& record : evidence) {
        if (record.host_identity_sha256 != host_identity || !is_valid_forge_performance_evidence(record)) {
            continue;
        }
        const bool compile = record.operation == Operation::compile;
        if (compile && record.candidate_profile == portable_fast) {
            flags.compile_portable_fast = true;
        } else if (compile && record.candidate_profile == quick_fast) {
            flags.compile_quick_fast = true;
        } else if (!compile && record.candidate_profile == quick_fast) {
            flags.upload_quick_fast = true;
        } else if (!compile && record.candidate_profile == shared_fast) {
            flags.upload_shared_fast = true;
        }
    }
    return flags;
}

}  // namespace zarn::app::forge
