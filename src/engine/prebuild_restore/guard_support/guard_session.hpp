#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The process-wide state of the prebuild restore guard: a switch that turns it off for the rest of the
// run, and the executable its prebuild hook starts in restore mode.
namespace zarn::engine::prebuild_restore {

// The first argument that starts the program in restore mode; the manifest path follows it.
inline constexpr std::string_view k_prebuild_restore_flag = "--zarn-prebuild-restore";

// Turns the guard off until the program ends; nothing turns it on again.
void disable_prebuild_guard_for_session();
bool prebuild_guard_disabled();

// Records the helper executable; only the first recording of a process counts. Whether it was taken.
bool record_prebuild_helper_executable(const std::filesystem::path& executable);

// The recorded helper executable; none until one is recorded.
std::optional<std::filesystem::path> prebuild_helper_executable();

}  // namespace zarn::engine::prebuild_restore
