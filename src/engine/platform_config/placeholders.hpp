#pragma once

#include <filesystem>

#include "base/error/error.hpp"
#include "engine/platform_config/properties_file.hpp"

namespace zarn::engine::platform_config {

// Replaces every {name} placeholder whose property exists by that property's value, in passes until
// nothing changes (at most 25). Self references, direct cycles and unknown names stay verbatim.
void expand_property_placeholders(PlatformPropertyMap& properties);

// The newest version sub-folder of an installed platform or tool folder, by version-text order
// ("1.8.10" over "1.8.6", "1.8.0" over "1.8").
Result<std::filesystem::path> latest_version_directory(const std::filesystem::path& folder);

}  // namespace zarn::engine::platform_config
