/*
 * Hashes files in two layers: the functions taking an open handle return an error with the
 * system's reason, while the path-based one opens the file itself and turns every failure into an
 * empty result.
 */
#include "engine/build_services/file_digest.hpp"

#include <fcntl.h>

#include "platform/fs/file_digest.hpp"

namespace zarn::engine::build_services {

Result<std::uint64_t> feed_open_file(hash::Sha256& digest, const platform::fs::Fd& file,
                                     const std::filesystem::path& path) {
    const auto fed = platform::fs::feed_open_file(digest, file);
    if (!fed) {
        return fail("cannot read {}: {}", path.string(), fed.error().system.text());
    }
    return *fed;
}

Result<FileSha256> sha256_open_file(const platform::fs::Fd& file, const std::filesystem::path& path) {
    hash::Sha256 digest;
    // Feeding starts at the handle's current position, so a caller who has already read from it
    // gets the digest of the remainder.
    const std::uint64_t size = ZARN_TRY(feed_open_file(digest, file, path));
    return FileSha256{size, digest.finish_hex()};
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer.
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
