#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/build_cancel.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/board_target.hpp"

// The compilation database written by the managed Arduino CLI ("compile --only-compilation-database")
// with the fast-build overrides, when no cheaper way to get one applies.
namespace zarn::engine::fast_relink {

// One lock per build folder, so that refreshes of one folder never overlap. Folder texts keep their
// letter case (Foo and foo are two folders here). Entries live only while a holder does.
class RefreshLockRegistry {
public:
    std::shared_ptr<std::mutex> lock_for_build_path(const std::filesystem::path& build_path);

private:
    std::mutex m_guard;
    std::map<std::string, std::weak_ptr<std::mutex>> m_locks;
};

enum class DiscoveryState { invalidate, keep };

struct RefreshRequest {
    std::filesystem::path arduino_cli;
    fqbn::BoardTarget board;
    std::vector<std::filesystem::path> library_dirs;
    std::filesystem::path build_path;
    std::filesystem::path sketch_dir;
    std::filesystem::path toolchain_root;  // holds "arduino-cli-fast.yaml"
    build_services::CompileProfileKind profile = build_services::CompileProfileKind::quick_fast;
    DiscoveryState discovery = DiscoveryState::invalidate;
};

// Removes "compile_commands.json", "includes.cache", "libraries.cache" and the "sketch" folder of a
// build folder; the names removed ("sketch/" for the folder). A real folder where a file belongs, or
// anything but a real folder at "sketch", is refused.
Result<std::vector<std::string>> invalidate_discovery_state(const std::filesystem::path& build_path);

// The "--build-property key=value" pairs of the profile's fast-build overrides (ccache probed).
void push_fast_build_property_args(std::vector<std::string>& arguments,
                                   const std::filesystem::path& toolchain_root,
                                   build_services::CompileProfileKind profile,
                                   const fqbn::BoardTarget& board);

// The CLI's arguments: the fast configuration, the database-only compile and the overrides, then
// "--libraries" with the shim folder or, when that could not be prepared, "--library" per folder, and
// the sketch folder after "--".
std::vector<std::string> refresh_command_arguments(const RefreshRequest& request);

// The same for another compile `mode` ("--show-properties=expanded"). Where the shim folder changed, the
// build folder's build.options.json is normalized before the CLI reads it.
std::vector<std::string> fast_cli_arguments(const RefreshRequest& request, std::string_view mode);

// Runs the refresh under the folder's lock (and inside the build `context`, so a cancel kills it): the
// discovery names removed first, or an empty list when `discovery` is keep. A failing CLI gives
// "refresh compilation database failed: <its standard error>".
Result<std::vector<std::string>> refresh_compilation_database(const RefreshRequest& request,
                                                              RefreshLockRegistry& locks,
                                                              const build_services::BuildContext& context);

// A duration as "3.2146502s", "12s", "1.5ms", "250µs" or "7ns".
std::string debug_duration_text(std::chrono::nanoseconds duration);

}  // namespace zarn::engine::fast_relink
