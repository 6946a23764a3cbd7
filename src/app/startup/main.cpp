// corvane: the desktop program, or with --headless the same application served to a browser.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/accel/cache_maintenance/cache_maintenance.hpp"
#include "app/accel/feedback_submission/feedback_submission.hpp"
#include "app/ai/ai_commands.hpp"
#include "app/ai/library_candidates/candidate_commands.hpp"
#include "app/block_packages/extensions.hpp"
#include "app/block_packages/migration_commands.hpp"
#include "app/boards/board_commands.hpp"
#include "app/boards/package/board_store.hpp"
#include "app/compile/board_cache/accel_commands.hpp"
#include "app/compile/board_cache/board_cache.hpp"
#include "app/compile/board_qualification/board_qualification.hpp"
#include "app/compile/compile_command/compile_command.hpp"
#include "app/compile/foreground_guard/foreground_guard.hpp"
#include "app/compile/locked_rebuild/locked_rebuild.hpp"
#include "app/compile/target_preproof/target_preproof.hpp"
#include "app/cores/core_commands.hpp"
#include "app/dispatch/command_context.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/export/export_commands.hpp"
#include "app/leftovers/leftover_sweep.hpp"
#include "app/libraries/library_commands.hpp"
#include "app/libraries/library_listing.hpp"
#include "app/projects/commands/project_commands.hpp"
#include "app/projects/history/project_history.hpp"
#include "app/projects/last_working_version/version_commands.hpp"
#include "app/projects/roots/project_roots.hpp"
#include "app/projects/state_stores/state_store_commands.hpp"
#include "app/quality/runtime_trust/block_runtime_trust.hpp"
#include "app/shell/shell.hpp"
#include "app/startup/bundled_resources.hpp"
#include "app/startup/data_roots.hpp"
#include "app/startup/entry.hpp"
#include "app/startup/startup.hpp"
#include "app/update/update_commands.hpp"
#include "app/upload/device_health/inspect_device.hpp"
#include "app/upload/firmware_restore/firmware_restore.hpp"
#include "app/upload/serial_monitor/serial_monitor_commands.hpp"
#include "app/upload/upload_commands/upload_commands.hpp"
#include "base/json/value.hpp"
#include "base/log/app_logger.hpp"
#include "base/runtime/allocator_arenas.hpp"
#include "base/runtime/processors.hpp"
#include "engine/native_relink/qualification_token.hpp"
#include "engine/prebuild_restore/guard_support/guard_session.hpp"
#include "engine/processes/shutdown.hpp"
#include "platform/dirs/user_dirs.hpp"
#include "platform/fs/private_temp_root.hpp"

namespace {
namespace fs = std::filesystem;
namespace shell = zarn::app::shell;
namespace startup = zarn::app::startup;

// Given to the blocking pool, while the task pool gets the number of processors. Threads that
// mostly wait can far outnumber the processors.
constexpr std::size_t k_blocking_threads = 512;

// Returns the status instead of ending the process, so a caller that returns it still unwinds its
// frame and runs its destructors.
int fatal(std::string_view text) {
    fmt::print(stderr, "{}\n", text);
    return startup::k_fatal_exit_status;
}

// The fields are copied by name, so one added to the log record stays out of the page's event
// until it is set here too.
zarn::json::Value log_event_payload(const zarn::log::LogEventRecord& record) {
    zarn::json::Object payload;
    payload.set("level", record.level);
    payload.set("message", record.message);
    payload.set("timestamp", record.timestamp);
    payload.set("target", record.target);
    return payload;
}

// The page's log stream. The logger outlives the shell, so lines reach the shell's events only while
// it is attached.
class LogForwarder {
public:
    void attach(shell::EventSink* events) {
        // The same lock covers a forward in progress. Detaching therefore waits for it, and once
        // attach(nullptr) returns no thread is still using the old events.
        std::lock_guard guard(m_mutex);
        m_events = events;
    }

