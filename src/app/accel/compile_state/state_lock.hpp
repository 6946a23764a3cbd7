#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

// The compile state folder of the toolchain root, its cross-process lock file and its crash-safe
// writes; shared by the acceleration settings and the compile metrics log.
namespace zarn::app::accel {

inline constexpr std::string_view k_compile_metrics_lock_name = ".compile_metrics.jsonl.lock";

// root/"state".
std::filesystem::path compile_state_dir(const std::filesystem::path& root);

// Creates the state folder with its parents. "create state dir " + the folder.
Result<void> create_compile_state_dir(const std::filesystem::path& state_dir);

// Exclusive hold of state/".compile_metrics.jsonl.lock" (created when missing, never deleted); the
// open descriptor is the lock. A busy lock is retried every 10 ms for 3 s, then
// "lock compile metrics " + the lock path. Each call opens its own descriptor, so two holders in one
// process exclude each other as two processes do.
Result<platform::fs::Fd> lock_compile_metrics(const std::filesystem::path& state_dir);

// The identity of a state file (links followed); none when it cannot be looked at. A state file this
// process wrote and remembered is taken from memory while its identity is the one it had then.
std::optional<platform::fs::FileIdentity> state_file_identity(const std::filesystem::path& path);

// `name_prefix` + pid + "-" + a process-wide counter: the temporary file names of the state folder.
std::string next_state_temp_name(std::string_view name_prefix);

// Writes `text` to a fresh temporary file `temp_name` in the state folder, flushes it and renames it
// over `target`, then flushes the folder. Failures: `create_failure` + the temporary path, the bare
// system error of the write, `replace_failure` + the target. The temporary file never outlives a
// failure.
Result<void> replace_state_file(const std::filesystem::path& state_dir, const std::string& temp_name,
                                const std::filesystem::path& target, std::string_view text,
                                std::string_view create_failure, std::string_view replace_failure);

}  // namespace zarn::app::accel
