#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/command_handler.hpp"
#include "app/shell/served_picker.hpp"
#include "base/json/value.hpp"

namespace zarn::app::shell {

// The event that tells a window where a question of the core is shown: {url}, the confirmation's
// document on the picker site, which the page frames; {} once it is answered, and the frame goes.
inline constexpr std::string_view k_confirmation_event = "core-confirmation";

// A choice of the core that only the user makes: the core asks, the question is a document the core
// serves on the picker's site (another origin than the page's), and only a click there answers it. The
// page frames the document but cannot read it, so it never learns the secret every call of the document
// carries, and nothing it sends answers the question.
class ServedConfirmation {
public:
    ServedConfirmation(EventSink& events, std::uint16_t port);
    // A question still open when the shell ends is answered no.
    ~ServedConfirmation();
    ServedConfirmation(const ServedConfirmation&) = delete;
    ServedConfirmation& operator=(const ServedConfirmation&) = delete;

    // Shows `question` (the facts the document words in the page's language) to the user of `window`:
    // the window is sent the document's address (`k_confirmation_event`), and `answer` runs exactly once,
    // true only when the user said yes there; no when they said no, when the window asks another question
    // or when it ends.
    void ask(std::string window, json::Value question, std::function<void(bool)> answer);
    // Answers the window's open question no.
    void end_window(const std::string& window);

    // The secret an open question's document carries, or none for an unknown question.
    std::optional<std::string> secret_of(std::string_view question) const;

    // One call of a confirmation document, with the secret it sent and its JSON body:
    //   request {} -> the question
    //   answer {yes: true|false} -> {} and the question answered
    // A call without an open question's secret is refused (403) and changes nothing.
    PickerAnswer call(std::string_view name, std::string_view secret, std::string_view body);

private:
    struct Open {
        std::string id;
        std::string secret;
        std::string window;
        json::Value question;
        std::function<void(bool)> answer;
    };

    // Removes the question, tells its window the frame may go and answers it.
    void settle(std::vector<Open>::iterator open, bool yes, std::unique_lock<std::mutex>& lock);

    EventSink& m_events;
    std::uint16_t m_port;
    mutable std::mutex m_mutex;
    std::vector<Open> m_open;
};

}  // namespace zarn::app::shell
