#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/documents/compile_accel.hpp"

// The compile acceleration settings, state/"compile_accel.json" below the toolchain root: job count,
// cache budget and prewarm boards. Every change is a read-modify-write under the state lock file.
namespace zarn::app::accel {

using engine::documents::CompileAccelSettings;

inline constexpr std::size_t k_compile_accel_settings_max_bytes = 131072;
inline constexpr std::size_t k_prewarm_boards_max = 32;
inline constexpr std::size_t k_prewarm_boards_per_base_max = 4;

std::filesystem::path compile_accel_settings_path(const std::filesystem::path& root);

// The stored settings; the defaults when there is no file. Errors: "read compile acceleration settings"
// or "parse compile acceleration settings", the underlying error as cause.
Result<CompileAccelSettings> read_compile_accel_settings_file(const std::filesystem::path& root);

// The stored settings, or the defaults on any error.
CompileAccelSettings read_compile_accel_settings(const std::filesystem::path& root);

// As `read_compile_accel_settings`, and writes the file once when there is none (a failure is ignored).
CompileAccelSettings load_compile_accel_settings(const std::filesystem::path& root);

// Pretty JSON through a temporary file and an atomic replacement, without taking the lock file.
// "refusing to write oversized compile acceleration settings" above 128 KiB.
Result<void> write_compile_accel_settings_file(const std::filesystem::path& root,
                                               const CompileAccelSettings& settings);

// The write under the lock file.
Result<void> write_compile_accel_settings_locked(const std::filesystem::path& root,
                                                 const CompileAccelSettings& settings);

// Locked read-modify-write members. A stored document that does not read blocks every change.
Result<void> save_compile_accel_settings(const std::filesystem::path& root,
                                         const CompileAccelSettings& settings);
// `prewarm_boards` = bounded(boards followed by the stored list); the new list.
Result<std::vector<std::string>> sync_prewarm_boards_with_installed(const std::filesystem::path& root,
                                                                    const std::vector<std::string>& boards);
// `prewarm_boards` = `merge_prewarm_boards`(stored, recent, installed); the new list.
Result<std::vector<std::string>> merge_recent_prewarm_boards(const std::filesystem::path& root,
                                                             const std::vector<std::string>& recent,
                                                             const std::set<std::string>& installed);
// Puts the board in front; true when no stored entry normalises to exactly `fqbn`.
Result<bool> add_prewarm_target(const std::filesystem::path& root, const std::string& fqbn);

// Drops every entry of the platform ("vendor:architecture"); the new list.
Result<std::vector<std::string>> remove_platform_prewarm_targets(const std::filesystem::path& root,
                                                                 std::string_view platform);

// Whether the FQBN (or board base) belongs to the platform "vendor:architecture".
bool is_board_of_platform(std::string_view fqbn, std::string_view platform);

// The bounded prewarm list: normalised FQBNs, no repeats, at most 4 per base and 32 in all, earlier
// entries first; entries that do not normalise or have no base are dropped.
std::vector<std::string> normalize_prewarm_boards(const std::vector<std::string>& boards);

// Recent boards of installed bases, then the existing ones of installed bases, bounded.
std::vector<std::string> merge_prewarm_boards(const std::vector<std::string>& existing,
                                              const std::vector<std::string>& recent,
                                              const std::set<std::string>& installed);

// What the set command stores: concurrency 0 becomes 1, a debounce below 200 ms becomes 200, the
// board list bounded.
CompileAccelSettings normalize_submitted_settings(CompileAccelSettings settings);

// The job count a build uses. `cores` is the available parallelism (0 when unknown), `respect_max_jobs`
// the value of ZARN_RESPECT_MAX_JOBS when set: a stored 8 on a machine with more than 8 cores is the
// old default and means automatic unless that variable says true.
std::uint32_t effective_max_jobs(const CompileAccelSettings& settings, std::uint32_t cores,
                                 std::optional<std::string_view> respect_max_jobs);
// The same for this machine and environment.
std::uint32_t effective_max_jobs(const CompileAccelSettings& settings);

}  // namespace zarn::app::accel
