#include "app/shell/page_scope.hpp"

#include <algorithm>
#include <iterator>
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

namespace {

std::vector<fs::path> resolved_folders(const std::vector<fs::path>& folders) {
    std::vector<fs::path> resolved;
    for (const fs::path& folder : folders) {
        if (folder.is_absolute()) {
            resolved.push_back(resolved_path(folder));
        }
    }
    return resolved;
}

}  // namespace

PageScope::PageScope(StandingScope standing)
    : m_folders(resolved_folders(standing.folders)),
      m_kept(resolved_folders(standing.kept)),
      m_private(resolved_folders(standing.private_trees)),
      m_project_roots(std::move(standing.project_roots)) {}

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

std::expected<fs::path, std::string> PageScope::check(std::string_view window, std::string_view text,
                                                      PathUse use) const {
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
    const bool writes = use == PathUse::write;
    const std::string_view outside = writes ? k_not_writable_reason : k_outside_scope_reason;
    if (!is_app_window(window)) {
        return refuse(outside);
    }
    // A pick of the home holds them: the sealing key would open every stored secret to the page.
    if (path_in_scope(path, m_private, {})) {
        return refuse(k_private_tree_reason);
    }
    // A kept tree is a command line for whoever writes it (a recipe hook, a tool run by every build): it
    // stays out of reach also below a project root or a picked home.
    if (writes && path_in_scope(path, m_kept, {})) {
        return refuse(k_kept_tree_reason);
    }
    std::vector<fs::path> folders = m_project_roots ? resolved_folders(m_project_roots()) : std::vector<fs::path>();
    if (!writes) {
        std::ranges::copy(m_folders, std::back_inserter(folders));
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
        return refuse(outside);
    }
    return path;
}

}  // namespace zarn::app::shell
