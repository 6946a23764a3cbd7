#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/update_state.hpp"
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
    PathResolver product_root;
    PathResolver toolchain_root;
    PathResolver temp_root;
    // The Arduino CLI program the start-up check activated; none when nothing was recorded.
    std::function<std::optional<std::filesystem::path>()> recorded_cli_path;
};

// Everything a command body may reach: the pools, the managed states, the application's paths,
// the environment and the way to end the application. Owned by the application; outlives every task.
struct CommandContext {
    runtime::ThreadPool& task_pool;
    runtime::ThreadPool& blocking_pool;
    UpdateState& update;
    engine::processes::ForegroundBuildState& foreground;
    std::shared_ptr<engine::processes::UploadState> upload;
    std::shared_ptr<engine::processes::InstallState> install;
    ApplicationPaths paths = {};
    EnvironmentLookup environment = process_environment;
    // Pushes an event to every window; events before the shell runs are dropped.
    std::function<void(std::string_view event, json::Value payload)> emit_event = [](std::string_view,
                                                                                     json::Value) {};
    // Ends the application through its normal exit path with this code.
    std::function<void(int)> exit_application = {};
};

}  // namespace zarn::app::dispatch
