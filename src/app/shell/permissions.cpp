#include "app/shell/permissions.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace zarn::app::shell {

namespace {

struct Grant {
    std::string_view facility;
    std::string_view op;
};

// Both windows hold the same grants, so one list serves them.
constexpr std::array k_grants = {
    // events
    Grant{"event", "listen"},
    Grant{"event", "unlisten"},
    Grant{"event", "emit"},
    Grant{"event", "emit_to"},
    // windows and webviews: reading state, showing, focusing, creating and closing; never moving,
    // resizing, hiding, minimising, maximising or retitling
    Grant{"window", "list"},
    Grant{"window", "create"},
    Grant{"window", "show"},
    Grant{"window", "set_focus"},
    Grant{"window", "close"},
    Grant{"window", "destroy"},
    Grant{"window", "toggle_maximize"},
    Grant{"window", "title"},
    Grant{"window", "inner_size"},
    Grant{"window", "outer_size"},
    Grant{"window", "inner_position"},
    Grant{"window", "outer_position"},
    Grant{"window", "scale_factor"},
    Grant{"window", "theme"},
    Grant{"window", "is_focused"},
    Grant{"window", "is_visible"},
    Grant{"window", "is_maximized"},
    Grant{"window", "is_minimized"},
    Grant{"window", "is_fullscreen"},
    Grant{"window", "is_resizable"},
    Grant{"window", "is_decorated"},
    Grant{"window", "is_closable"},
    Grant{"window", "is_enabled"},
    Grant{"window", "is_maximizable"},
    Grant{"window", "is_minimizable"},
    Grant{"window", "is_always_on_top"},
    Grant{"window", "toggle_devtools"},
    Grant{"window", "in_browser"},
    // dialogs
    Grant{"dialog", "ask"},
    Grant{"dialog", "confirm"},
    Grant{"dialog", "message"},
    Grant{"dialog", "open"},
    Grant{"dialog", "save"},
    // file system (scoped)
    Grant{"fs", "copy_file"},
    Grant{"fs", "create"},
    Grant{"fs", "exists"},
    Grant{"fs", "stat"},
    Grant{"fs", "lstat"},
    Grant{"fs", "truncate"},
    Grant{"fs", "mkdir"},
    Grant{"fs", "read_dir"},
    Grant{"fs", "read_file"},
    Grant{"fs", "read_text_file"},
    Grant{"fs", "read_text_file_lines"},
    Grant{"fs", "remove"},
    Grant{"fs", "rename"},
    Grant{"fs", "write_file"},
    Grant{"fs", "write_text_file"},
    // paths
    Grant{"path", "resolve_directory"},
    Grant{"path", "resolve"},
    Grant{"path", "normalize"},
    Grant{"path", "join"},
    Grant{"path", "dirname"},
    Grant{"path", "extname"},
    Grant{"path", "basename"},
    Grant{"path", "is_absolute"},
    // opening (scoped to URL schemes); opening a local path is not granted
    Grant{"opener", "open_url"},
    Grant{"opener", "reveal_item_in_dir"},
};

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    if (folder_end == folder.end()) {
        return true;
    }
    // A trailing separator of the folder leaves one empty element behind.
    return std::next(folder_end) == folder.end() && folder_end->empty();
}

}  // namespace

bool is_app_window(std::string_view label) {
    return label == k_main_window || label == k_console_window;
}

bool operation_allowed(std::string_view window, std::string_view facility, std::string_view op) {
    if (!is_app_window(window)) {
        return false;
    }
    return std::ranges::any_of(
        k_grants, [&](const Grant& grant) { return grant.facility == facility && grant.op == op; });
}

bool opener_url_allowed(std::string_view url) {
    constexpr std::array<std::string_view, 4> k_prefixes = {"mailto:", "tel:", "http://", "https://"};
    return std::ranges::any_of(k_prefixes, [&](std::string_view prefix) { return url.starts_with(prefix); });
}

bool path_in_scope(const std::filesystem::path& path, std::span<const std::filesystem::path> scope_folders,
                   std::span<const PickedPath> picked) {
    if (!path.is_absolute() || path.lexically_normal() != path) {
        return false;
    }
    for (const std::filesystem::path& folder : scope_folders) {
        if (!folder.empty() && is_within(path, folder)) {
            return true;
        }
    }
    return std::ranges::any_of(picked, [&](const PickedPath& entry) {
        return entry.kind == PickedPath::Kind::folder ? is_within(path, entry.path) : path == entry.path;
    });
}

}  // namespace zarn::app::shell
