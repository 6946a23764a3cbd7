#pragma once

#include <filesystem>

namespace zarn::platform::dirs {

// Whether `folder`, absolute with its links resolved, belongs to the system rather than to a user:
// the file system root, a folder in one of the system's own trees (/etc, /usr, /var, /proc, ...;
// below /run only the users' runtime and media folders are users' own), or `home` or a folder
// holding it. An empty `home` is none.
bool is_system_folder(const std::filesystem::path& folder, const std::filesystem::path& home);

}  // namespace zarn::platform::dirs
