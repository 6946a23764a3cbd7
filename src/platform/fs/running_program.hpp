#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace zarn::platform::fs {

// The kernel's link to the running program's file. Looked at or opened through it, that is the very file
// that runs, even when its path was replaced or removed since the program started.
inline constexpr char k_running_program_link[] = "/proc/self/exe";

// Where the running program's file is (the link's target; it ends " (deleted)" once the file was
// removed); the system's error when the link cannot be read.
std::expected<std::filesystem::path, std::error_code> running_program();

}  // namespace zarn::platform::fs
