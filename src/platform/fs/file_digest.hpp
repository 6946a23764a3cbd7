#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/hash/sha256.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::platform::fs {

// Why a file's digest could not be taken.
struct DigestError {
    enum class Kind { read_failed, too_large } kind = Kind::read_failed;
    SystemError system;  // for a failed read
};

// Feeds the rest of an open file into `digest`, read in 64 KiB blocks and, past its first MiB, read
// ahead on another thread while this one hashes; the number of bytes fed. A file with more than `limit`
// bytes is refused.
std::expected<std::uint64_t, DigestError> feed_open_file(hash::Sha256& digest, const Fd& file,
                                                         std::optional<std::uint64_t> limit = std::nullopt);

// SHA-256 of the rest of an open file, read as `feed_open_file` reads it, as 64 lower-case hexadecimal
// characters; a file with more than `limit` bytes is refused.
std::expected<std::string, DigestError> sha256_of_open_file(const Fd& file,
                                                            std::optional<std::size_t> limit = std::nullopt);

}  // namespace zarn::platform::fs
