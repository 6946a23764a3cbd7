#pragma once

#include <filesystem>

namespace zarn::platform::dirs {

// Whether `folder`, absolute with its links resolved, belongs to the system rather than to a user:
// the file system root, a folder in one of the system's own trees (/etc, /usr, /var, /proc, ...;
// below /run only the users' runtime and media folders are users' own), or `home` or a folder
// holding it. An empty `home` is none.
bool is_system_folder(const std::filesystem::path& folder, const std::filesystem::path& home);

// Whether a folder may hold what the program keeps for its user.
enum class FolderStanding { users_own, system_folder, other_users };

// `folder` judged with its links resolved (a missing one by where it would be created): a system
// folder or the home as a whole by `is_system_folder`, else one that exists and belongs to another
// user, else the user's own.
FolderStanding folder_standing(const std::filesystem::path& folder);

}  // namespace zarn::platform::dirs
