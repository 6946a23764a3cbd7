// corvane: the desktop program, or with --headless the same application served to a browser.

#include <signal.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/processes/shutdown.hpp"
#include "app/shell/facilities.hpp"
#include "app/shell/loopback_host.hpp"
#include "app/shell/window_system.hpp"
#include "app/startup/data_roots.hpp"
#include "app/startup/entry.hpp"
#include "app/startup/startup.hpp"
#include "base/json/value.hpp"
#include "platform/dirs/user_dirs.hpp"

namespace {
namespace shell = zarn::app::shell;
namespace startup = zarn::app::startup;

constexpr std::string_view k_headless_switch = "--headless";

int fatal(std::string_view text) {
    fmt::print(stderr, "{}\n", text);
    return startup::k_fatal_exit_status;
}

// Until the named-command dispatcher is installed every command is unknown.
class NoCommands final : public shell::CommandHandler {
public:
    void handle(shell::CommandCall call, shell::CommandReply reply) override {
        reply(std::unexpected(zarn::json::Value(fmt::format("Command {} not found", call.name))));
    }
};

zarn::json::Value log_event_payload(const zarn::log::LogEventRecord& record) {
    zarn::json::Object payload;
    payload.set("level", record.level);
    payload.set("message", record.message);
    payload.set("timestamp", record.timestamp);
    payload.set("target", record.target);
    return payload;
}

template <class T>
std::filesystem::path path_or_empty(const zarn::Result<T>& result) {
    return result ? *result : std::filesystem::path();
}

// Interrupts and termination requests end the application through its exit path, never abruptly.
sigset_t exit_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

int run(std::vector<std::string> arguments) {
    const bool headless = std::erase(arguments, std::string(k_headless_switch)) > 0;
    const auto environment = startup::prepare_environment();
    if (!environment) {
        return fatal(environment.error().message);
    }
    const auto context = startup::build_context_on_large_stack();
    if (!context) {
        return fatal(context.error().message);
    }
    if (!headless) {
        return fatal("the desktop window is not available yet; start corvane with --headless");
    }
    // Blocked before any thread starts, so every thread inherits the mask and only the wait below sees them.
    const sigset_t signals = exit_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    startup::ManagedStates states(startup::startup_project_opens(arguments));
    zarn::runtime::ThreadPool task_pool("zarn-task", std::max(1u, std::thread::hardware_concurrency()));
    zarn::runtime::ThreadPool blocking_pool("zarn-blocking", 512);

    shell::HostConfig host_config;
    host_config.assets = &shell::embedded_asset_table();
    auto host = shell::LoopbackHost::bind(std::move(host_config));
    if (!host) {
        return fatal(fmt::format("Failed to start the loopback host: {}", host.error().message));
    }
    shell::LoopbackHost& events = **host;
    const auto setup = startup::on_setup(startup::SetupRequest{
        .environment = *environment,
        .log_events =
            [&events](const zarn::log::LogEventRecord& record) {
                events.emit("log://stream", log_event_payload(record));
            },
        .task_pool = task_pool,
    });
    if (!setup) {
        return fatal(fmt::format("{}{}", startup::k_setup_failed_prefix, setup.error().message));
    }

    const std::string& identifier = context->identifier;
    shell::ScriptedDialogs dialogs;
    shell::HeadlessWindowSystem windows(dialogs);
    shell::Facilities facilities(
        shell::ShellFolders{
            .app_data = path_or_empty(startup::resolve_desktop_data_root(identifier)),
            .app_config = path_or_empty(zarn::platform::dirs::config_home()) / identifier,
            .documents = path_or_empty(zarn::platform::dirs::documents_dir()),
            .home = path_or_empty(zarn::platform::dirs::home_dir()),
        },
        windows, events,
        [](const std::string&) -> zarn::Result<void> { return zarn::fail("no opener in headless mode"); });
    NoCommands commands;
    events.serve(commands, facilities);
    fmt::print("Listening on {}\n", events.url());
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    zarn::app::processes::ShutdownParticipants participants{
        states.shutdown, states.monitor, states.install, states.foreground, states.upload, {}, blocking_pool};
    zarn::app::processes::shutdown_owned_tasks(participants);
    events.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    const auto decision = startup::decide_entry(std::span(arguments).subspan(1));
    if (decision.mode == startup::EntryMode::prebuild_restore_helper) {
        std::fputs(startup::helper_message_line(decision.helper_message).c_str(), stderr);
        return 0;
    }
    return run(std::move(arguments));
}
