#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/documents/compile_database.hpp"

// Questions the fast build paths ask about library folders without running the Arduino CLI. Pure
// reads: an unreadable or unsafe folder simply provides nothing.
namespace zarn::engine::build_services {

// An include name as compared: trimmed, "/" for "\", leading "./" removed, ASCII lower-cased.
std::string normalize_include_name(std::string_view text);

// Adds the names of the header files below `folder` (walked within `root` to `level_limit`), each
// relative to `folder` and, when given, also to `second_base`.
void collect_header_names(const std::filesystem::path& root, const std::filesystem::path& folder,
                          std::size_t level_limit, const std::optional<std::filesystem::path>& second_base,
                          std::set<std::string>& names);

// The header names a library folder provides under its source layout; empty when it is no real folder.
std::set<std::string> classify_library_root_layout(const std::filesystem::path& folder);

// The canonical "/" texts of the folders that provide `header`, in byte order.
std::vector<std::string> library_root_walk(const std::vector<std::filesystem::path>& roots,
                                           std::string_view header);

bool library_provides_header(std::string_view header, const std::filesystem::path& folder);

// "<folder name> declares <key>=<value>" for the first library.properties line that asks for extra
// linker input (ldflags, or precompiled / dot_a_linkage other than "false"); none without one.
std::optional<std::string> library_link_declaration(const std::filesystem::path& folder);

// The row compiles a C-family source (.c, .cc, .cpp, .cxx, any case).
bool is_c_family_source_name(const documents::CompileCommandEntry& row);

// The canonical library folder a path belongs to; none inside a library container or outside any library.
std::optional<std::filesystem::path> library_parent_kind(const std::filesystem::path& path);

}  // namespace zarn::engine::build_services
