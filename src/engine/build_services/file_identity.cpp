/*
 * Identifies files and folders through open handles, so that the checks concern the entry that was
 * opened and not whatever its path names later. open_file_identity chains the steps: open,
 * determine the kind, take two agreeing status reads, then compare the handle's final path with
 * the root. hash_file_with_identity repeats the identity check after reading the content. A step
 * that fails ends in an empty result without a reason.
 */
#include "engine/build_services/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>
#include <system_error>

#include "base/text/utf8.hpp"
#include "engine/build_services/real_paths.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_digest.hpp"

namespace zarn::engine::build_services {

namespace fs = std::filesystem;

std::optional<IdentityKind> identity_kind(const struct stat& status) {
    if (S_ISREG(status.st_mode)) {
        return IdentityKind::file;
    }
    if (S_ISDIR(status.st_mode)) {
        return IdentityKind::directory;
    }
    return std::nullopt;
}

// A time of 1 second and 500,000,000 nanoseconds gives 1,500,000,000. Both operations are checked
// for overflow, and a negative result is refused before the cast, which would turn it into a huge
// positive number.
std::optional<std::uint64_t> nanoseconds_since_epoch(const std::timespec& time) {
    constexpr std::int64_t k_nanos_per_second = 1'000'000'000;
    std::int64_t nanos = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(time.tv_sec), k_nanos_per_second, &nanos) ||
        __builtin_add_overflow(nanos, static_cast<std::int64_t>(time.tv_nsec), &nanos) || nanos < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(nanos);
}

std::optional<platform::fs::FileIdentity> file_identity_from_status(const struct stat& status) {
    const auto changed = nanoseconds_since_epoch(status.st_ctim);
    // A change time of exactly 0 is refused, while a modification time of 0 passes: the latter
    // only has to be representable.
    if (!identity_kind(status) || !changed || *changed == 0 || !nanoseconds_since_epoch(status.st_mtim)) {
        return std::nullopt;
    }
    return platform::fs::identity_of(status);
}

std::optional<platform::fs::FileIdentity> file_identity_by_handle(const platform::fs::Fd& handle, IdentityKind kind) {
    // Two reads that must agree: a file rewritten between them is not given an identity.
    struct stat first {};
    struct stat second {};
    // identity_kind gives none for links and devices, which never equals `kind`, so such handles
    // fail here too.
    if (platform::fs::disk::look(handle.get(), first) != 0 || platform::fs::disk::look(handle.get(), second) != 0 ||
        identity_kind(first) != kind || platform::fs::identity_of(first) != platform::fs::identity_of(second)) {
        return std::nullopt;
    }
    return file_identity_from_status(first);
}

std::optional<std::string> final_path_by_handle(const platform::fs::Fd& handle) {
    auto path = platform::fs::final_path(handle);
    // Handles without a place in the file system, such as pipes, resolve to text that is no
    // absolute path.
    if (!path || !path->is_absolute()) {
        return std::nullopt;
    }
    std::string text = path->string();
    // A deleted file's link text carries this suffix; such a handle has no path inside any root.
    if (text.ends_with(" (deleted)")) {
        return std::nullopt;
    }
    return text;
}

bool path_within_root(std::string_view path, std::string_view root) {
    // "/a/" and "/a" must mean the same root; the size check keeps "/" itself from becoming empty.
    while (root.size() > 1 && root.ends_with('/')) {
        root.remove_suffix(1);
    }
    if (!path.starts_with(root)) {
        return false;
    }
    // The byte after the root must be a slash, otherwise "/a/bc" would count as lying in "/a/b".
    // The root "/" already ends in that slash and needs its own case.
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

std::optional<OpenedIdentity> open_file_identity(const fs::path& path, std::string_view root) {
    // O_PATH needs no read permission on the file. Together with O_NOFOLLOW it opens a final link
    // itself instead of failing, and identity_kind then turns the link away.
    platform::fs::Fd handle(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!handle.valid() || platform::fs::disk::look(handle.get(), status) != 0) {
        return std::nullopt;
    }
    const std::optional<IdentityKind> kind = identity_kind(status);
    auto identity = kind ? file_identity_by_handle(handle, *kind) : std::nullopt;
    if (!identity) {
        return std::nullopt;
    }
    const auto final = final_path_by_handle(handle);
    if (!final || !path_within_root(*final, root)) {
        return std::nullopt;
    }
    return OpenedIdentity{std::move(handle), *identity, *kind};
}

std::optional<platform::fs::Fd> open_read_no_follow(const fs::path& path) {
    auto file = platform::fs::open_regular_no_follow(path);
    if (!file) {
        return std::nullopt;
    }
    return std::move(*file);
}

std::optional<HashedContent> hash_file_with_identity(const platform::fs::Fd& file,
                                                     const platform::fs::FileIdentity& expected) {
    // The size limit is checked before any reading, and the rewind makes the digest cover the
    // whole file even if the handle was read before.
    if (expected.size > k_max_identity_content_bytes || ::lseek(file.get(), 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    hash::Sha256 hasher;
    const auto total = platform::fs::feed_open_file(hasher, file, expected.size);
    // Checked after the reading, so a file that was shortened or rewritten meanwhile yields none
    // instead of a digest that does not belong to `expected`.
    if (!total || *total != expected.size || file_identity_by_handle(file, IdentityKind::file) != expected) {
        return std::nullopt;
    }
    return HashedContent{hasher.finish(), *total};
}

std::optional<fs::path> canonical_path(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::string> canonicalize_real_directory(const fs::path& path) {
    const std::optional<fs::path> canonical = canonical_real_directory(path);
    if (!canonical) {
        return std::nullopt;
    }
    if (!text::is_valid_utf8(canonical->native())) {
        return std::nullopt;
    }
    return canonical->string();
}

}  // namespace zarn::engine::build_services
