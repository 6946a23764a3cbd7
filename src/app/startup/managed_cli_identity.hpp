#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::app::startup {

// Checks that the activated Arduino CLI at `path` still has the activation's digest and keeps it open
// for the rest of the process, so the identity the builds rely on is the one that was verified.
Result<void> lock_and_authenticate_managed_arduino_cli(const std::filesystem::path& path,
                                                       std::string_view expected_sha256);

// SHA-256 of the running program, computed once; none when it cannot be read within 128 MiB.
const std::optional<std::string>& current_executable_sha256();

}  // namespace zarn::app::startup
