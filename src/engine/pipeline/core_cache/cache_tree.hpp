#pragma once

#include <filesystem>

#include "base/error/error.hpp"

// Copying and comparing cache folder trees. Links are never followed: a copy passes them over and a
// comparison leaves them out, so both see the same files.
namespace zarn::engine::pipeline::core_cache {

// Copies every file below `source` into `target` (created with its parents), overwriting files of the
// same name; files only the target has stay. A file copy is tried five times, 100 ms apart.
Result<void> copy_cache_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// Replaces `target` by a copy of `source`; nothing happens when `source` is no folder.
Result<void> replace_tree_with_copy(const std::filesystem::path& source, const std::filesystem::path& target);

// Both are folders holding the same relative file names with the same sizes and bytes. Sizes are all
// compared before any content is read; any listing or reading failure counts as different.
bool directory_trees_identical(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether two files hold the same bytes, compared in blocks of 64 KiB; an open or read failure is an error.
Result<bool> files_have_same_content(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace zarn::engine::pipeline::core_cache
