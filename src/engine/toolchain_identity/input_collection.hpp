#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/toolchain_identity/paths.hpp"
#include "engine/toolchain_identity/tool_dependencies.hpp"

namespace zarn::engine::toolchain_identity {

// The lenient walk of a package's tools folder (depth 0): compiler, archiver, linker and object-copy
// executables only; links are ignored and unreadable parts skipped.
void collect_critical_tool_inputs(const std::filesystem::path& folder, int depth,
                                  std::vector<std::filesystem::path>& files,
                                  std::vector<std::filesystem::path>& directories);

// A file name that marks a compiler-family executable (its last "-" word is gcc, ar, objcopy, ...).
bool is_critical_tool_file(const std::filesystem::path& path);

// The strict collection of one selected tool: false at the first unreadable entry, link or missing
// required folder.
bool collect_selected_tool_inputs(const std::filesystem::path& root, const SelectedTool& tool, PathSet& files,
                                  PathSet& directories);

// The tool root lies below the toolchain root, reached through plain folders only.
bool tool_root_inside_sysroot(const std::filesystem::path& root, const std::filesystem::path& tool_root);

// Every file and folder below `folder`, which must lie below `root`; false on any link or unreadable entry.
bool collect_strict_tree(const std::filesystem::path& root, const std::filesystem::path& folder,
                         PathSet& files, PathSet& directories);
bool collect_plain_directory_tree(const std::filesystem::path& folder, PathSet& files, PathSet& directories);

// The text with every mirror version component replaced by its upstream name.
std::string portable_tool_path_text(std::string_view text);

}  // namespace zarn::engine::toolchain_identity
