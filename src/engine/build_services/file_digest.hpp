#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error/error.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::build_services {

struct FileSha256 {
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// Size and SHA-256 of the rest of an open file, read in blocks; `path` only names it in messages.
Result<FileSha256> sha256_open_file(const platform::fs::Fd& file, const std::filesystem::path& path);

// SHA-256 of a whole file (links followed); none when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace zarn::engine::build_services
