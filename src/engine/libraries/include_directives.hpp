#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::engine::libraries {

// Targets of every "#include <...>" or "#include "..."" in the text, trimmed, letter case kept.
// Comments are not recognised: a commented-out include counts too.
std::set<std::string> scan_include_directives(std::string_view text);

// Appends the trimmed text unless it is blank or its ASCII-lower-cased form is in `seen`.
void push_unique_case_insensitive(std::vector<std::string>& list, std::set<std::string>& seen,
                                  std::string_view text);

// A search root with its priority (higher is preferred).
using RootWithPriority = std::pair<std::filesystem::path, std::uint8_t>;

// Appends an existing folder unless its path key is in `seen`.
void push_library_root_unique(std::vector<RootWithPriority>& list, std::set<std::string>& seen,
                              const std::filesystem::path& root, std::uint8_t priority);

}  // namespace zarn::engine::libraries
