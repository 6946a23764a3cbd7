#include "platform/fs/file_digest.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace zarn::platform::fs {

std::expected<std::uint64_t, DigestError> feed_open_file(hash::Sha256& digest, const Fd& file,
                                                         std::optional<std::uint64_t> limit) {
    std::array<char, 64 * 1024> block{};
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t count = ::read(file.get(), block.data(), block.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(DigestError{DigestError::Kind::read_failed, SystemError{errno}});
        }
        if (count == 0) {
            return total;
        }
        total += static_cast<std::uint64_t>(count);
        if (limit && total > *limit) {
            return std::unexpected(DigestError{DigestError::Kind::too_large, {}});
        }
        digest.update(std::string_view(block.data(), static_cast<std::size_t>(count)));
    }
}

std::expected<std::string, DigestError> sha256_of_open_file(const Fd& file,
                                                            std::optional<std::size_t> limit) {
    hash::Sha256 hasher;
    const auto fed = feed_open_file(hasher, file, limit);
    if (!fed) {
        return std::unexpected(fed.error());
    }
    return hasher.finish_hex();
}

}  // namespace zarn::platform::fs
