#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::path_text {

// The path below `base` (component-wise) as text with "/" separators, or the whole path's text when it
// lies elsewhere; letter case kept.
std::string relative_forward_slash_text(const std::filesystem::path& base, const std::filesystem::path& path);

// Orderings that do not depend on the order a folder listing returns; each answers "a before b".
// By the ASCII-lower-cased text, then the raw text (so "A" comes directly before "a").
bool order_paths_ascii_folded(const std::filesystem::path& a, const std::filesystem::path& b);
// By `relative_forward_slash_text` below `base`, then the full path's "/" text.
bool order_paths_by_relative_text(const std::filesystem::path& base, const std::filesystem::path& a,
                                  const std::filesystem::path& b);

// Sorts by the ASCII-lower-cased entry name, then the full path's "/" text; each path's keys are taken
// once, since a folder's listing may be long.
void sort_entries_by_folded_name(std::vector<std::filesystem::path>& paths);

// Sorts by the full path's "/" text, each taken once; paths of equal text keep their order.
void sort_by_forward_slash_text(std::vector<std::filesystem::path>& paths);

// The same sort keeping only the first of the paths of equal text.
void sort_unique_by_forward_slash_text(std::vector<std::filesystem::path>& paths);

// Each path below `old_root` moved below `new_root`; paths elsewhere are dropped.
std::vector<std::filesystem::path> rebase_paths(const std::vector<std::filesystem::path>& paths,
                                                const std::filesystem::path& old_root,
                                                const std::filesystem::path& new_root);

}  // namespace zarn::path_text
