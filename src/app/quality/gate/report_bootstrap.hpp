#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/quality/block_packages/block_findings.hpp"
#include "app/records/package_quality.hpp"

namespace zarn::app::quality {

// Whether the user brought the package in (its folder holds ".zarn-user-installed.json").
enum class PackageOrigin { managed, user_installed };

// The verified report of an installed block library. A managed package with a complete declarative
// runtime and no readable report gets its first report from the block-library gate, written whatever
// its verdict, once bound to `expected_id`; the outcome is told through `diagnostics`. Bootstraps of
// one folder are serialised, also between processes, so the gate runs and writes once.
std::optional<records::PackageQualityReport> bootstrap_managed_package_quality_report(
    const std::filesystem::path& package_folder, std::string_view expected_id,
    bool complete_declarative_runtime, PackageOrigin origin, BlockFindings& diagnostics);

}  // namespace zarn::app::quality
