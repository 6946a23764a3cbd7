#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

// File services shared by the two sides of the prebuild restore guard: the writer that records the
// response files of a build and the restore mode that puts their times back.
namespace zarn::engine::prebuild_restore {

inline constexpr std::size_t k_manifest_max_bytes = 262'144;
inline constexpr std::size_t k_manifest_max_entries = 128;
inline constexpr std::uint64_t k_response_file_max_bytes = 4'194'304;
inline constexpr std::uint64_t k_response_files_max_total_bytes = 16'777'216;
inline constexpr std::uint64_t k_manifest_lifetime_ms = 21'600'000;
inline constexpr std::size_t k_guard_text_max_bytes = 4096;
inline constexpr std::uint32_t k_manifest_schema_version = 1;

// The bytes of a regular file (the entry itself, no link followed) of at most `limit` bytes. Errors: "not a
// regular non-reparse file: <path>", "file exceeds <limit> byte limit", "file grew beyond byte limit while
// reading", or the system's text.
Result<std::string> read_bounded_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// SHA-256 (64 lower-case hexadecimal digits) of a plain file of at most 4 MiB.
Result<std::string> bounded_file_sha256_hex(const std::filesystem::path& path);

// The text without surrounding Unicode white space; "invalid <label>" when nothing remains, more than
// 4096 bytes remain, or it holds NUL, LF or CR.
Result<std::string> validate_guard_text(std::string_view text, std::string_view label);

void remove_file_ignoring_errors(const std::filesystem::path& path);

// True for a name the guard may record: not empty, not "." or "..", no separator ('/' or '\\') and no
// control character.
bool is_ordinary_name_component(std::string_view name);

// True for a non-empty "/"-separated path of ordinary names that starts with no drive ("C:").
bool is_ordinary_relative_path(std::string_view text);

// Milliseconds since the Unix epoch now (seconds * 1000 + nanoseconds / 1e6, saturating); none when the
// clock lies before the epoch.
std::optional<std::uint64_t> unix_millis_now();

}  // namespace zarn::engine::prebuild_restore
