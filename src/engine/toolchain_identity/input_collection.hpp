#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/toolchain_identity/paths.hpp"
#include "engine/toolchain_identity/tool_dependencies.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::toolchain_identity {

// How a walk of a tools tree takes what it meets.
struct ToolTreeRules {
    // A link, a vanished entry or a folder that cannot be listed fails the walk, and the root must be a
    // folder itself; otherwise links and vanished entries are passed over and a link to a folder is
    // entered as the root only.
    bool strict = true;
    // The deepest level looked at (the root's entries are level 1); no folder at it is entered.
    std::size_t depth = platform::fs::k_whole_tree;
    // The folders entered (all when empty) and the files kept (all when empty).
    std::function<bool(const platform::fs::EntryIdentity&)> enters = {};
    std::function<bool(const std::filesystem::path&)> keeps = {};
};

struct ToolTree {
    std::vector<std::filesystem::path> files;
    // The root first, then every folder entered.
    std::vector<std::filesystem::path> folders;
    // No strict rule was broken.
    bool complete = true;
};

ToolTree walk_tool_tree(const std::filesystem::path& root, const ToolTreeRules& rules);

// The lenient walk of a package's tools folder: compiler, archiver, linker and object-copy executables
// only; links are ignored and unreadable parts skipped.
void collect_critical_tool_inputs(const std::filesystem::path& folder,
                                  std::vector<std::filesystem::path>& files,
                                  std::vector<std::filesystem::path>& directories);

// The same folders walked strictly, keeping the compiler-family executables and installed.json.
ToolTree collect_generic_tool_tree(const std::filesystem::path& folder);

// A file name that marks a compiler-family executable (its last "-" word is gcc, ar, objcopy, ...).
bool is_critical_tool_file(const std::filesystem::path& path);

// The strict collection of one selected tool: false at the first unreadable entry, link or missing
// required folder.
bool collect_selected_tool_inputs(const std::filesystem::path& root, const SelectedTool& tool, PathSet& files,
                                  PathSet& directories);

// The tool root lies below the toolchain root, reached through plain folders only.
bool tool_root_inside_sysroot(const std::filesystem::path& root, const std::filesystem::path& tool_root);

// Every file and folder of the folder itself (no link); false on any link or unreadable entry.
bool collect_plain_directory_tree(const std::filesystem::path& folder, PathSet& files, PathSet& directories);

// The text with every mirror version component replaced by its upstream name.
std::string portable_tool_path_text(std::string_view text);

// A C, C++ or assembly source by its extension (c, s, cc, cpp, cxx in any ASCII case).
bool is_c_family_source_file(const std::filesystem::path& path);

// The path's parent is `directory`, component by component.
bool has_parent_directory(const std::filesystem::path& directory, const std::filesystem::path& path);

// A linker argument (quotes stripped, relative ones taken from `working_folder`) that names `target`.
bool link_argument_names_path(const std::filesystem::path& working_folder,
                              const std::filesystem::path& target, std::string_view argument);

}  // namespace zarn::engine::toolchain_identity
