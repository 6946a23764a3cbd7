#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::engine::uploader {

// Errors that name the path or value an engine operation failed on and keep the system's error as cause.

// "<what> does not exist: <path>".
Error context_io_error(std::string_view what, const std::filesystem::path& path, Error cause);

// The canonical path; any failure (also a path that exists but cannot be resolved) is the
// "<what> does not exist: <path>" error.
Result<std::filesystem::path> canonicalize_with_context(const std::filesystem::path& path,
                                                        std::string_view what);

// "Cannot read upload build directory <folder>".
Error read_upload_build_dir_error(const std::filesystem::path& folder, Error cause);
// "Cannot inspect <path>".
Error inspect_dir_error(const std::filesystem::path& path, Error cause);
// "No trusted <tool> found under <folder>" (no cause).
Error untrusted_tool_error(std::string_view tool, const std::filesystem::path& folder);
// "Cannot read <path>".
Error read_file_error(const std::filesystem::path& path, Error cause);
// "Failed to start <program>".
Error start_program_error(const std::filesystem::path& program, Error cause);
// "Failed to wait for <program>".
Error wait_program_error(const std::filesystem::path& program, Error cause);

// The next line of `text` from `offset` on (split at line feeds, a carriage return before one dropped,
// trimmed, empty lines skipped) that is not a MAC address line; `offset` moves past it.
std::optional<std::string> next_non_mac_line(std::string_view text, std::size_t& offset);

// False for a "MAC: ..." or "BASE MAC: ..." line (key compared with blanks collapsed, ignoring case).
bool is_not_mac_line(std::string_view line);

}  // namespace zarn::engine::uploader
