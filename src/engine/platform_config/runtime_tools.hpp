#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "engine/platform_config/properties_file.hpp"

namespace zarn::engine::platform_config {

// Tool name → version pinned by the platform's "installed.json" (every platform's tool dependencies;
// a later one wins). Malformed or missing documents pin nothing.
std::map<std::string, std::string> tool_version_pins(std::string_view installed_json);

// Sets "runtime.tools.<tool>.path" for every tool folder of the package (the pinned version, else the
// newest one, else the tool folder itself) and "runtime.tools.<tool>-<version>.path" for pinned ones.
void add_runtime_tool_paths(PlatformPropertyMap& properties, const std::filesystem::path& platform_folder,
                            const std::filesystem::path& tools_folder);

// Adds the SDK and compiler folder keys the ESP32 platform files expect.
void add_esp32_toolchain_paths(PlatformPropertyMap& properties);

}  // namespace zarn::engine::platform_config
