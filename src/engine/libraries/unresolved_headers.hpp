#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/libraries/library_context.hpp"

// The two last sources for headers that header resolution left open.
namespace zarn::engine::libraries {

// Library folders below the data root's fallback folders that hold files named like the headers,
// in discovery order, unique by path key.
std::vector<std::filesystem::path> resolve_fallback_library_roots(LibraryContext& context,
                                                                  const std::vector<std::string>& headers,
                                                                  std::string_view base_key,
                                                                  std::string_view architecture);

struct UserLibraryRoots {
    std::vector<std::filesystem::path> folders;  // shimmed, canonical, sorted
    std::vector<std::string> report;             // "header -> folder", sorted
    std::vector<std::string> unplaced;           // headers no user library provides, sorted
};

// The best user sketchbook library per header plus the libraries those depend on. The libraries in
// `passed_over` (their folders as a walk of the sketchbook's library folder names them) are known to
// change nothing for these headers and are not looked at.
UserLibraryRoots collect_library_roots_for_compile(LibraryContext& context,
                                                   const std::filesystem::path& toolchain_root,
                                                   const std::vector<std::string>& headers,
                                                   std::string_view architecture,
                                                   const std::set<std::string>& passed_over = {});

}  // namespace zarn::engine::libraries
