#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs/file_access.hpp"

// What the build engine asks about the extra library roots of a compile, read with the same layout
// rules as their signature.
namespace zarn::engine::pipeline::library_trees {

// Milliseconds since 1970 of the newest source file of the roots; 0 when there is none.
platform::fs::uint128 newest_library_source_mtime_ms(const std::vector<std::filesystem::path>& roots);

// The name keys the roots declare in their "depends" lines that no root provides, sorted, each once.
std::vector<std::string> unresolved_declared_library_dependencies(
    const std::vector<std::filesystem::path>& roots);

// The files of the root's source layout (dot folders skipped), as paths below the root as handed in,
// ordered by their relative "/" text.
std::vector<std::filesystem::path> library_tree_files(const std::filesystem::path& root);

}  // namespace zarn::engine::pipeline::library_trees
