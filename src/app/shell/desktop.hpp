#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/command_handler.hpp"
#include "app/shell/window_system.hpp"
#include "base/error/error.hpp"

namespace zarn::app::shell {

struct DesktopConfig {
    std::uint16_t port = 0;
    std::string token;
    std::filesystem::path website_data_folder;  // web storage that survives restarts
    // Labels of the windows whose page is connected: only those get asked before closing.
    std::function<std::vector<std::string>()> connected_windows;
    // Called on the main loop when the main window is gone.
    std::function<void()> main_window_closed;
    // Called on the main loop with each local file another program's drag brings onto a window, before
    // its page sees the drop.
    std::function<void(const std::string& window, const std::filesystem::path& file)> file_dropped;
};

// The desktop side: GTK3 + WebKitGTK windows showing the host's pages. It lives in a module of its
// own beside the program ("libzarn-desktop.so"), loaded the first time a window is to be shown, so
// that a headless run never loads the toolkit. The module uses the program's main loop
// (`on_main_loop`); window system calls may come from any thread and hop to that loop.
struct DesktopModule {
    // Connects to the display; fails with "Cannot open the display" when there is none.
    Result<void> (*connect_display)();
    // The window system; closing its main window calls `main_window_closed`.
    std::unique_ptr<WindowSystem> (*make_window_system)(DesktopConfig config, EventSink& events);
    // Opens the main window at once; on the main loop's thread, before the loop runs.
    Result<void> (*open_main_window)(WindowSystem& windows, const WindowSpec& spec);
};

// The module's name, and the symbol of its `DesktopModule`.
inline constexpr const char* k_desktop_module_name = "libzarn-desktop.so";
inline constexpr const char* k_desktop_module_symbol = "zarn_desktop_module";

// Loads the module from the running program's folder, once; later calls return the same.
Result<const DesktopModule*> load_desktop_module();

}  // namespace zarn::app::shell
