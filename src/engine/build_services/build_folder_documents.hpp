#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/platform_config/properties_file.hpp"

namespace zarn::engine::build_services {

inline constexpr std::string_view k_build_options_file_name = "build.options.json";

// The library folders of a build: the root's "sketchbook/libraries" (when a root is given), each
// "hardwareFolders" entry's "libraries" and each "otherLibrariesFolders" entry of build.options.json.
// Only existing folders, each once. A missing or malformed document gives the sketchbook folder alone.
std::vector<std::filesystem::path> read_build_options_folders(
    const std::filesystem::path& build_folder, const std::optional<std::filesystem::path>& root);

// The platform folder that built the FQBN's vendor and architecture, as build.options.json's
// "hardwareFolders" names it: ".../<vendor>/hardware/<architecture>/<version>", the pieces split at ","
// and ";", the search ignoring ASCII case. Otherwise why the document names none.
struct BuildPlatformFolder {
    std::string folder;   // forward slashes, up to the version folder
    std::string version;  // the version folder's name
};
Result<BuildPlatformFolder> read_build_platform_folder(const std::filesystem::path& build_folder,
                                                       const fqbn::BoardTarget& board);

// After the library shim's link changed: "additionalFiles" becomes its first item repeated once per
// subfolder of the other-libraries folders. Leaves the file untouched when nothing changes or anything
// cannot be read.
void normalize_build_options_json(const std::filesystem::path& build_folder);

// Appends `path` unless an equal path (component by component) is listed already.
void push_unique_path(std::vector<std::filesystem::path>& paths, const std::filesystem::path& path);

// The property's value trimmed of white space, then of every leading and trailing double quote, then
// single quote; none when absent or nothing remains.
std::optional<std::string> property_value_unquoted(const platform_config::PlatformPropertyMap& properties,
                                                   std::string_view key);

// The property's value trimmed of white space as a decimal unsigned 64-bit number (one leading "+"
// allowed); none when absent, empty, signed, not all digits or too large.
std::optional<std::uint64_t> property_u64(const platform_config::PlatformPropertyMap& properties,
                                          std::string_view key);

// Copies an ordinary, non-empty partition table (itself no link) over `destination`; the source when copied.
std::optional<std::filesystem::path> copy_partitions_table(const std::filesystem::path& source,
                                                           const std::filesystem::path& destination);

// Prepares "partitions.csv" in the build folder from the board's custom or selected table, else from the
// platform's "tools/partitions" entry whose name matches the table or the PartitionScheme option;
// the source that was copied. Nothing when the destination is a folder or link, or no source fits.
std::optional<std::filesystem::path> resolve_esp32_partitions(
    const platform_config::PlatformPropertyMap& properties, const std::filesystem::path& build_folder,
    const fqbn::BoardTarget& board);

}  // namespace zarn::engine::build_services
