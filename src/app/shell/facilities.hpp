#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/command_handler.hpp"
#include "app/shell/page_scope.hpp"
#include "app/shell/permissions.hpp"
#include "app/shell/window_system.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "base/text/base64.hpp"

namespace zarn::app::shell {

// fs.read_text_file's refusal of a file that is not UTF-8: "cannot read as text: <path>: <reason>".
inline constexpr std::string_view k_text_refusal_start = "cannot read as text: ";
inline constexpr std::string_view k_not_utf8_reason = "the file is not UTF-8";

// One shell facility operation as the page sent it.
struct FacilityCall {
    std::string window;
    std::string facility;  // "window", "dialog", "fs", "path", "opener" or "event"
    std::string op;
    json::Value args;
};

// Receives the page's facility calls; answers each exactly once through `reply`.
class FacilityHandler {
public:
    virtual ~FacilityHandler() = default;
    virtual void handle(FacilityCall call, CommandReply reply) = 0;
};

// The per-user folders the path facility resolves and the served picker starts from.
struct ShellFolders {
    std::filesystem::path app_data;
    std::filesystem::path app_config;
    std::filesystem::path documents;
    std::filesystem::path home;
    // The project roots as they are when asked; with the home, the served picker's shortcuts.
    std::function<std::vector<std::filesystem::path>()> project_roots;
    // The application's other data roots (the data root with the toolchain below it, the product root,
    // the resources beside the program), wherever the environment put them: the page reads installed
    // package files and the bundled index there.
    std::vector<std::filesystem::path> data_roots;
    // The examples the page opens.
    std::filesystem::path examples;
    // The application's folders the page neither reads nor writes (its temp root, its secrets).
    std::vector<std::filesystem::path> private_roots = {};
};

// The page's standing scope of these folders: it reads the application's configuration and data
// folders, its data roots and the examples, and reads and writes the project roots; never the home or
// Documents as a whole. Every folder of the application's own is kept: the page writes none of them.
StandingScope standing_scope(const ShellFolders& folders);

// Opens an allowed URL with the system's handler.
using UrlOpener = std::function<Result<void>(const std::string& url)>;

// The shell facilities behind the permission sets. A call the sets refuse answers
// "<facility>.<op> not allowed" (or the scope's refusal) and does nothing.
//
// Arguments and results (byte contents travel as standard base64 text):
//   event   listen/unlisten {} -> null; emit {event, payload}; emit_to {target, event, payload}
//   window  list {} -> [labels]; create {label, title, url, width, height, minWidth, minHeight, center};
//           show/set_focus/close/destroy/toggle_maximize {label?} (default: the caller);
//           in_browser {} -> true when a browser shows the page (no native windows or dialogs)
//   dialog  ask/confirm/message/open/save {options...} -> the dialog's answer; picked paths join the
//           calling window's file scope. The answer comes from the system's dialog, or in a browser
//           from the picker the core serves (ServedPicker): never from the page itself
//   fs      exists {path} -> bool; stat {path} -> {isFile, isDirectory, isSymlink, size, mtime};
//           read_file {path} -> base64; read_text_file {path} -> text; write_file {path, data};
//           write_text_file {path, contents}; read_dir {path} -> [{name, isFile, isDirectory,
//           isSymlink}]; mkdir {path, recursive?}. Writes and mkdir are held to the writable scope.
//   path    resolve_directory {directory: appData|appConfig|document|home}; join {paths};
//           dirname/basename/extname/normalize/is_absolute {path}
//   opener  open_url {url}
class Facilities final : public FacilityHandler {
public:
    // `scope` is shared with the named commands that take paths from the page.
    Facilities(ShellFolders folders, std::shared_ptr<PageScope> scope, WindowSystem& windows, EventSink& events,
               UrlOpener opener);

    void handle(FacilityCall call, CommandReply reply) override;

private:
    CommandResult event_op(const FacilityCall& call);
    CommandResult window_op(const FacilityCall& call);
    void dialog_op(FacilityCall call, CommandReply reply);
    CommandResult fs_op(const FacilityCall& call);
    CommandResult path_op(const FacilityCall& call);
    CommandResult opener_op(const FacilityCall& call);

    // The checked, resolved path of an fs call, or the refusal.
    std::expected<std::filesystem::path, json::Value> scoped_path(const FacilityCall& call, PathUse use);
    // `extensions`: a save's filters' extensions; a name without one of them joins with the first too.
    void remember_picked(const std::string& window, const json::Value& answer, PickedPath::Kind kind,
                         const std::vector<std::string>& extensions);

    ShellFolders m_folders;
    std::shared_ptr<PageScope> m_scope;
    WindowSystem& m_windows;
    EventSink& m_events;
    UrlOpener m_opener;
};

// The fs operation of `call` on `checked`, the path the page scope resolved for it. What it reads it opens
// with no link on the way: a link put in place after the check is refused, never followed.
CommandResult fs_op_on_checked_path(const FacilityCall& call, const std::filesystem::path& checked);

using text::base64_decode;
using text::base64_encode;

}  // namespace zarn::app::shell