    void forward(const zarn::log::LogEventRecord& record) {
        std::lock_guard guard(m_mutex);
        if (m_events != nullptr) {
            // The lock is held during the call, so emit must not log back into this forwarder on
            // the same thread: the mutex is not recursive.
            m_events->emit("log://stream", log_event_payload(record));
        }
    }

private:
    std::mutex m_mutex;
    // Not owned. Null means detached, and lines that arrive then are dropped.
    shell::EventSink* m_events = nullptr;
};

// Keeps a forwarder attached to the shell's events for its own lifetime; declared after the shell, so
// it lets go first.
class AttachedLog {
public:
    // Shares the forwarder with the logger's callback. Ending this object only withdraws the
    // events pointer; the forwarder itself lives on for as long as the callback holds it.
    AttachedLog(std::shared_ptr<LogForwarder> forwarder, shell::EventSink& events)
        : m_forwarder(std::move(forwarder)) {
        m_forwarder->attach(&events);
    }
    ~AttachedLog() { m_forwarder->attach(nullptr); }
    // Not copyable, since the first copy to end would detach the events while the other still
    // counts on them.
    AttachedLog(const AttachedLog&) = delete;
    AttachedLog& operator=(const AttachedLog&) = delete;

private:
    std::shared_ptr<LogForwarder> m_forwarder;
};

// Trades the error for an empty path, for options that can do without a folder. Code that appends
// to the result has to test for empty first, or it ends up with a relative path.
fs::path path_or_empty(const zarn::Result<fs::path>& result) {
    return result ? *result : fs::path();
}

// The private folder of the key that seals stored secrets.
zarn::Result<fs::path> secrets_folder(const std::string& identifier) {
    // Only puts the path together and creates nothing. When the data home is unknown, the macro
    // returns its error from here.
    return ZARN_TRY(zarn::platform::dirs::data_home()) / identifier / "secrets";
}

shell::ShellOptions shell_options(const startup::AppContext& context, bool headless) {
    // The first configured window is the main one, so the context must hold at least one window.
    const startup::WindowConfig& main = context.windows.front();
    const fs::path desktop_data = path_or_empty(startup::resolve_desktop_data_root(context.identifier));
    shell::ShellOptions options;
    options.mode = headless ? shell::ShellMode::headless : shell::ShellMode::desktop;
    options.main_window = shell::MainWindowOptions{
        .title = main.title,
        .width = static_cast<int>(main.width),
        .height = static_cast<int>(main.height),
        .min_width = static_cast<int>(main.min_width),
        .min_height = static_cast<int>(main.min_height),
        .page = "/" + main.page,
    };
    // These paths are settled once, at this point. The project roots are the exception: they are a
    // function that resolves the desktop folder on each call, and it holds its own copy of the
    // identifier so that it does not depend on the context's lifetime.
    options.folders = shell::ShellFolders{
        .app_data = desktop_data,
        .app_config = path_or_empty(zarn::platform::dirs::config_home()) / context.identifier,
        .documents = path_or_empty(zarn::platform::dirs::documents_dir()),
        .home = path_or_empty(zarn::platform::dirs::home_dir()),
        .project_roots =
            [identifier = context.identifier] {
                return zarn::app::projects::resolve_project_roots(
                    startup::resolve_desktop_data_root(identifier));
            },
        // The toolchain root (packages, tools, cores, libraries, the CLI and its configuration) is the
        // data root; downloaded updates wait in the product root.
        .data_roots = {path_or_empty(startup::try_data_root()), path_or_empty(startup::resolve_product_root()),
                       path_or_empty(startup::resource_folder())},
        .examples = zarn::app::projects::examples_root(),
        .private_roots = {path_or_empty(zarn::platform::fs::private_temp_root()), path_or_empty(secrets_folder(context.identifier))},
    };
    // Derived from the folders, so it has to follow them. It is shared because the command context
    // later takes the same scope object, and both sides then see one state.
    options.page_scope = std::make_shared<shell::PageScope>(shell::standing_scope(options.folders));
    // Appending to an empty path would give plain "webview", relative to the working directory. An
    // unknown desktop folder therefore leaves the option empty, and the token file below follows
    // the same rule.
    options.website_data_folder = desktop_data.empty() ? fs::path() : desktop_data / "webview";
    options.served_token_file = desktop_data.empty() ? fs::path() : desktop_data / "state" / "served-token";
    // Board pictures: the installed board packages and the installed packages of the toolchain root
    // (the data root); library icons and logos: the installed libraries.
    if (const auto data_root = startup::try_data_root()) {
        // The boards folder is worked out from both roots, so it is left out when the desktop root
        // is unknown. The packages folder needs the data root alone.
        if (!desktop_data.empty()) {
            options.local_file_roots.push_back(zarn::app::boards::package::boards_root_of(
                {.desktop_data_root = desktop_data, .data_root = *data_root}));
        }
        options.local_file_roots.push_back(*data_root / "packages");
        for (const fs::path& root : zarn::app::libraries::managed_library_roots({desktop_data, *data_root})) {
            // A relative root would mean a different folder whenever the working directory
            // changed, so only absolute ones may be served.
            if (root.is_absolute()) {
                options.local_file_roots.push_back(root);
            }
        }
    }
    return options;
}

// Hands out functions instead of paths, so a command asks when it needs a folder and receives the
// error itself if there is none. The data root comes back the same each time, while the desktop
// and product roots are resolved again per call.
zarn::app::dispatch::ApplicationPaths application_paths(const startup::AppContext& context) {
    return zarn::app::dispatch::ApplicationPaths{
        .desktop_data_root =
            [identifier = context.identifier] { return startup::resolve_desktop_data_root(identifier); },
        .data_root = startup::try_data_root,
        .secrets_folder = [identifier = context.identifier] { return secrets_folder(identifier); },
        .product_root = startup::resolve_product_root,
        .toolchain_root = []() -> zarn::Result<fs::path> {
            auto sysroot = ZARN_TRY(startup::init_sysroot());
            return sysroot.root;
        },
        .temp_root = zarn::platform::fs::private_temp_root,
        .recorded_cli_path = startup::activated_arduino_cli,
        .resource_folder = startup::resource_folder,
    };
}

// Before the page can start a write: what writes killed on their way left goes, and a project renamed
// by a killed run gets the rest of its history.
void sweep_leftovers(const zarn::app::dispatch::ApplicationPaths& paths, zarn::app::ai::AiStoreLock& ai_store) {
    // Each step runs only with the roots it needs. A root that cannot be resolved skips the step
    // without stopping the start.
    const auto desktop_data = paths.desktop_data_root();
    if (desktop_data) {
        namespace history = zarn::app::projects::history;
        // The call returns the moves it could not finish. They are logged and the start goes on.
        for (const std::string& unfinished :
             history::finish_history_moves(history::history_roots(*desktop_data, paths.data_root(), ai_store))) {
            zarn::log::error("[ProjectHistory] A renamed project's history was not moved: {}", unfinished);
        }
    }
    const auto data = paths.data_root();
    const auto temp = paths.temp_root();
    const auto toolchain = paths.toolchain_root();
    // All four roots are required together; the sweep is left out entirely if one is unknown.
    if (desktop_data && data && temp && toolchain) {
        zarn::app::leftovers::sweep_leftovers({.data_root = *data,
                                               .desktop_data_root = *desktop_data,
                                               .boards_root = zarn::app::boards::package::boards_root_of(
                                                   {.desktop_data_root = *desktop_data, .data_root = *data}),
                                               .temp_root = *temp,
                                               .toolchain_root = *toolchain});
    }
}

// Without a display the page is served to a browser, as with --headless; the first line says why.
bool headless_mode(bool asked) {
    // An explicit request returns before the display is looked at, so no explanation is printed
    // for it.
    if (asked) {
        return true;
    }
    const auto no_display = shell::display_unavailable_reason();
    if (no_display) {
        fmt::print("{}: serving the page to a browser instead\n", *no_display);
    }
    return no_display.has_value();
}

// The process's wiring: every service of the run lives in this frame, declared in the order their lifetimes
// need (the shell and the dispatcher end before the services they call), so it stays one function.
int run(const startup::CommandLine& line) {
    const bool headless = headless_mode(line.headless);
    auto environment = startup::prepare_environment();
    if (!environment) {
        return fatal(environment.error().message);
    }
    // Before any child starts: what a killed earlier run left behind goes, and this run's children are
    // recorded for the next start.
    const auto child_record = startup::record_child_groups(*environment);
    const auto context = startup::build_context_on_large_stack();
    if (!context) {
        return fatal(context.error().message);
    }
    // Declared before the pools, the command tables, the dispatcher and the shell, so it is
    // destroyed after them. The arguments that were not switches become the project opens waiting
    // in it.
    startup::ManagedStates states(startup::startup_project_opens(line.other_arguments));
    auto task_pool =
        std::make_unique<zarn::runtime::ThreadPool>("zarn-task", zarn::runtime::available_processors());
    // Both pools are held by pointer so that they can be ended at a chosen point near the end of
    // this function, before the frame unwinds.
    auto blocking_pool = std::make_unique<zarn::runtime::ThreadPool>("zarn-blocking", k_blocking_threads);

    // Atomic because a command may set it from another thread while this one sits in the shell's
    // loop.
    std::atomic<int> exit_code{0};
    // Null until the startup steps are done, and null again once the loop has ended. Outside that
    // span the callbacks below still work: events are dropped, a question is answered with no, and
    // an exit request only records its code.
    std::atomic<shell::Shell*> running_shell{nullptr};
    // Has to exist before the command context, which takes its page scope from here. Later the
    // options are moved into the shell.
    shell::ShellOptions options = shell_options(*context, headless);
    zarn::app::dispatch::CommandContext commands{
        .task_pool = *task_pool,
        .blocking_pool = *blocking_pool,
        .update = states.update,
        .foreground = states.foreground,
        .upload = states.upload,
        .install = states.install,
        .compile_accel = states.compile_accel,
        .feedback = states.feedback,
        .paths = application_paths(*context),
        .page_scope = options.page_scope,
        .emit_event =
            [&](std::string_view event, zarn::json::Value payload) {
                // Loads the pointer once and uses that copy, so the check and the call cannot see
                // different values.
                if (shell::Shell* shell = running_shell.load()) {
                    shell->events().emit(event, std::move(payload));
                }
            },
        .emit_paced_event =
            [&](std::string_view event, zarn::json::Value payload, std::function<void()> written) {
                if (shell::Shell* shell = running_shell.load()) {
                    shell->events().emit_paced(event, std::move(payload), std::move(written));
                } else {
                    // Without a shell nothing will be written, so completion is reported at once.
                    // A sender that waits for it before its next event would otherwise never go
                    // on.
                    written();
                }
            },
        .ask_user =
            [&](std::string_view window, shell::CoreQuestion question) {
                shell::Shell* shell = running_shell.load();
                if (shell == nullptr) {
                    return false;
                }
                // A promise cannot be copied, so the callback holds it through a shared pointer,
                // which also keeps it alive for as long as the callback exists.
                auto answered = std::make_shared<std::promise<bool>>();
                std::future<bool> answer = answered->get_future();
                // The callback may run only once: setting a promise's value a second time throws.
                shell->ask_user(std::string(window), std::move(question),
                                [answered](bool yes) { answered->set_value(yes); });
                // Blocks the calling thread until the user has answered. It must not run on the
                // thread that delivers the answer, which would then wait for itself.
                return answer.get();
            },
        .exit_application =
            [&](int code) {
                // The code is stored before the stop is requested, because this function reads it
                // after the loop ends. In the other order a fast stop could return the old value.
                exit_code.store(code);
                if (shell::Shell* shell = running_shell.load()) {
                    shell->request_stop();
                }
            },
    };
    const zarn::app::dispatch::CommandBodies project_open_bodies =
        zarn::app::projects::project_open_command_bodies(states.project_open);
    // The project, compile and upload commands all receive this one lock. Separate locks would not
    // hold them off from each other's work on project sources.
    zarn::app::projects::ProjectSourceLock project_source_lock;
    // Shared by the project commands and the state store commands, so both work from the same
    // record of opened projects.
    zarn::app::projects::OpenedProjects opened_projects;
    const zarn::app::dispatch::CommandBodies project_bodies =
        zarn::app::projects::project_command_bodies(project_source_lock, opened_projects, states.ai_store);
    zarn::app::projects::state_stores::StateStoreWrites state_store_writes;
    const zarn::app::dispatch::CommandBodies state_store_bodies =
        zarn::app::projects::state_stores::state_store_command_bodies(state_store_writes, opened_projects);
    const zarn::app::dispatch::CommandBodies last_working_version_bodies =
        zarn::app::projects::last_working_version::last_working_version_command_bodies();
    // One instance serves every command group below that compiles, qualifies, rebuilds or uploads,
    // so they share its state. It receives the function that finds the sysroot, not a sysroot
    // found at this point.
    zarn::app::compile::CompileServices compile_services(startup::init_sysroot);
    const zarn::app::dispatch::CommandBodies compile_bodies =
        zarn::app::compile::compile_command_bodies(compile_services, project_source_lock);
    const zarn::app::dispatch::CommandBodies qualification_bodies =
        zarn::app::compile::board_qualification_command_bodies(compile_services);
    // Takes the whole command context, so it has to come after it. The board cache commands, the
    // accel commands and the prewarming at startup use this same object.
    zarn::app::compile::BoardWarmups board_warmups(commands);
    const zarn::app::dispatch::CommandBodies locked_rebuild_bodies =
        zarn::app::compile::locked_rebuild_command_bodies(compile_services);
    const zarn::app::dispatch::CommandBodies board_cache_bodies =
        zarn::app::compile::board_cache_command_bodies(compile_services, board_warmups);
    const zarn::app::dispatch::CommandBodies accel_bodies =
        zarn::app::compile::accel_command_bodies(compile_services, board_warmups);
    const zarn::app::dispatch::CommandBodies serial_bodies = zarn::app::upload::serial_command_bodies(
        {states.monitor, states.serial_operation, states.named_ports});
    const zarn::app::dispatch::CommandBodies device_bodies =
        zarn::app::upload::device_command_bodies(states.serial_operation, states.named_ports);
    const zarn::app::dispatch::CommandBodies firmware_restore_bodies =
        zarn::app::upload::firmware_restore_command_bodies(states.serial_operation, states.named_ports);
    const zarn::app::dispatch::CommandBodies upload_bodies = zarn::app::upload::upload_command_bodies(
        {states.serial_operation, states.named_ports, project_source_lock, compile_services,
         zarn::engine::native_relink::qualification_token()});
    const zarn::app::dispatch::CommandBodies update_bodies =
        zarn::app::update::update_command_bodies({.executable_path = startup::running_executable});
    const zarn::app::dispatch::CommandBodies ai_bodies =
        zarn::app::ai::ai_command_bodies(states.agent_llm_cancel, states.ai_store);
    // The function passed last lets these commands make the compile services drop their library
    // resolutions, without handing them the services as a whole.
    const zarn::app::dispatch::CommandBodies library_candidate_bodies =
        zarn::app::ai::library_candidates::library_candidate_command_bodies(
            compile_services.ai_libraries(),
            [&compile_services] { compile_services.forget_library_resolutions(); });
    // Declared ahead of the command table that receives it, so the table goes first when the frame
    // unwinds.
    std::mutex export_lock;
    const zarn::app::dispatch::CommandBodies export_bodies =
        zarn::app::exports::export_command_bodies(export_lock);
    // A command group reaches the dispatcher only when its table is listed here. Some entries are
    // local tables built above from this run's services; the others come straight from functions
    // that need nothing from this frame.
    const zarn::app::dispatch::CommandBodies bodies =
        zarn::app::dispatch::merge_command_bodies({&zarn::app::dispatch::command_bodies(),
                                                   &zarn::app::cores::command_bodies(),
                                                   &zarn::app::libraries::command_bodies(),
                                                   &zarn::app::boards::command_bodies(),
                                                   &zarn::app::compile::command_bodies(),
                                                   &compile_bodies,
                                                   &qualification_bodies,
                                                   &project_open_bodies,
                                                   &project_bodies,
                                                   &state_store_bodies,
                                                   &last_working_version_bodies,
                                                   &serial_bodies,
                                                   &device_bodies,
                                                   &upload_bodies,
                                                   &firmware_restore_bodies,
                                                   &zarn::app::compile::target_preproof_command_bodies(),
                                                   &board_cache_bodies,
                                                   &locked_rebuild_bodies,
                                                   &accel_bodies,
                                                   &zarn::app::accel::feedback_command_bodies(),
                                                   &zarn::app::quality::runtime_trust_command_bodies(),
                                                   &update_bodies,
                                                   &ai_bodies,
                                                   &library_candidate_bodies,
                                                   &export_bodies,
                                                   &zarn::app::block_packages::migration_command_bodies(),
                                                   &zarn::app::block_packages::extension_command_bodies()});
    // Built from the context and the merged table, both locals above it, so they outlast it.
    zarn::app::dispatch::Dispatcher dispatcher(commands, bodies);

    // The options are moved away here and must not be read afterwards; their page scope was shared
    // with the command context before. Being declared after the dispatcher, the shell is destroyed
    // first and does not outlive what it calls.
    auto shell = shell::Shell::start(std::move(options), dispatcher);
    if (!shell) {
        return fatal(fmt::format("Failed to build the application: {}", shell.error().message));
    }
    // Created after the shell and attached before the setup, so log lines have a destination as
    // soon as the setup installs the callback. That callback keeps its own share of the forwarder.
    auto log_forwarder = std::make_shared<LogForwarder>();
    const AttachedLog attached_log(log_forwarder, (*shell)->events());
    // The callbacks given here capture this frame's services by reference. That holds because the
    // pools are ended further down while those services still exist.
    const auto setup = startup::on_setup(startup::SetupRequest{
        .environment = *environment,
        .log_events =
            [log_forwarder](const zarn::log::LogEventRecord& record) { log_forwarder->forward(record); },
        .task_pool = *task_pool,
        .after_sysroot =
            [&commands, &compile_services, &board_warmups](const zarn::engine::sysroot::Sysroot& sysroot) {
                zarn::app::compile::prewarm_after_startup(commands, compile_services, board_warmups, sysroot);
            },
        .ending = [&states] { return states.shutdown.started.load(); },
    });
    // A failed setup returns before the shell is published and its loop entered, so the page's
    // commands do not run on a half prepared process.
    if (!setup) {
        return fatal(fmt::format("{}{}", startup::k_setup_failed_prefix, setup.error().message));
    }
    // This recovery and the sweep after it run to their end on this thread before the loop starts.
    zarn::app::block_packages::run_startup_migration_recovery(commands.paths);
    sweep_leftovers(commands.paths, states.ai_store);
    // From here on the callbacks above reach the shell. It is stored last, once recovery and sweep
    // are done, and before the loop that needs it.
    running_shell.store(shell->get());
    // Returns when the loop ends. The result is kept and not returned at once, so that a failed
    // loop goes through the same shutdown as a normal one.
    const auto ran = (*shell)->run();
    // Cleared before the shutdown: work that is still finishing has its events dropped and its
    // questions answered with no, where it might otherwise wait for a loop that has ended.
    running_shell.store(nullptr);

    // Whatever ended the loop, the owned work is stopped before the process goes.
    zarn::engine::processes::ShutdownParticipants participants{
        states.shutdown,
        states.monitor,
        states.install,
        states.foreground,
        states.upload,
        [compile_accel = states.compile_accel](std::chrono::milliseconds budget) {
            return zarn::app::accel::drain_warmups_for_shutdown(*compile_accel, budget);
        },
        *blocking_pool};
    // Comes before the pools are ended, since it works with the blocking pool and since work that
    // has been told to stop does not hold up the end of the workers.
    zarn::engine::processes::shutdown_owned_tasks(participants);
    // Workers finish while the states, the dispatcher and the shell they use still exist.
    task_pool.reset();
    // The command context still refers to both pools after this, so nothing below may hand work to
    // it.
    blocking_pool.reset();
    // Reported only after the cleanup. A failed loop outranks an exit code that a command may have
    // stored.
    if (!ran) {
        return fatal(ran.error().message);
    }
    // Zero unless a command asked for the exit with another code.
    return exit_code.load();
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first, ahead of the argument copies and of both thread pools, so the bound is in place
    // before the program's threads start to allocate.
    zarn::runtime::bound_allocator_arenas();
    std::vector<std::string> arguments(argv, argv + argc);
    // A view into the vector above without the program path, so the vector has to stay unchanged
    // while the view is in use.
    const auto after_program = std::span<const std::string>(arguments).subspan(1);
    // Decided before any environment, data folder or shell is prepared, so a helper started by a
    // build touches none of them.
    if (startup::decide_entry(after_program) == startup::EntryMode::prebuild_restore_helper) {
        // Dropping one more argument is valid because the helper is chosen only when a first
        // argument, the flag, is present. For "--zarn-prebuild-restore m.json" the helper receives
        // just "m.json".
        const std::string line =
            startup::helper_message_line(startup::run_prebuild_restore_helper(after_program.subspan(1)));
        // Written by length and not as a C string, so a zero byte in the message would not cut it
        // short.
        std::fwrite(line.data(), 1, line.size(), stderr);
        // The status is zero whatever the restore reported; the outcome is told only by the
        // message on stderr.
        return 0;
    }
    const startup::CommandLine line = startup::parse_command_line(after_program);
    // Handled before the run begins, so asking for help prepares nothing, also when --headless is
    // given with it.
    if (line.action == startup::CommandLine::Action::show_help) {
        fmt::print("{}", startup::command_line_usage());
        return 0;
    }
    // Portable-fast builds start this very program in restore mode from their last prebuild hook.
    if (const auto self = startup::running_executable()) {
        // Recorded before the run, so the path is known by the time a build can ask for it. If the
        // program cannot find its own path, nothing is recorded and the start goes on.
        zarn::engine::prebuild_restore::record_prebuild_helper_executable(*self);
    }
    return run(line);
}
