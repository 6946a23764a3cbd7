#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/asset_table.hpp"
#include "app/shell/command_handler.hpp"
#include "app/shell/facilities.hpp"
#include "app/shell/window_system.hpp"
#include "base/error/error.hpp"

namespace zarn::app::shell {

enum class ShellMode {
    desktop,   // a GTK + WebKitGTK window shows the page
    headless,  // the URL is printed and a browser shows the page
};

// The window the shell opens at start-up.
struct MainWindowOptions {
    std::string title;
    int width = 1024;
    int height = 768;
    int min_width = 900;
    int min_height = 600;
    std::string page = "/index.html";
};

struct ShellOptions {
    ShellMode mode = ShellMode::desktop;
    MainWindowOptions main_window;
    // The folders the page's path facility resolves.
    ShellFolders folders;
    // The scope of the paths the page names, shared with the named commands; null: one of `folders`.
    std::shared_ptr<PageScope> page_scope;
    // Desktop: where WebKit keeps web storage, so it survives restarts.
    std::filesystem::path website_data_folder;
    // Image files below these folders are served to the page (board-package pictures).
    std::vector<std::filesystem::path> local_file_roots;
    // Where the port and token served in browser mode are kept for the next start, so that a tab left
    // open on that port carries on after a restart: that port is tried first. Empty: nothing is kept.
    std::filesystem::path served_token_file;
    // Ports tried before a random one; empty means the user's stable port.
    std::vector<std::uint16_t> preferred_ports;
    // Null: the web UI compiled into the program.
    const AssetTable* assets = nullptr;
    // Null: xdg-open.
    UrlOpener opener;
};

// The running shell: the loopback host, the shell facilities and the windows.
//
//   auto shell = Shell::start(options, dispatcher);  // binds 127.0.0.1, opens no window yet
//   dispatcher.set_events(shell->events());           // events may be pushed from now on
//   return shell->run();                              // blocks until the app ends
//
// `start` and `run` must be called on the same thread: in desktop mode it becomes the GTK thread.
class Shell {
public:
    static Result<std::unique_ptr<Shell>> start(ShellOptions options, CommandHandler& commands);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Pushes events to the windows; valid for the shell's lifetime, usable from any thread.
    EventSink& events();
    // "http://127.0.0.1:PORT/#token=TOKEN"
    std::string url() const;

    // Desktop: opens the main window and returns once it was closed. Headless: prints
    // "Listening on <url>" to standard output and returns on SIGINT, SIGTERM or `request_stop`.
    // The host stops serving and every question still open is answered no before `run` returns.
    Result<void> run();
    // Ends `run` from any thread.
    void request_stop();

    // Asks the user of `window` on a surface the page cannot answer: the desktop's own dialog, or in
    // browser mode the document the core serves (ServedConfirmation). `answer` runs once, from any
    // thread, true only for the user's yes; no at once when `run` has returned.
    void ask_user(std::string window, CoreQuestion question, std::function<void(bool)> answer);

    struct Parts;

private:
    explicit Shell(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

// Why the desktop window cannot be shown: no display is named in the environment, or the named one
// cannot be opened. None when a display can be used.
std::optional<std::string> display_unavailable_reason();

}  // namespace zarn::app::shell
