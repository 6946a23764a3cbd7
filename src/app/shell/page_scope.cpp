#include "app/shell/page_scope.hpp"

#include <system_error>

#include <fmt/format.h>

#include "platform/dirs/system_folders.hpp"

namespace zarn::app::shell {

namespace fs = std::filesystem;

fs::path resolved_path(const fs::path& path) {
    std::error_code error;
    fs::path full = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : full.lexically_normal();
}

PageScope::PageScope(StandingScope standing) : m_project_roots(std::move(standing.project_roots)) {
    for (const fs::path& folder : standing.folders) {
        if (folder.is_absolute()) {
            m_folders.push_back(resolved_path(folder));
        }
    }
}

void PageScope::add_picked(std::string_view window, PickedPath picked) {
    if (!picked.path.is_absolute()) {
        return;
    }
    picked.path = resolved_path(picked.path);
    const std::lock_guard lock(m_mutex);
    const auto found = m_picked.find(window);
    std::vector<PickedPath>& paths = found == m_picked.end() ? m_picked[std::string(window)] : found->second;
    paths.push_back(std::move(picked));
}

std::expected<fs::path, std::string> PageScope::check(std::string_view window, std::string_view text) const {
    const auto refuse = [&](std::string_view why) {
        return std::unexpected(fmt::format("forbidden path: {}: {}", text, why));
    };
    const fs::path given(text);
    // The system would use the path only up to a NUL: it would be checked as one path and used as another.
    if (!given.is_absolute() || text.find('\0') != std::string_view::npos) {
        return refuse(k_not_absolute_reason);
    }
    // Links are resolved first, so that a link inside the scope cannot lead outside it.
    fs::path path = resolved_path(given);
    if (!is_app_window(window)) {
        return refuse(k_outside_scope_reason);
    }
    std::vector<fs::path> folders = m_folders;
    if (m_project_roots) {
        for (const fs::path& root : m_project_roots()) {
            if (root.is_absolute()) {
                folders.push_back(resolved_path(root));
            }
        }
    }
    // The app's own folders may lie anywhere (an installation below /opt); what a dialog picked may not
    // be a file of the system's own trees, as the page's folder browser refuses to pick one.
    if (path_in_scope(path, folders, {})) {
        return path;
    }
    if (platform::dirs::is_system_folder(path.parent_path(), {})) {
        return refuse(k_system_tree_reason);
    }
    const std::lock_guard lock(m_mutex);
    const auto picked = m_picked.find(window);
    if (picked == m_picked.end() || !path_in_scope(path, {}, picked->second)) {
        return refuse(k_outside_scope_reason);
    }
    return path;
}

}  // namespace zarn::app::shell
