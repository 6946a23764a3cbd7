#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/accel/compile_feedback/feedback_state.hpp"
#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "app/boards/passport/board_success_history.hpp"
#include "app/compile/target_proof/target_proof.hpp"
#include "app/dispatch/update_state.hpp"
#include "app/shell/page_scope.hpp"
#include "app/shell/window_system.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "base/runtime/thread_pool.hpp"
#include "engine/processes/foreground_builds.hpp"
#include "engine/processes/install_state.hpp"
#include "engine/processes/upload_session.hpp"

namespace zarn::app::dispatch {

// Reads one environment variable; none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment.
std::optional<std::string> process_environment(std::string_view name);

using PathResolver = std::function<Result<std::filesystem::path>()>;

// Where the application keeps things, as start-up resolves them. Each resolver returns its own
// error text, which the commands pass on unchanged.
struct ApplicationPaths {
    PathResolver desktop_data_root;
    // The process's writable data root (state below it, the toolchain's packages).
    PathResolver data_root;
    // The private folder (0700, this user's) of the key that seals stored secrets.
    PathResolver secrets_folder;
    PathResolver product_root;
    PathResolver toolchain_root;
    PathResolver temp_root;
    // The Arduino CLI program the start-up check activated; none when nothing was recorded.
    std::function<std::optional<std::filesystem::path>()> recorded_cli_path;
    // The folder of what ships beside the program (tools, the bundled board package index).
    PathResolver resource_folder;
};

// Everything a command body may reach: the pools, the managed states, the application's paths,
// the environment and the way to end the application. Owned by the application; outlives every task.
//
// When work may block, and where it runs:
// - Event-loop commands answer inline on the shell's event loop and never block.
// - The task pool has one thread per processor and runs task command bodies. A task body may block only
//   briefly (reading a file, taking a lock, a short query of a managed state).
// - A body that waits for something without a bound in our hands (a child process, a download, a drain of
//   other work) is a `blocking_body`: the dispatcher runs it on the blocking pool, which grows with the
//   demand, so however many of them wait, the task pool stays free for the rest.
// - A body does its own work where it runs. It never spawns work only to join it at once; work goes to the
//   blocking pool only to run beside the caller (the shutdown drains) or to outlive it.
struct CommandContext {
    runtime::ThreadPool& task_pool;
    runtime::ThreadPool& blocking_pool;
    UpdateState& update;
    engine::processes::ForegroundBuildState& foreground;
    std::shared_ptr<engine::processes::UploadState> upload;
    std::shared_ptr<engine::processes::InstallState> install;
    // The build-cache locks and counters that compiles, warm-ups, cache maintenance and package
    // operations share.
    std::shared_ptr<accel::CompileAccelState> compile_accel = std::make_shared<accel::CompileAccelState>();
    // The boards compiled for and uploaded to successfully, as last published.
    std::shared_ptr<boards::passport::BoardSuccessHistory> board_success =
        std::make_shared<boards::passport::BoardSuccessHistory>();
    // The finished builds kept for compile feedback.
    std::shared_ptr<accel::FeedbackState> feedback = std::make_shared<accel::FeedbackState>();
    // Compile targets proven earlier and the locks of proofs under way.
    std::shared_ptr<compile::CompileTargetPreproofs> target_preproofs =
        std::make_shared<compile::CompileTargetPreproofs>();
    ApplicationPaths paths = {};
    // The files and folders the page may name in a command's path arguments; the same scope as the
    // page's file facility. Empty until the application gives its own: no path passes.
    std::shared_ptr<shell::PageScope> page_scope = std::make_shared<shell::PageScope>(shell::StandingScope{});
    EnvironmentLookup environment = process_environment;
    // Pushes an event to every window; events before the shell runs are dropped.
    std::function<void(std::string_view event, json::Value payload)> emit_event = [](std::string_view,
                                                                                     json::Value) {};
    // Pushes an event to every window and runs the last argument once every window's socket took it;
    // before the shell runs the event is dropped and the callback runs at once.
    std::function<void(std::string_view event, json::Value payload, std::function<void()> written)>
        emit_paced_event = [](std::string_view, json::Value, const std::function<void()>& written) { written(); };
    // Asks the user of a window, on a surface the page cannot answer (see `shell::Shell::ask_user`), and
    // waits for the answer: true only for the user's yes. Before the shell runs, and where nobody can be
    // asked, the answer is no.
    std::function<bool(std::string_view window, shell::CoreQuestion question)> ask_user =
        [](std::string_view, const shell::CoreQuestion&) { return false; };
    // Ends the application through its normal exit path with this code.
    std::function<void(int)> exit_application = {};
};

}  // namespace zarn::app::dispatch
