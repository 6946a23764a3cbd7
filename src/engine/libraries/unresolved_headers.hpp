#pragma once

#include <filesystem>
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

// The best user sketchbook library per header plus the libraries those depend on.
UserLibraryRoots collect_library_roots_for_compile(LibraryContext& context,
                                                   const std::filesystem::path& toolchain_root,
                                                   const std::vector<std::string>& headers,
                                                   std::string_view architecture);

}  // namespace zarn::engine::libraries
