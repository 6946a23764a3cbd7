#pragma once

#include "engine/platform_config/properties_file.hpp"

namespace zarn::engine::platform_config {

// Replaces every {name} placeholder whose property exists by that property's value, in passes until
// nothing changes (at most 25). Self references, direct cycles and unknown names stay verbatim.
void expand_property_placeholders(PlatformPropertyMap& properties);

}  // namespace zarn::engine::platform_config
