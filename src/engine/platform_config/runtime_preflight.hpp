#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fqbn/board_target.hpp"
#include "engine/platform_config/properties_file.hpp"

namespace zarn::engine::platform_config {

// What identifies the board of a build for the build scope.
struct BuildBoardIdentity {
    std::map<std::string, std::string> board_options;
    std::string core_version;  // the installed Core's version folder
    std::string mcu;
    std::string variant;
    std::string f_cpu;

    friend bool operator==(const BuildBoardIdentity&, const BuildBoardIdentity&) = default;
};

struct BoardRuntimePreflight {
    std::vector<std::string> unresolved_tool_paths;    // "runtime.tools.<tool>.path", sorted, unique
    std::vector<std::filesystem::path> missing_paths;  // sorted, unique
    bool hidden = false;

    bool blocked() const { return !unresolved_tool_paths.empty() || !missing_paths.empty(); }
};

// Checks that the installed Core provides the board's runtime files: no tool placeholder left in a
// compile recipe or compiler path, compiler and SDK folders present, a needed bootloader image present.
BoardRuntimePreflight preflight_board_runtime(const PlatformPropertyMap& properties);

// The identity the build scope publishes for a build of `board` with these properties: its menu options
// as the lenient form reads them and the map's Core version, MCU, variant and clock; none when the map
// lacks one of them.
std::optional<BuildBoardIdentity> build_board_identity(const PlatformPropertyMap& properties,
                                                       const fqbn::BoardTarget& board);

// The one text that stops a blocked build before the Arduino CLI runs.
std::string board_runtime_preflight_message(const BoardRuntimePreflight& result, std::string_view fqbn);

// Compile recipes and compiler paths; upload, program, erase and network upload recipes are not.
bool is_runtime_tool_key(std::string_view key);

// The tool names of every "{runtime.tools.<tool>.path}" placeholder of a value, as written, sorted.
std::set<std::string> collect_runtime_tool_names(std::string_view value);

// An absolute path named by a property value (blanks and quotes around it trimmed, no placeholders).
std::optional<std::filesystem::path> absolute_property_path(const std::string* value);

}  // namespace zarn::engine::platform_config
