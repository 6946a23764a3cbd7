#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::libraries {

// The "user:" folder named in an Arduino CLI configuration file, relative values taken from the
// file's folder; none when the file is unreadable or names none.
std::optional<std::filesystem::path> read_cli_user_directory(const std::filesystem::path& config_file);

// Appends the path unless its path key is already in `seen`.
void push_unique_root_path(std::vector<std::filesystem::path>& list, std::set<std::string>& seen,
                           const std::filesystem::path& path);

// The sketchbook's "libraries" folder of the toolchain root, then the one of the configured user
// folder, unique by path key; existence is not tested.
std::vector<std::filesystem::path> user_sketchbook_libraries_root(
    const std::filesystem::path& toolchain_root);

// The platform version folder whose libraries are used when no installed version is recorded: of the
// trimmed, non-blank names the greatest by version precedence, the last of equals; none when none is left.
std::optional<std::string> select_core_version_folder(std::vector<std::string> names);

// The library folders of the board's installed platform (newest version), canonical and sorted by
// path key; empty whenever something is missing or outside the toolchain's packages.
std::vector<std::filesystem::path> core_platform_library_dirs(const std::filesystem::path& toolchain_root,
                                                              const fqbn::BoardTarget& board);

// The installed version folder names of "vendor:architecture", ascending by version text.
std::vector<std::string> list_installed_core_versions(const std::filesystem::path& toolchain_root,
                                                      std::string_view vendor_architecture);

// True for a folder that only holds other folders: no metadata file, no "src" or "lib" folder and
// no source or header at its top, but at least one sub-folder. False whenever it cannot tell.
bool is_container_only_library_root(const std::filesystem::path& folder);

}  // namespace zarn::engine::libraries
