#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/permissions.hpp"

namespace zarn::app::shell {

// The folders the page may always name. It reads `folders` (the application's own folders it shows:
// configuration, data and desktop data roots, wherever they lie, and the examples) and reads and writes
// the project roots as they are when asked. The home, Documents and every other folder come in only
// through the user's picks. Nothing below `kept` (the trees the application keeps for itself: installed
// packages, tools, cores and libraries, the CLI and its configuration, downloaded updates) is ever
// written by the page, wherever it lies: those change only through the application's own commands.
struct StandingScope {
    std::vector<std::filesystem::path> folders;
    std::function<std::vector<std::filesystem::path>()> project_roots;
    std::vector<std::filesystem::path> kept = {};
    // The application's private trees (its temp root, the key that seals its secrets): the page neither
    // reads nor writes below them, whatever it picked.
    std::vector<std::filesystem::path> private_trees = {};
};

// The one scope of every path the page hands the core, through the file facility or a named command:
// the standing folders for every app window, and per window what the user picked in its dialogs.
class PageScope {
public:
    explicit PageScope(StandingScope standing);

    // A pick joins the window's scope; a relative path joins nothing.
    void add_picked(std::string_view window, PickedPath picked);

    // The path with its links resolved, when `window` may use it so: absolute, no NUL, outside the
    // system's own trees and the app's private trees and, links followed to the end, inside the scope; a
    // write also below a project root or a pick and outside every kept tree. Otherwise the refusal "forbidden path: <text>: <why>";
    // nothing is touched. The caller uses the path returned, never the text again.
    std::expected<std::filesystem::path, std::string> check(std::string_view window, std::string_view text,
                                                            PathUse use) const;

private:
    std::vector<std::filesystem::path> m_folders;
    std::vector<std::filesystem::path> m_kept;
    std::vector<std::filesystem::path> m_private;
    std::function<std::vector<std::filesystem::path>()> m_project_roots;
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<PickedPath>, std::less<>> m_picked;
};

// The refusals' reasons, after "forbidden path: <text>: ".
inline constexpr std::string_view k_not_absolute_reason = "not an absolute path";
inline constexpr std::string_view k_system_tree_reason = "in the system's own folders";
inline constexpr std::string_view k_outside_scope_reason =
    "outside the app's folders, the project folders and what was picked in a dialog";
inline constexpr std::string_view k_not_writable_reason =
    "outside the project folders and what was picked in a dialog, where the page may write";
inline constexpr std::string_view k_private_tree_reason =
    "in the app's private folders, which only the app itself opens";
inline constexpr std::string_view k_kept_tree_reason =
    "in the app's installed tools, packages or settings, which change only through the app's own commands";

// The path with its links resolved as far as it exists, lexically normal.
std::filesystem::path resolved_path(const std::filesystem::path& path);

}  // namespace zarn::app::shell
