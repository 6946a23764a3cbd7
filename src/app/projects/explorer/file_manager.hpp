#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::app::projects {

// The desktop's opener; it shows a folder in the user's file manager.
inline constexpr std::string_view k_file_manager_program = "xdg-open";

// Shows the folder `path` names, else its containing folder (which need not exist). Fails with the
// system's text when the program cannot be started, and says why when it ends at once without
// showing the folder (nothing installed can show folders, the folder is missing).
Result<void> show_in_folder(const std::filesystem::path& path,
                            std::string_view program = k_file_manager_program);

// Shows an existing folder, the folder holding an existing file, or the existing parent of a missing
// path; "路径不存在：{}" otherwise, and "无法打开资源管理器：{}" with the reason when it cannot be shown.
Result<void> open_path_in_explorer(const std::filesystem::path& path,
                                   std::string_view program = k_file_manager_program);

}  // namespace zarn::app::projects
