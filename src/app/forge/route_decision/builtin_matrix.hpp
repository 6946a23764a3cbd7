#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/forge_qualification.hpp"

namespace zarn::app::forge {

using records::BuiltinQualificationManifest;
using records::ForgePerformanceEvidence;

// Which (operation, profile) pairs evidence qualified. NativeRelink has a contract of its own, so
// `compile_native_relink` is never set from evidence.
struct QualifiedFastProfiles {
    bool compile_portable_fast = false;
    bool compile_quick_fast = false;
    bool compile_native_relink = false;
    bool upload_quick_fast = false;
    bool upload_shared_fast = false;

    bool any() const {
        return compile_portable_fast || compile_quick_fast || compile_native_relink || upload_quick_fast ||
               upload_shared_fast;
    }
    friend bool operator==(const QualifiedFastProfiles&, const QualifiedFastProfiles&) = default;
};

// The matrix document the program ships.
extern const std::string_view k_builtin_qualification_document;

// The validated matrix of `text`, or nothing when any check fails.
std::optional<BuiltinQualificationManifest> load_builtin_qualification_manifest(std::string_view text);

// The shipped matrix, loaded once per process; null when it failed validation.
const BuiltinQualificationManifest* builtin_qualification_matrix();

// Lookups over `matrix` (null: none). Versions are compared as Semantic Versions, every part counting.

// The row's toolchain key, only for a matrix qualified on windows/x86_64.
std::optional<std::string> builtin_toolchain_key_for(const BuiltinQualificationManifest* matrix,
                                                     std::string_view canonical_fqbn,
                                                     std::string_view version);
// A row of the same package:architecture:board at this stable version.
bool builtin_matches_base_board(const BuiltinQualificationManifest* matrix, std::string_view base,
                                std::string_view version);
// A row of the same package:architecture at this stable version.
bool builtin_matches_platform(const BuiltinQualificationManifest* matrix, std::string_view platform,
                              std::string_view version);
bool builtin_row_has_performance_evidence(const BuiltinQualificationManifest* matrix,
                                          std::string_view canonical_fqbn, std::string_view version);
// The first row of this canonical FQBN at this version.
const records::BuiltinQualificationTarget* builtin_row_for(const BuiltinQualificationManifest* matrix,
                                                           std::string_view canonical_fqbn,
                                                           std::string_view version);

// Whether one A/B measurement is plausible enough to count.
bool is_valid_forge_performance_evidence(const ForgePerformanceEvidence& evidence);

// The profiles that valid evidence recorded for exactly `host_identity` grants.
QualifiedFastProfiles builtin_performance_flags(const std::vector<ForgePerformanceEvidence>& evidence,
                                                std::string_view host_identity);

}  // namespace zarn::app::forge
