#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error/error.hpp"
#include "base/hash/sha256.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::build_services {

struct FileSha256 {
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

// Feeds the rest of an open file into `digest`, read in blocks; the number of bytes fed.
Result<std::uint64_t> feed_open_file(hash::Sha256& digest, const platform::fs::Fd& file,
                                     const std::filesystem::path& path);

// Size and SHA-256 of the rest of an open file, read in blocks; `path` only names it in messages.
Result<FileSha256> sha256_open_file(const platform::fs::Fd& file, const std::filesystem::path& path);

// SHA-256 of a whole file (links followed); none when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace zarn::engine::build_services
