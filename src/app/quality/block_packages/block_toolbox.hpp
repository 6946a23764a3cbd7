#pragma once

#include <filesystem>

#include "app/quality/block_packages/block_documents.hpp"
#include "app/records/package_quality.hpp"
#include "base/json/value.hpp"

namespace zarn::app::quality {

// Checks a block package's toolbox (JSON when its extension is "json" in any case, XML otherwise):
// appends one "invalid-toolbox" check for the first fault (size, syntax, external, inline or
// executable content), or the comparison of its block types with `declared_types`.
void check_block_toolbox(const std::filesystem::path& path, const TypeSet& declared_types,
                         records::PackageQualityReport& report);

// Adds the "type" of every object of kind "block" in a JSON toolbox, at any depth.
void collect_toolbox_json_block_types(const json::Value& value, TypeSet& types);

}  // namespace zarn::app::quality
