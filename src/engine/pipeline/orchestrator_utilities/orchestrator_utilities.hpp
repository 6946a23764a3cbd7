#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::engine::pipeline {

// ZARN_FAST_RELINK_DEBUG is exactly "1" or, in any letter case, "true".
bool fast_relink_debug_enabled();

// The short class of a Fast Relink failure for the fallback line: "properties", "prebuild-hooks",
// "ccdb", "library-semantics", "core-identity", "artifacts", "compiler" or "other".
std::string_view describe_fast_relink_failure(const Error& error);

// Applies the prepared managed ccache variables to a compiler or Arduino CLI child: inherited
// CCACHE_HARDLINK, CCACHE_NOHARDLINK and CCACHE_BASEDIR are removed first, then every prepared variable
// is set. With nothing prepared the command is left alone; whether anything was applied.
bool set_ccache_environment(platform::process::ProcessCommand& command,
                            const std::map<std::string, std::string>& prepared);

struct NativeRelinkPaths {
    std::filesystem::path manifest;
    std::filesystem::path source_backup;
};

// The per-board NativeRelink manifest and source backup in the metadata folder.
NativeRelinkPaths native_relink_paths(const std::filesystem::path& metadata_dir, std::string_view board_key,
                                      std::string_view profile_id);

std::filesystem::path esp32_library_relink_path(const std::filesystem::path& metadata_dir,
                                                std::string_view board_key, std::string_view profile_id);

// The force-rebuild markers of a board: the builds root joined with each of its cache keys (in the
// order given) and ".force-rebuild".
std::vector<std::filesystem::path> force_rebuild_marker_paths(const std::filesystem::path& builds_root,
                                                              std::span<const std::string> board_keys);

// A setting switched on: trimmed and in any letter case, "1", "on", "yes" or "true".
bool setting_is_truthy(const std::optional<std::string>& setting);

// Whether the global library root joins the library search: always for portable-fast and release,
// for the other profiles only when the setting says "1", "on", "yes" or "true".
bool include_global_library_root(build_services::CompileProfileKind profile,
                                 const std::optional<std::string>& setting);

// The text after "ai-candidate:", or none.
std::optional<std::string> strip_ai_candidate_prefix(const std::optional<std::string>& label);

// A candidate UUID as 32 lower-case hexadecimal digits; "Invalid AI candidate identity" otherwise.
Result<std::optional<std::string>> normalize_ai_candidate_identity(const std::optional<std::string>& label);

// The label, or "source".
std::string label_or_source(const std::optional<std::string>& label);

struct Esp32LibraryBaseline {
    std::string properties_digest;
    std::string project_name;
};

// The Release properties digest and project name an ESP32 library baseline records.
Result<Esp32LibraryBaseline> esp32_library_baseline_digest(
    const Result<platform_config::PlatformPropertyMap>& properties);

// True when `path` is `root` or lies below it, compared as forward-slash texts with case.
// Removes every other ".ino" file (extension in any case) directly in the sketch folder, so the
// Arduino CLI compiles exactly the one sketch file; links and folders stay.
void remove_stale_sketch_files(const std::filesystem::path& sketch_folder, std::string_view sketch_file_name);

bool path_is_same_or_under(const std::filesystem::path& path, const std::filesystem::path& root);

// The newest modification time, in milliseconds, of the .h, .hh and .hpp files directly in `dir`; 0 when
// there is none.
platform::fs::uint128 newest_header_mtime(const std::filesystem::path& dir);

// 64-bit FNV-1a of the bytes as 16 lower-case hexadecimal digits.
std::string fnv1a64_hex(std::string_view bytes);

// The largest cut position not above `limit` that splits no UTF-8 character.
std::size_t floor_char_boundary(std::string_view text, std::size_t limit);

enum class NativeRelinkEngine { avr, samd };

// The clean Arduino CLI baseline was committed but the retained dirty marker could not be removed.
Error dirty_marker_clear_error(NativeRelinkEngine engine, const Error& cause);

// NativeRelink state bound to an install could not be invalidated before a migration.
Error install_bound_invalidation_error(const Error& cause);

// NativeRelink state could not be invalidated before a forced rebuild.
Error forced_rebuild_invalidation_error(NativeRelinkEngine engine, const Error& cause);

enum class SourceLanguage { assembly, c };

// Fast Relink met a source for which the board has no native recipe.
Error missing_native_recipe_error(SourceLanguage language, const std::filesystem::path& source);

}  // namespace zarn::engine::pipeline
