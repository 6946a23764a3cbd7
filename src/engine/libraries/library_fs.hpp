#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs/tree_walk.hpp"

// Quiet file-system questions for the library steps: every failure reads as "no" or "nothing",
// because an unreadable library folder contributes nothing instead of failing a build.
namespace zarn::engine::libraries {

// A library install builds the library in a folder of this prefix and a UUID beside its final place,
// held while the install runs; one whose install was killed is swept at the next start.
inline constexpr std::string_view k_library_staging_prefix = ".zarn-staging-";

// The entries of a folder in listing order; empty when it cannot be listed.
std::vector<std::filesystem::path> list_directory(const std::filesystem::path& folder);

// The final name as UTF-8 with invalid bytes replaced.
std::string lossy_file_name(const std::filesystem::path& path);
// The extension without its dot, ASCII lower-cased; none without one or when it is not UTF-8.
std::optional<std::string> lower_extension(const std::filesystem::path& path);
// True when the final name, ASCII lower-cased, equals `lower_name`.
bool file_name_is(const std::filesystem::path& path, std::string_view lower_name);

// Metadata files and sources read from libraries are outside input: never more than this.
inline constexpr std::size_t k_library_file_limit = 16 * 1024 * 1024;

// The bytes of an ordinary file (links followed) of at most `max_bytes`; none otherwise.
std::optional<std::string> read_file_bounded(const std::filesystem::path& path,
                                             std::size_t max_bytes = k_library_file_limit);

enum class DotFolders { walk, skip };

// How the library steps walk a folder down to `depth` levels: the folder itself is resolved when it is a
// link, while a link below it is an entry of its own that is never entered, so a walk stays within the
// tree it was given. The visitor of such a walk answers `library_walk_step` for an entry it keeps going at.
platform::fs::WalkRules library_walk_rules(std::size_t depth, DotFolders dot_folders);
platform::fs::WalkStep library_walk_step(const platform::fs::EntryIdentity& entry);

// A folder that is no link, and an ordinary file that is no link, as such a walk found them.
bool is_real_folder_entry(const platform::fs::EntryIdentity& entry);
bool is_plain_file_entry(const platform::fs::EntryIdentity& entry);

// Names an entry below a copy's source that the copy leaves out; a folder it names is not entered.
using LeaveOut = std::function<bool(const platform::fs::EntryIdentity&)>;

// What a copy of the tree at `source` (resolved when it is a link) takes, as one walk looked at it: the
// source itself first, then every entry below it but links, so a copy never takes anything from outside
// the library, and what `leave_out` names.
std::vector<platform::fs::EntryIdentity> library_copy_entries(const std::filesystem::path& source,
                                                              const LeaveOut& leave_out = {});

// Copies `library_copy_entries(source, leave_out)` into `destination`, made when missing. The first
// error ends the copy, a folder that cannot be listed included.
std::error_code copy_library_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  const LeaveOut& leave_out = {});

// A walk's entries, still depth first, with each folder's entries ordered by their ASCII-lower-cased
// UTF-8 names (invalid bytes replaced), then by their own bytes: the order library folders are read in
// wherever a listing's order must not matter.
std::vector<platform::fs::EntryIdentity> in_folded_order(std::vector<platform::fs::EntryIdentity> walked);

}  // namespace zarn::engine::libraries
