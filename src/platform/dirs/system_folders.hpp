#pragma once

#include <filesystem>

namespace zarn::platform::dirs {

// Whether `folder`, absolute with its links resolved, belongs to the system rather than to a user:
// the file system root, a folder in one of the system's own trees (/etc, /usr, /var, /proc, ...;
// below /run only the users' runtime and media folders are users' own), or `home` or a folder
// holding it. An empty `home` is none.
bool is_system_folder(const std::filesystem::path& folder, const std::filesystem::path& home);

// Whether a folder may hold what the program keeps for its user.
enum class FolderStanding { users_own, system_folder, other_users, open_to_others };

// `folder` judged on the path it resolves to, one name at a time as the system resolves it (links
// followed, ".." taken after them, the part still to be made kept as written): a system folder or the
// home as a whole by `is_system_folder`, and so is a path that looks a name up below /proc, whose magic
// links name another folder for every process. Then by its nearest existing folder (itself when it
// exists): an existing folder must be the user's, a folder it is to be made in the user's or root's
// (`other_users`), and neither may be writable by other users, who could make or replace it first
// (`open_to_others`). Else the user's own.
FolderStanding folder_standing(const std::filesystem::path& folder);

}  // namespace zarn::platform::dirs
