#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/command_handler.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::shell {

// A window the page asks for at run time (the detached serial console).
struct WindowSpec {
    std::string label;
    std::string title;
    std::string url_path;  // page path and query on the host, such as "/index.html?console=detached"
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool centered = false;
};

// A dialog the page asks for: "ask", "confirm", "message", "open" or "save" with the page's options.
struct DialogRequest {
    std::string window;
    std::string kind;
    json::Value options;
};

// A question the core asks the user itself, never the page: `facts` for the document the core serves in
// browser mode, which words them in the page's language; `title` and `message` for the desktop's own
// dialog.
struct CoreQuestion {
    json::Value facts;
    std::string title;
    std::string message;
};

// The windows and dialogs behind the window and dialog facilities: the desktop (GTK) or the
// headless stand-in. Calls come from the host's event-loop thread.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Labels of the open windows.
    virtual std::vector<std::string> window_labels() = 0;
    virtual Result<void> create_window(const WindowSpec& spec) = 0;
    virtual Result<void> show(const std::string& label) = 0;
    virtual Result<void> set_focus(const std::string& label) = 0;
    // Asks the window to close: the page receives "close-requested" and decides.
    virtual Result<void> close(const std::string& label) = 0;
    // Closes the window without asking.
    virtual Result<void> destroy(const std::string& label) = 0;
    virtual Result<void> toggle_maximize(const std::string& label) = 0;
    // True when a browser shows the page: windows and dialogs are then the page's own.
    virtual bool in_browser() const { return false; }

    // Answers with the dialog's value (a picked path, a list of paths, null when cancelled, or a
    // boolean for ask/confirm), exactly once, from any thread.
    virtual void run_dialog(DialogRequest request, CommandReply reply) = 0;
};

class ServedPicker;

// The headless stand-in: the page lives in a browser, so window operations only keep the record
// of created windows, and the open and save dialogs are the picker the core serves. A window's pending
// pick ends with it.
class HeadlessWindowSystem final : public WindowSystem {
public:
    explicit HeadlessWindowSystem(ServedPicker& picker) : m_picker(picker) {}

    std::vector<std::string> window_labels() override;
    Result<void> create_window(const WindowSpec& spec) override;
    Result<void> show(const std::string& label) override;
    Result<void> set_focus(const std::string& label) override;
    Result<void> close(const std::string& label) override;
    Result<void> destroy(const std::string& label) override;
    Result<void> toggle_maximize(const std::string& label) override;
    bool in_browser() const override { return true; }
    void run_dialog(DialogRequest request, CommandReply reply) override;

private:
    Result<void> require_open(const std::string& label);

    ServedPicker& m_picker;
    std::mutex m_mutex;
    std::vector<std::string> m_labels{"main"};
};

}  // namespace zarn::app::shell
