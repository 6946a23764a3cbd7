#pragma once

#include <filesystem>

#include "app/quality/content/package_content.hpp"
#include "app/records/package_quality.hpp"
#include "base/error/error.hpp"

namespace zarn::app::quality {

// Whether a folder is gated as a block library whatever it holds.
enum class BlockManifest { optional, required };

// The package quality gate over a staged or installed library folder (an Arduino library, or a
// block library when "zarn-blocks.json" is present or `block_manifest` is required): a finished
// report of ordered findings with the package id and content identity. Never refuses by itself and
// writes nothing; callers refuse a failed report (`format_quality_rejection`) and store a passing one
// (`write_quality_report`). Run it only on folders that passed `check_local_package_limits`.
records::PackageQualityReport run_package_quality_gate(const std::filesystem::path& package_root,
                                                       BlockManifest block_manifest);

// The gate over a folder that first passes `check_local_package_limits`; its refusal is the error.
Result<records::PackageQualityReport> gate_package_folder(const std::filesystem::path& package_root,
                                                          const LocalPackageLimits& limits,
                                                          BlockManifest block_manifest);

}  // namespace zarn::app::quality
