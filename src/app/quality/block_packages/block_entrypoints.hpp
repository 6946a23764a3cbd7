#pragma once

#include <string_view>

namespace zarn::app::quality {

// Whether `path` names a data file the entrypoint `name` may load: a ".json" file for "blocks" and
// "generator", an ".xml" or ".json" file for "toolbox" (extension in any ASCII case). Scripts and
// every other entrypoint name are refused.
bool entrypoint_kind_of(std::string_view name, std::string_view path);

}  // namespace zarn::app::quality
