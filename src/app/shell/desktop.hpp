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

// The GLib main loop of the calling thread (the default context, which GTK uses too). It also
// ends on SIGINT and SIGTERM.
class MainLoop {
public:
    MainLoop();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Runs until `quit`; on the thread that made the loop.
    void run();
    // Safe from any thread, also before `run`.
    void quit();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Opens a URL with the desktop's handler (xdg-open, the URL as one argument) without waiting.
Result<void> open_with_system(const std::string& url);

// Connects to the display; fails when there is none.
Result<void> init_desktop();

struct DesktopConfig {
    std::uint16_t port = 0;
    std::string token;
    std::filesystem::path website_data_folder;  // web storage that survives restarts
    // Labels of the windows whose page is connected: only those get asked before closing.
    std::function<std::vector<std::string>()> connected_windows;
};

// GTK3 + WebKitGTK windows showing the host's pages. Construct, open the main window and run the
// main loop on one thread; the WindowSystem calls may come from any thread and hop to the GTK
// loop. Closing the main window quits `loop`.
class DesktopWindowSystem final : public WindowSystem {
public:
    DesktopWindowSystem(DesktopConfig config, EventSink& events, MainLoop& loop);
    ~DesktopWindowSystem() override;

    // On the GTK thread, before the loop runs.
    Result<void> open_main_window(const WindowSpec& spec);

    std::vector<std::string> window_labels() override;
    Result<void> create_window(const WindowSpec& spec) override;
    Result<void> show(const std::string& label) override;
    Result<void> set_focus(const std::string& label) override;
    Result<void> close(const std::string& label) override;
    Result<void> destroy(const std::string& label) override;
    Result<void> toggle_maximize(const std::string& label) override;
    void run_dialog(DialogRequest request, CommandReply reply) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace zarn::app::shell
