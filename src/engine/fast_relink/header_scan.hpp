#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error/error.hpp"

// Which headers a library tree includes, and which single Core platform library provides a header no
// library of the sketch provides. Library roots themselves come from build_services::find_library_root.
namespace zarn::engine::fast_relink {

inline constexpr std::size_t k_header_scan_depth_limit = 8;

// Adds the header names that the sources below `folder` include (h c hh hpp hxx cpp, any case), down to
// depth 8, skipping links and folders named test, tests, extras or examples. Never fails.
void collect_tree_header_includes(const std::filesystem::path& folder, std::size_t depth,
                                  std::set<std::string>& includes);

// None when one sketch library provides `header` or no library does; the canonical root of the one
// platform library that provides it otherwise. Two providers on either level fail.
Result<std::optional<std::string>> resolve_core_header_provider(
    const std::vector<std::filesystem::path>& sketch_roots,
    const std::vector<std::filesystem::path>& platform_folders, std::string_view header);

}  // namespace zarn::engine::fast_relink
