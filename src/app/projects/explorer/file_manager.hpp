#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::app::projects {

// The desktop's opener; it shows a folder in the user's file manager.
inline constexpr std::string_view k_file_manager_program = "xdg-open";

// How the desktop is reached: the opener program that shows folders, and the D-Bus address whose file
// manager service can show a file selected (empty: the session bus).
struct Desktop {
    std::string_view opener = k_file_manager_program;
    std::string_view bus_address = {};
};

// Asks the desktop's file manager (org.freedesktop.FileManager1 ShowItems on the bus) to show `path`
// selected in its folder. Fails with the reason when there is no bus, no such service, or it refuses.
Result<void> show_item_selected(const std::filesystem::path& path, std::string_view bus_address = {});

// Shows an existing file selected in its folder, else the folder `path` names, else its containing
// folder; "the folder does not exist" when that is not there. A file manager that cannot select the file leaves its folder shown,
// which the log says. Fails with the system's text when the opener cannot be started, and says why when
// it ends at once without showing the folder (nothing installed can show folders, the folder is missing).
Result<void> show_in_folder(const std::filesystem::path& path, const Desktop& desktop = {});

// Shows an existing file selected in its folder, an existing folder, or the existing parent of a missing
// path; "路径不存在：{}" otherwise, and "无法打开资源管理器：{}" with the reason when it cannot be shown.
Result<void> open_path_in_explorer(const std::filesystem::path& path, const Desktop& desktop = {});

}  // namespace zarn::app::projects
