#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

// The trace that library installs from addresses and registries leave in the data root.
namespace zarn::app::libraries {

inline constexpr std::string_view k_install_debug_log_file = "install_debug.log";
// Beyond this the log moves to "install_debug.log.1" (replacing the older one) and starts again.
inline constexpr std::uint64_t k_install_debug_log_max_bytes = 1u << 20;

// "[YYYY-MM-DD HH:MM:SS.mmm] " in local time.
std::string install_debug_log_stamp(std::chrono::system_clock::time_point moment);

// Appends "[stamp] message\n" in one write; every failure is ignored.
void append_install_debug_log(const std::filesystem::path& data_root, std::string_view message);

// The log's text, at most its last `k_install_debug_log_max_bytes`; "No log file found at <path>"
// when there is none.
Result<std::string> read_install_debug_log(const std::filesystem::path& data_root);

}  // namespace zarn::app::libraries
