#include "app/shell/window_system.hpp"

#include <algorithm>

namespace zarn::app::shell {

void ScriptedDialogs::push(json::Value answer) {
    const std::lock_guard lock(m_mutex);
    m_answers.push_back(std::move(answer));
}

std::optional<json::Value> ScriptedDialogs::take() {
    const std::lock_guard lock(m_mutex);
    if (m_answers.empty()) {
        return std::nullopt;
    }
    json::Value answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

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
    const std::lock_guard lock(m_mutex);
    const auto found = std::ranges::find(m_labels, label);
    if (found == m_labels.end()) {
        return fail("window not found");
    }
    m_labels.erase(found);
    return {};
}

Result<void> HeadlessWindowSystem::toggle_maximize(const std::string& label) {
    return require_open(label);
}

void HeadlessWindowSystem::run_dialog(DialogRequest, CommandReply reply) {
    std::optional<json::Value> answer = m_dialogs.take();
    if (!answer) {
        reply(std::unexpected(json::Value("No dialog can be shown in headless mode")));
        return;
    }
    reply(std::move(*answer));
}

}  // namespace zarn::app::shell
