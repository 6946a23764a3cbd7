#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/platform_config/properties_file.hpp"

namespace zarn::engine::toolchain_identity {

// One element of a platform's "toolsDependencies" in its installed.json.
struct InstalledToolDependency {
    std::string packager;
    std::string name;
    std::string version;
};

// A tool package that builds the board, with its place below the toolchain root.
struct SelectedTool {
    std::string
        label;  // "dependency:<packager>/<name>/<version>", "platform:tools" or "platform:bootloaders"
    std::filesystem::path tool_root;
    std::optional<std::string> compiler_target;  // the ESP32 compiler's library folder for the chip
};

struct ResolvedTools {
    std::vector<SelectedTool> tools;
};
struct GenericTools {};
struct UnresolvedTools {
    std::string verdict;
};

// Which installed tools build one board: pinned, not covered by a rule, or a verdict saying why not.
struct PlatformToolDependencies {
    std::string scope;  // "package:architecture:board", ASCII lower-cased
    std::variant<ResolvedTools, GenericTools, UnresolvedTools> outcome;

    const ResolvedTools* resolved() const { return std::get_if<ResolvedTools>(&outcome); }
    bool generic() const { return std::holds_alternative<GenericTools>(outcome); }
    const UnresolvedTools* unresolved() const { return std::get_if<UnresolvedTools>(&outcome); }
};

PlatformToolDependencies resolve_platform_tool_dependencies(
    const std::filesystem::path& root, std::string_view package, std::string_view architecture,
    std::string_view board, const std::optional<std::string>& options, std::string_view version);

// The tool list of the first platform entry of installed.json matching architecture and version.
std::optional<std::vector<InstalledToolDependency>> read_installed_tool_dependencies(
    const std::filesystem::path& platform_folder, std::string_view architecture, std::string_view version);

// The single entry whose name (or name-version) equals `wanted` ignoring ASCII case; none when no entry
// or more than one matches.
const InstalledToolDependency* find_installed_tool(const std::vector<InstalledToolDependency>& installed,
                                                   std::string_view wanted);

// The tools the compile recipes and compiler paths of an ESP32 board name, pinned to installed entries.
struct ActiveRecipeTools {
    std::vector<std::string> required_tools;  // ascending, unique
    std::string compiler_tool;
    std::string sdk_tool;
    platform_config::PlatformPropertyMap properties;
};

std::optional<ActiveRecipeTools> resolve_active_recipe_tools(
    const std::filesystem::path& platform_folder, std::string_view board,
    const std::optional<std::string>& options, const std::vector<InstalledToolDependency>& installed);

}  // namespace zarn::engine::toolchain_identity
