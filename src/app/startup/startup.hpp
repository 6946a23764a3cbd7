#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup/app_context.hpp"
#include "app/startup/managed_states.hpp"
#include "base/error/error.hpp"
#include "base/log/app_logger.hpp"
#include "base/runtime/thread_pool.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/process/leftover_groups.hpp"

namespace zarn::app::startup {

// The texts the user sees when a start-up check fails, each followed by the cause.
inline constexpr std::string_view k_data_root_blocked = "Zarn 无法初始化可写的本机数据目录：";
inline constexpr std::string_view k_arduino_cli_blocked = "Zarn 无法初始化内置 Arduino CLI：";
inline constexpr std::string_view k_ccache_blocked = "Zarn 无法初始化内置编译缓存工具：";
// How the shell reports a refused setup.
inline constexpr std::string_view k_setup_failed_prefix = "Failed to setup app: ";

// Exit status of a fatal start-up error.
inline constexpr int k_fatal_exit_status = 101;

// What the environment steps decided before anything else starts.
struct StartEnvironment {
    bool token_present = false;
    // The browser-arguments variable asked for something the desktop window cannot apply.
    bool browser_arguments_ignored = false;
    // The process trees a killed earlier run left running that this start ended.
    std::size_t leftover_trees_ended = 0;
};

// True for a browser-arguments value that is set, valid UTF-8 and not blank.
bool browser_arguments_requested(const char* value);

// Reads the qualification token once, removes its variable from the environment and, with a token,
// turns on managed command telemetry for every later child. Fails when the environment refuses a change.
Result<StartEnvironment> prepare_environment();

// Ends the children that killed earlier runs left running (counted in `environment`, for the log), then
// records this run's children under the private temp root until the record is dropped; nothing when no
// record can be kept (said on standard error).
std::optional<platform::process::ChildGroupRecord> record_child_groups(StartEnvironment& environment);

// Runs `construct` on a thread with an 8 MiB stack and waits for it. An exception on that thread
// becomes the error "creating the generated context failed".
Result<AppContext> build_context_on_large_stack(std::function<AppContext()> construct = make_app_context);

// The project opens the command line (program path first) asks for, relative paths read against the
// working folder ("." when it cannot be determined).
std::vector<projects::PendingProjectOpen> startup_project_opens(const std::vector<std::string>& arguments);

// The checks without which the application must not start: the writable data root, then the Arduino
// CLI and ccache of the resource folder. The error is the text the user sees; success gives the data root.
Result<std::filesystem::path> run_setup_checks(const Result<std::filesystem::path>& data_root,
                                               const Result<std::filesystem::path>& resources);

struct SetupRequest {
    StartEnvironment environment;
    // Receives every accepted log line, for the page's log stream.
    log::LogEventEmitter log_events;
    // Runs the detached start-up task.
    runtime::ThreadPool& task_pool;
    // The prewarm's start-up work, run by the start-up task once the toolchain root is ready, except in
    // a qualification session.
    std::function<void(const engine::sysroot::Sysroot&)> after_sysroot = {};
    // Whether the application is ending: the start-up task's long steps ask it and leave the rest for the
    // next start, so quitting never waits for them.
    std::function<bool()> ending = [] { return false; };
};

// The setup hook: installs the logger, runs the setup checks and starts the start-up task and,
// without a qualification token, the program's identity digest in the background. Called
// once, before the first command is served; its error is the text the user sees.
Result<void> on_setup(const SetupRequest& request);

// The toolchain root in the writable data root: prepared by the first successful call, then handed out.
Result<engine::sysroot::Sysroot> init_sysroot();

// The background start-up work: prepares the toolchain root, hands it to `after_sysroot`, then removes
// what the caches' earlier layout left until `ending` says the application ends.
void run_startup_task(bool token_present,
                      const std::function<void(const engine::sysroot::Sysroot&)>& after_sysroot,
                      const std::function<bool()>& ending);

}  // namespace zarn::app::startup
