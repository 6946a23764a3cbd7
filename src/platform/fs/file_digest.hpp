#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "platform/fs/fd.hpp"

namespace zarn::platform::fs {

// Why a file's digest could not be taken.
struct DigestError {
    enum class Kind { read_failed, too_large } kind = Kind::read_failed;
    SystemError system;  // for a failed read
};

// SHA-256 of the rest of an open file, read in 64 KiB blocks, as 64 lower-case hexadecimal
// characters; a file with more than `limit` bytes is refused.
std::expected<std::string, DigestError> sha256_of_open_file(const Fd& file,
                                                            std::optional<std::size_t> limit = std::nullopt);

}  // namespace zarn::platform::fs
