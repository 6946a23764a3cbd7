#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/board_target.hpp"

// Folder housekeeping before a build folder's contents are trusted or rebuilt.
namespace zarn::engine::fast_relink {

// Every occurrence of `from` in the text, in its JSON-escaped, plain and forward-slash forms, replaced by
// the same form of `to`.
std::string replace_path_in_text(std::string text, const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// The cache keys tried for a board: the one key given.
std::vector<std::string> board_cache_key_list(std::string_view key);

// Whether the build folder holds a compilation database that meets the profile's contract. A missing one
// is copied, with its sibling folders' paths rewritten to ours, from the first quick-fast or shared-fast
// sibling (folders "sketch_<key>_<profile>" beside `sketch_folder` and in its "build" folder) that passes.
// An existing database that cannot be read or parsed is an error; siblings are not looked at then.
Result<bool> seed_ccdb_from_sibling_profile(const std::filesystem::path& sketch_folder,
                                            const std::filesystem::path& build_folder,
                                            const fqbn::BoardTarget& board,
                                            build_services::CompileProfileKind profile);

// A build folder the Arduino CLI's own incremental rules can judge: a plain folder whose "core", "sketch"
// and "libraries" are plain folders or absent. Refused when one of them is a link or no folder. Sources
// that changed in content behind the file times those rules compare are the caller's to rule out.
Result<void> check_plain_build_folder(const std::filesystem::path& build_folder);

// Leaves `folder` an empty real folder; refuses a link or file in its place.
Result<void> reset_dependency_build_path(const std::filesystem::path& folder);

}  // namespace zarn::engine::fast_relink
