#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/command_handler.hpp"
#include "app/shell/facilities.hpp"
#include "app/shell/window_system.hpp"
#include "base/json/value.hpp"

namespace zarn::app::shell {

// The event that tells a window where its pending pick is shown: {url}, the picker's document on the
// picker site, which the page frames.
inline constexpr std::string_view k_picker_event = "dialog-picker";

// The header a picker document sends its pick's secret in.
inline constexpr std::string_view k_pick_secret_header = "X-Zarn-Pick-Secret";

// One answer of a picker call: an HTTP status and a JSON body.
struct PickerAnswer {
    unsigned status = 200;
    json::Value body;
};

// An answer that refuses a call with `status`, its body's "error" saying why.
PickerAnswer refused_answer(unsigned status, std::string text);

// The file chooser of browser mode, served by the core as a document of its own on the picker site.
// The page asks for an open or save dialog as in the desktop window; what the user chooses in the
// picker answers it, and the dialog facility lets that into the window's scope. The page can frame
// the picker but cannot read it (another origin), so it never learns the pick's secret that every
// call of the picker carries: only the user's clicks there answer the dialog.
class ServedPicker {
public:
    // `folders`: the home and the project roots are the picker's shortcuts.
    ServedPicker(EventSink& events, std::uint16_t port, ShellFolders folders);

    // Takes an "open" or "save" dialog: the window is sent the picker's address (`k_picker_event`), and
    // `reply` answers exactly once, with what the user chose, null when they cancelled, when the
    // window asks for another pick or when it ends.
    void open(DialogRequest request, CommandReply reply);
    // Cancels the window's pending pick.
    void end_window(const std::string& window);

    // The secret a pending pick's document carries, or none for an unknown pick.
    std::optional<std::string> secret_of(std::string_view pick) const;

    // One call of a picker document, with the secret it sent and its JSON body:
    //   request {} -> {kind: "open"|"folder"|"save", title?, multiple, filters, defaultPath?, lastFolder?}
    //     lastFolder: the folder the last pick of the same kind and file types was made in
    //   browse {path?} -> one folder (see browse_folder), with home: the home as its shortcut names it
    //   choose {paths: [..]} -> {} and the dialog answered (refused, 400, when a path may not be picked)
    //   cancel {} -> {} and the dialog answered null
    // A call without a pending pick's secret is refused (403) and changes nothing.
    PickerAnswer call(std::string_view name, std::string_view secret, std::string_view body);

private:
    struct Pending {
        std::string id;
        std::string secret;
        std::string window;
        std::string kind;  // "open", "folder" or "save"
        json::Value options;
        CommandReply reply;
    };

    // The pending pick with this secret, under the lock.
    Pending* find_by_secret(std::string_view secret);
    // Removes the pick and hands back its reply, under the lock.
    CommandReply take(const Pending& pending);
    // The dialog's answer for the paths a choose names: each one as the pick's kind lets it in.
    static std::expected<json::Value, std::string> chosen_answer(const Pending& pending, const json::Value& args);
    // Keeps the folder the answer was picked in for the next pick of the same kind and file types.
    void keep_last_folder(const Pending& pending, const json::Value& answer);

    EventSink& m_events;
    std::uint16_t m_port;
    ShellFolders m_folders;
    mutable std::mutex m_mutex;
    std::vector<Pending> m_pending;
    // By pick kind and file types: the folder of the last pick, for the application's life.
    std::map<std::string, std::string> m_last_folders;
};

}  // namespace zarn::app::shell
