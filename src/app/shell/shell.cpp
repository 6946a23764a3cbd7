/*
 * Assembles the running shell and takes it down again. Starting binds the loopback host, then
 * builds the windows and facilities for the chosen mode, and lets the host serve once they exist.
 * Running blocks in the main loop, then stops the host and answers no to each question still open.
 * Questions come from any thread and meet the shutdown under one mutex, so none is left waiting.
 * In browser mode a record of port and token is also passed from one start to the next.
 */
#include "app/shell/shell.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/shell/desktop.hpp"
#include "app/shell/loopback_host.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/request_checks.hpp"
#include "app/shell/served_confirmation.hpp"
#include "app/shell/served_picker.hpp"
#include "app/shell/served_token.hpp"
#include "base/log/app_logger.hpp"

namespace zarn::app::shell {

namespace {

// A question's answer, given once: by the user, or no when the shell ends first.
class OpenQuestion {
public:
    explicit OpenQuestion(std::function<void(bool)> answer) : m_answer(std::move(answer)) {}
    void give(bool yes) {
        // The exchange returns the old value, so of several threads answering at once one sees
        // false and runs the callback. A later answer is dropped without waiting for that callback
        // to finish.
        if (!m_given.exchange(true)) {
            m_answer(yes);
        }
    }
    bool given() const { return m_given.load(); }

private:
    std::function<void(bool)> m_answer;
    std::atomic<bool> m_given{false};
};

}  // namespace

// Members are destroyed in reverse order, so the facilities go before the windows they refer to,
// the windows before the picker, and the host after all of these. Keep that order when adding a
// member.
struct Shell::Parts {
    ShellOptions options;
    MainLoop loop;
    std::unique_ptr<LoopbackHost> host;
    // Desktop mode only.
    const DesktopModule* desktop = nullptr;
    // Browser mode only.
    std::unique_ptr<ServedPicker> picker;
    std::unique_ptr<ServedConfirmation> confirmation;
    std::unique_ptr<WindowSystem> windows;
    std::unique_ptr<Facilities> facilities;
    // The questions still waiting for the user; none is asked once the shell ended.
    std::mutex questions_mutex;
    // Shared with the callback handed to the dialog or document, since either side may outlast the
    // other.
    std::vector<std::shared_ptr<OpenQuestion>> questions;
    bool questions_ended = false;
};

namespace {

// The record of the program before is used up either way. The desktop window opens with its own
// address, so nothing is kept for it; in browser mode the port a tab may still be open on is tried
// first.
std::optional<ServedToken> take_previous_served_token(ShellOptions& options) {
    if (options.served_token_file.empty()) {
        return std::nullopt;
    }
    auto previous = take_served_token(options.served_token_file);
    if (options.mode != ShellMode::headless || !previous) {
        return std::nullopt;
    }
    // Goes in front of the ports already listed: with 50001 recorded and 50010 preferred, the host
    // is given 50001, 50010.
    options.preferred_ports.insert(options.preferred_ports.begin(), previous->port);
    return previous;
}

// A tab the program before left open on this same port may trade its token for this host's, and this
// program's record is kept for the next one.
void carry_over_served_token(LoopbackHost& host, const ShellOptions& options,
                             const std::optional<ServedToken>& previous) {
    if (options.served_token_file.empty() || options.mode != ShellMode::headless) {
        return;
    }
    // When the old port was taken and the host bound another one, the old token is not accepted,
    // yet the new port and token are still recorded below.
    if (previous && previous->port == host.port()) {
        host.hand_over_from(previous->token);
    }
    // A failed write costs the next start its hand-over but not this one its shell, so it is
    // logged and not returned.
    if (auto kept = record_served_token(options.served_token_file, {host.port(), host.token()}); !kept) {
        log::warn("An open browser tab will not carry on after a restart: {}", kept.error().message);
    }
}

}  // namespace

Result<std::unique_ptr<Shell>> Shell::start(ShellOptions options, CommandHandler& commands) {
    auto parts = std::make_unique<Parts>();
    parts->options = std::move(options);
    ShellOptions& chosen = parts->options;
    // Comes before the record is taken and a port is bound, so a start that fails for want of a
    // display leaves the record in place.
    if (chosen.mode == ShellMode::desktop) {
        parts->desktop = ZARN_TRY(load_desktop_module());
        ZARN_TRY(parts->desktop->connect_display());
    }
    // Must precede taking the record: the recorded port would make the list non-empty, and the
    // stable port would then be missing as the fallback.
    if (chosen.preferred_ports.empty()) {
        chosen.preferred_ports.push_back(stable_port_for_user(static_cast<std::uint32_t>(getuid())));
    }
    if (!chosen.opener) {
        chosen.opener = open_with_system;
    }
    const std::optional<ServedToken> previous = take_previous_served_token(chosen);
    parts->host = ZARN_TRY(
        LoopbackHost::bind(HostConfig{chosen.assets == nullptr ? &embedded_asset_table() : chosen.assets,
                                      chosen.preferred_ports, chosen.local_file_roots}));
    LoopbackHost& host = *parts->host;
    carry_over_served_token(host, chosen, previous);
    // One scope is shared by the facilities and the desktop's file callback, so a file added
    // through the callback counts for the facilities too.
    std::shared_ptr<PageScope> scope =
        chosen.page_scope ? chosen.page_scope : std::make_shared<PageScope>(standing_scope(chosen.folders));
    if (parts->desktop != nullptr) {
        // The callbacks refer to the host and loop inside the heap-allocated parts, whose
        // addresses stay the same when the owning pointer moves into the shell.
        parts->windows = parts->desktop->make_window_system(
            DesktopConfig{host.port(), host.token(), chosen.website_data_folder,
                          [&host] { return host.connected_windows(); },
                          [&loop = parts->loop] { loop.quit(); },
                          [scope](const std::string& window, const std::filesystem::path& file) {
                              scope->add_picked(window, PickedPath{file, PickedPath::Kind::file});
                          }},
            host);
    } else {
        parts->picker = std::make_unique<ServedPicker>(host, host.port(), chosen.folders);
        parts->confirmation = std::make_unique<ServedConfirmation>(host, host.port());
        parts->windows = std::make_unique<HeadlessWindowSystem>(*parts->picker);
    }
    parts->facilities = std::make_unique<Facilities>(chosen.folders, std::move(scope), *parts->windows, host,
                                                     chosen.opener);
    // Comes last because calls may arrive from here on and need the facilities. The picker and
    // confirmation are null in desktop mode.
    host.serve(commands, *parts->facilities, parts->picker.get(), parts->confirmation.get());
    return std::unique_ptr<Shell>(new Shell(std::move(parts)));
}

Shell::Shell(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

// After a completed run this stops the host a second time, so stopping must stay repeatable.
Shell::~Shell() {
    // The host goes first: no call may reach the facilities or windows while they are torn down.
    m_parts->host->stop();
}

EventSink& Shell::events() {
    return *m_parts->host;
}

std::string Shell::url() const {
    return m_parts->host->url();
}

Result<void> Shell::run() {
    const ShellOptions& options = m_parts->options;
    if (options.mode == ShellMode::desktop) {
        const MainWindowOptions& main = options.main_window;
        ZARN_TRY(m_parts->desktop->open_main_window(
            *m_parts->windows, WindowSpec{"main", main.title, main.page, main.width, main.height,
                                          main.min_width, main.min_height, false}));
    } else {
        std::printf("Listening on %s\n", m_parts->host->url().c_str());
        // Output to a pipe is buffered in full, and the loop below blocks; without the flush a
        // program waiting for this line would not see it.
        std::fflush(stdout);
    }
    // The log gets the bare address, without the token that the printed URL carries.
    log::info("The shell serves http://127.0.0.1:{}/", m_parts->host->port());
    m_parts->loop.run();
    m_parts->host->stop();
    // A worker waiting for the user's answer must not hold the shutdown up: the answer is no.
    std::vector<std::shared_ptr<OpenQuestion>> open;
    {
        const std::lock_guard lock(m_parts->questions_mutex);
        // Flag and swap share one lock, so a question asked at the same moment is either in the
        // swapped list or sees the flag. The answers are given after unlocking, because a callback
        // that asks again would need the same mutex.
        m_parts->questions_ended = true;
        open.swap(m_parts->questions);
    }
    for (const auto& question : open) {
        question->give(false);
    }
    return {};
}

void Shell::request_stop() {
    m_parts->loop.quit();
}

// Registers the question before showing it. If the run ends in between, the question has already
// been answered no, and a yes arriving later is dropped.
void Shell::ask_user(std::string window, CoreQuestion question, std::function<void(bool)> answer) {
    auto open = std::make_shared<OpenQuestion>(std::move(answer));
    bool ended = false;
    {
        const std::lock_guard lock(m_parts->questions_mutex);
        // Answered questions are not removed when they are answered; each new one sweeps them out,
        // which keeps the list from growing.
        std::erase_if(m_parts->questions, [](const auto& asked) { return asked->given(); });
        ended = m_parts->questions_ended;
        if (!ended) {
            m_parts->questions.push_back(open);
        }
    }
    if (ended) {
        open->give(false);
        return;
    }
    auto answer_once = [open](bool yes) { open->give(yes); };
    if (m_parts->confirmation) {
        m_parts->confirmation->ask(std::move(window), std::move(question.facts), std::move(answer_once));
        return;
    }
    json::Object options;
    options.set("title", std::move(question.title));
    options.set("message", std::move(question.message));
    options.set("kind", "warning");
    m_parts->windows->run_dialog(DialogRequest{std::move(window), "confirm", json::Value(std::move(options))},
                                 [answer_once](CommandResult result) {
                                     // A failed dialog, a null or any other non-boolean result
                                     // counts as no.
                                     answer_once(result && result->kind() == json::Kind::boolean && result->as_bool());
                                 });
}

std::optional<std::string> display_unavailable_reason() {
    const auto named = [](const char* variable) {
        const char* value = std::getenv(variable);
        // A variable set to the empty string counts as unset.
        return value != nullptr && *value != '\0';
    };
    if (!named("DISPLAY") && !named("WAYLAND_DISPLAY")) {
        return "No display is set (neither DISPLAY nor WAYLAND_DISPLAY)";
    }
    // A name alone proves little: DISPLAY=:7 with no server behind it passes the check above, so
    // the display is really opened here.
    auto desktop = load_desktop_module();
    if (!desktop) {
        return desktop.error().message;
    }
    if (auto connected = (*desktop)->connect_display(); !connected) {
        return connected.error().message;
    }
    return std::nullopt;
}

}  // namespace zarn::app::shell
