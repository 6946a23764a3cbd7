#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::app::forge {

// Proves under an open handle that the activated Arduino CLI at `path` still has the activation's digest
// and keeps the handle, with the digest, for the rest of the process.
Result<void> lock_and_authenticate_managed_arduino_cli(const std::filesystem::path& path,
                                                       std::string_view expected_sha256);

// SHA-256 of the executable at `path` (no link, at most 128 MiB), hashed again unless the process's memo
// holds the digest of the file at the version it has now.
std::optional<std::string> compute_cached_cli_identity(const std::filesystem::path& path);

}  // namespace zarn::app::forge
