#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/records/package_quality.hpp"

// Proving, before each use, that an installed package is still the one its quality report certified.
namespace zarn::app::quality {

// The stored report of `package_folder` re-checked against the folder's content identity: a finding
// is added when the identity cannot be computed, the report certifies none, or it differs; then the
// status and counts are recounted. None when the folder has no readable report. Writes nothing.
std::optional<records::PackageQualityReport> verify_installed_package_quality(
    const std::filesystem::path& package_folder);

// Whether a (verified) report lets a runtime loader trust a package of `package_kind`: the kind
// matches, the report passed without errors and it names the "runtime-loader" consumer.
bool is_runtime_loader_validated(const std::optional<records::PackageQualityReport>& report,
                                 std::string_view package_kind);

// As `is_runtime_loader_validated`, and the report is bound to exactly `package_id`.
bool is_quality_content_certified(const std::optional<records::PackageQualityReport>& report,
                                  std::string_view package_kind, std::string_view package_id);

}  // namespace zarn::app::quality
