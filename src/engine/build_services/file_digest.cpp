#include "engine/build_services/file_digest.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace zarn::engine::build_services {

Result<std::uint64_t> feed_open_file(hash::Sha256& digest, const platform::fs::Fd& file,
                                     const std::filesystem::path& path) {
    std::uint64_t size = 0;
    char block[65536];
    while (true) {
        const ssize_t count = ::read(file.get(), block, sizeof block);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return fail("cannot read {}: {}", path.string(), platform::fs::SystemError{errno}.text());
        }
        if (count == 0) {
            return size;
        }
        digest.update(std::string_view(block, static_cast<std::size_t>(count)));
        size += static_cast<std::uint64_t>(count);
    }
}

Result<FileSha256> sha256_open_file(const platform::fs::Fd& file, const std::filesystem::path& path) {
    hash::Sha256 digest;
    const std::uint64_t size = ZARN_TRY(feed_open_file(digest, file, path));
    return FileSha256{size, digest.finish_hex()};
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
    const platform::fs::Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    Result<FileSha256> digest = sha256_open_file(file, path);
    if (!digest) {
        return std::nullopt;
    }
    return std::move(digest->sha256);
}

}  // namespace zarn::engine::build_services
