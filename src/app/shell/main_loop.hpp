#pragma once

#include <functional>
#include <memory>
#include <string>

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

// Runs `work` on the main loop's thread, always later, also when called on that thread.
void on_main_loop(std::function<void()> work);

// Opens a URL with the desktop's handler (xdg-open, the URL as one argument) without waiting.
Result<void> open_with_system(const std::string& url);

}  // namespace zarn::app::shell
