#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::app::startup {

// Checks that the activated Arduino CLI at `path` still has the activation's digest and keeps it open
// for the rest of the process, so the identity the builds rely on is the one that was verified.
Result<void> lock_and_authenticate_managed_arduino_cli(const std::filesystem::path& path,
                                                       std::string_view expected_sha256);

// SHA-256 of the running program, computed once; none when it cannot be read within 128 MiB.
const std::optional<std::string>& current_executable_sha256();

// Records the portable qualification roots below `resources` the first time; later calls change nothing.
void register_portable_qualification_roots(const std::filesystem::path& resources);

// The roots recorded by `register_portable_qualification_roots`, empty before it ran.
std::vector<std::filesystem::path> portable_qualification_roots();

}  // namespace zarn::app::startup
