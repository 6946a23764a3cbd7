#pragma once

#include <filesystem>
#include <string_view>

#include "app/records/package_quality.hpp"

namespace zarn::app::quality {

// The block-library checks of the quality gate: the manifest, entrypoint discovery, every declared
// block's kind, output, fields and inputs, compatibility selectors, the toolbox, the block
// definitions, the generator and their parameter contracts. Appends checks to `report`.
void check_block_catalog(const std::filesystem::path& package_root, std::string_view expected_id,
                         records::PackageQualityReport& report);

}  // namespace zarn::app::quality
