#include "platform/fs/file_digest.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "base/hash/sha256.hpp"

namespace zarn::platform::fs {

std::expected<std::string, DigestError> sha256_of_open_file(const Fd& file,
                                                            std::optional<std::size_t> limit) {
    hash::Sha256 hasher;
    std::array<char, 64 * 1024> block{};
    std::size_t total = 0;
    for (;;) {
        const ssize_t count = ::read(file.get(), block.data(), block.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(DigestError{DigestError::Kind::read_failed, SystemError{errno}});
        }
        if (count == 0) {
            return hasher.finish_hex();
        }
        total += static_cast<std::size_t>(count);
        if (limit && total > *limit) {
            return std::unexpected(DigestError{DigestError::Kind::too_large, {}});
        }
        hasher.update(std::string_view(block.data(), static_cast<std::size_t>(count)));
    }
}

}  // namespace zarn::platform::fs
