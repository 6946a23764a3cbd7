#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::platform::fs {

// Why a guarded file operation refused a path; callers that classify failures map these one to one.
enum class GuardFailure { invalid_path, unsafe_filesystem_entry, missing_file };

struct GuardError {
    GuardFailure kind = GuardFailure::invalid_path;
    std::string message;

    friend bool operator==(const GuardError&, const GuardError&) = default;
};

template <class T>
using GuardResult = std::expected<T, GuardError>;

// True for a single, non-empty name other than "." and "..", without '/', '\' or control characters
// (U+0000-U+001F, U+007F-U+009F). `name` must be valid UTF-8.
bool is_safe_file_name(std::string_view name);

// The absolute path rebuilt from its components without "." and empty ones; ".." is refused.
// Nothing is resolved on disk.
GuardResult<std::filesystem::path> normalize_absolute_path(const std::filesystem::path& path);

// The canonical path of an existing folder that is itself no link.
GuardResult<std::filesystem::path> require_ordinary_directory(const std::filesystem::path& path);

}  // namespace zarn::platform::fs
