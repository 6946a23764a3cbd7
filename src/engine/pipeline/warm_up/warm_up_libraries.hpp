#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fqbn/board_target.hpp"

// Which library folders a warm-up compile hands to the Arduino CLI: those beside the toolchain root
// that provide the sketch's includes, then those their headers include in turn.
namespace zarn::engine::pipeline::warm_up {

// The normalised names of the sketch's literal includes.
std::set<std::string> sketch_include_names(std::string_view sketch);

// The folders searched for a board, in order, existing or not: the board package's libraries and the
// user libraries by board key, by architecture, then all user libraries; all beside the toolchain root.
std::vector<std::filesystem::path> warmup_library_search_folders(const std::filesystem::path& toolchain_root,
                                                                 const fqbn::BoardTarget& board);

// The include names of the header files below `folder` (8 levels, links skipped) added to `names`.
void collect_tree_header_includes(const std::filesystem::path& folder, std::set<std::string>& names);

// The library folders that provide `include_names`, then what their headers include, in selection
// order. In each pass every library providing a pending name is taken (two providers of one header
// both are); the search ends when a pass adds nothing.
std::vector<std::filesystem::path> select_warmup_libraries(const std::filesystem::path& toolchain_root,
                                                           const fqbn::BoardTarget& board,
                                                           const std::set<std::string>& include_names);

}  // namespace zarn::engine::pipeline::warm_up
