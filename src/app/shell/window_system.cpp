/*
 * Answers window requests from a mutex-guarded list of labels: show, focus and maximize just check
 * that the label is recorded, and creating refuses a duplicate. Closing goes straight to
 * destroying, which drops the label and then ends that window's pending pick. Open and save
 * dialogs pass to the picker; other kinds are refused through the reply.
 */
#include "app/shell/window_system.hpp"

#include <algorithm>

#include "app/shell/served_picker.hpp"

namespace zarn::app::shell {

std::vector<std::string> HeadlessWindowSystem::window_labels() {
    const std::lock_guard lock(m_mutex);
    return m_labels;
}

Result<void> HeadlessWindowSystem::create_window(const WindowSpec& spec) {
    const std::lock_guard lock(m_mutex);
    if (std::ranges::find(m_labels, spec.label) != m_labels.end()) {
        return fail("a window with label `{}` already exists", spec.label);
    }
    m_labels.push_back(spec.label);
    return {};
}

Result<void> HeadlessWindowSystem::require_open(const std::string& label) {
    const std::lock_guard lock(m_mutex);
    if (std::ranges::find(m_labels, label) == m_labels.end()) {
        return fail("window not found");
    }
    return {};
}

Result<void> HeadlessWindowSystem::show(const std::string& label) {
    return require_open(label);
}

Result<void> HeadlessWindowSystem::set_focus(const std::string& label) {
    return require_open(label);
}

Result<void> HeadlessWindowSystem::close(const std::string& label) {
    return destroy(label);
}

Result<void> HeadlessWindowSystem::destroy(const std::string& label) {
    {
        // The inner scope releases the mutex before the picker is told, so no picker work runs
        // while the label list is locked. An unknown label returns from here and leaves the picker
        // alone.
        const std::lock_guard lock(m_mutex);
        const auto found = std::ranges::find(m_labels, label);
        if (found == m_labels.end()) {
            return fail("window not found");
        }
        m_labels.erase(found);
    }
    m_picker.end_window(label);
    return {};
}

Result<void> HeadlessWindowSystem::toggle_maximize(const std::string& label) {
    return require_open(label);
}

void HeadlessWindowSystem::run_dialog(DialogRequest request, CommandReply reply) {
    if (request.kind == "open" || request.kind == "save") {
        m_picker.open(std::move(request), std::move(reply));
        return;
    }
    reply(std::unexpected(json::Value("No dialog can be shown in headless mode")));
}

}  // namespace zarn::app::shell
