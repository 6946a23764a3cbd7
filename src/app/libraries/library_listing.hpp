#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/quality/gate/certified_board_package.hpp"
#include "app/records/library_list_entry.hpp"
#include "base/error/error.hpp"

// The installed libraries one board sees, and their removal.
namespace zarn::app::libraries {

// The summary of a folder's "library.json"; none when it is missing, unreadable or names nothing.
std::optional<records::LibraryManifest> read_library_manifest_summary(const std::filesystem::path& folder);

// One search entry per block of the manifest.
std::vector<records::BlockSearchEntry> build_block_search_entries(
    const records::BlockPackageManifest& manifest);

// A folder with "library.json", a "src" folder or a header at its top.
bool looks_like_library_dir(const std::filesystem::path& folder);

// The folder name of a board's own libraries: the trusted package id, else the board scope with
// ':' as '_'; none without either.
std::optional<std::string> library_scope_key(const std::optional<std::string>& board_scope,
                                             const std::optional<std::string>& board_package_id);

// Every library folder visible to the board (all arguments optional), sorted and without duplicates.
// A board that does not parse, or an unsafe package id, is the error.
Result<std::vector<records::LibraryListEntry>> list_libraries_for_board(
    const quality::BoardPackageRoots& roots, const std::optional<std::string>& board,
    const std::optional<std::string>& package_id);

// The folders below which installed libraries live: the data root's libraries and board-package
// libraries, and the board packages of the desktop data root (their bundled libraries).
std::vector<std::filesystem::path> managed_library_roots(const quality::BoardPackageRoots& roots);

// Removes a user-installed library below the managed roots: by its folder when `path` is given, else
// by id in the board's own scope. "Deleted", or the refusal.
Result<std::string> delete_library(const quality::BoardPackageRoots& roots, std::string_view id,
                                   std::string_view board, const std::optional<std::string>& path);

}  // namespace zarn::app::libraries
