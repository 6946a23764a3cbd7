#pragma once

#include <filesystem>

#include "app/records/block_package_manifest.hpp"
#include "app/records/package_quality.hpp"

namespace zarn::app::quality {

// Proves that the block definitions, the generator rules and (schema 2) the block metadata name the
// same parameters and connection shapes. Appends nothing when either document cannot be read or is
// malformed: the block catalog checks report those.
void check_parameter_contract_consistency(const records::BlockPackageManifest& manifest,
                                          const std::filesystem::path& blocks_path,
                                          const std::filesystem::path& generator_path,
                                          records::PackageQualityReport& report);

}  // namespace zarn::app::quality
