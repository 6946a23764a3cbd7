/*
 * Keeps the open questions in a list behind one mutex and settles them with a yes or a no. `ask`
 * stores a question and sends its window the address; the id in that address leads to the secret
 * through `secret_of`, and the secret admits the document to `call`, which hands an answer to
 * `settle`. Events and answer callbacks run with the mutex released, so they can take it
 * themselves.
 */
#include "app/shell/served_confirmation.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/shell/request_checks.hpp"
#include "base/json/reader.hpp"

namespace zarn::app::shell {

ServedConfirmation::ServedConfirmation(EventSink& events, std::uint16_t port) : m_events(events), m_port(port) {}

ServedConfirmation::~ServedConfirmation() {
    std::vector<Open> open;
    {
        const std::lock_guard lock(m_mutex);
        // Empties the list under the lock and answers from the local copy after it. No event is
        // sent to the windows here.
        open.swap(m_open);
    }
    for (Open& question : open) {
        question.answer(false);
    }
}

void ServedConfirmation::ask(std::string window, json::Value question, std::function<void(bool)> answer) {
    auto id = make_launch_token();
    auto secret = make_launch_token();
    if (!id || !secret) {
        answer(false);
        return;
    }
    // Has to come before the push: afterwards it would settle the new question itself whenever the
    // window had no older one.
    end_window(window);
    {
        const std::lock_guard lock(m_mutex);
        // Stored before the address is sent, so a document that loads at once finds its question.
        m_open.push_back(Open{*id, std::move(*secret), window, std::move(question), std::move(answer)});
    }
    json::Object shown;
    shown.set("url", fmt::format("{}{}?ask={}", site_origin(Site::picker, m_port), k_confirmation_path, *id));
    m_events.emit_to(window, k_confirmation_event, json::Value(std::move(shown)));
}

void ServedConfirmation::end_window(const std::string& window) {
    std::unique_lock lock(m_mutex);
    const auto found = std::ranges::find(m_open, window, &Open::window);
    if (found != m_open.end()) {
        settle(found, false, lock);
    }
}

std::optional<std::string> ServedConfirmation::secret_of(std::string_view question) const {
    const std::lock_guard lock(m_mutex);
    const auto found = std::ranges::find_if(m_open, [&](const Open& open) { return token_matches(question, open.id); });
    if (found == m_open.end()) {
        return std::nullopt;
    }
    return found->secret;
}

PickerAnswer ServedConfirmation::call(std::string_view name, std::string_view secret, std::string_view body) {
    auto args = json::parse(body.empty() ? std::string_view("{}") : body);
    if (!args || args->kind() != json::Kind::object) {
        return refused_answer(400, "the confirmation's call is not a JSON object");
    }
    std::unique_lock lock(m_mutex);
    const auto open =
        std::ranges::find_if(m_open, [&](const Open& candidate) { return token_matches(secret, candidate.secret); });
    if (open == m_open.end()) {
        return refused_answer(403, "Forbidden");
    }
    if (name == "request") {
        return PickerAnswer{200, open->question};
    }
    if (name != "answer") {
        return refused_answer(404, fmt::format("unknown confirmation call `{}`", name));
    }
    // A missing `yes`, or one that is no boolean such as the text "true", leaves the question open
    // for another try.
    const json::Value* yes = args->as_object().find("yes");
    if (yes == nullptr || yes->kind() != json::Kind::boolean) {
        return refused_answer(400, "missing argument `yes`");
    }
    settle(open, yes->as_bool(), lock);
    return PickerAnswer{200, json::Value(json::Object{})};
}

void ServedConfirmation::settle(std::vector<Open>::iterator open, bool yes, std::unique_lock<std::mutex>& lock) {
    // `lock` must be held on entry and is released here, before the event and the answer run. The
    // question is moved out first because `erase` invalidates the iterator.
    Open settled = std::move(*open);
    m_open.erase(open);
    lock.unlock();
    m_events.emit_to(settled.window, k_confirmation_event, json::Value(json::Object{}));
    settled.answer(yes);
}

}  // namespace zarn::app::shell
