#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/hash/sha256.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::build_services {

enum class IdentityKind { file, directory };

// The kind of a regular file or folder; none for links, devices and pipes.
std::optional<IdentityKind> identity_kind(const struct stat& status);

// Nanoseconds since 1970 of a file time; none before 1970 or past what 64 bits hold.
std::optional<std::uint64_t> nanoseconds_since_epoch(const std::timespec& time);

// The identity of a regular file or folder from one status read; none for links, devices, pipes or a
// time before 1970.
std::optional<platform::fs::FileIdentity> file_identity_from_status(const struct stat& status);

// The identity of an open entry of the kind `kind`; none for another kind, a time before 1970, or an
// entry that changed between the two reads that must agree.
std::optional<platform::fs::FileIdentity> file_identity_by_handle(const platform::fs::Fd& handle, IdentityKind kind);

// The path the open handle has now, as the kernel resolves it.
std::optional<std::string> final_path_by_handle(const platform::fs::Fd& handle);

// True when `path` is `root` or lies below it; compared byte for byte (Linux paths keep case).
bool path_within_root(std::string_view path, std::string_view root);

struct OpenedIdentity {
    platform::fs::Fd handle;
    platform::fs::FileIdentity identity;
    IdentityKind kind = IdentityKind::file;
};

// Opens the path for its attributes only, without following a final link, and identifies it; none
// unless the handle's final path lies within `root`.
std::optional<OpenedIdentity> open_file_identity(const std::filesystem::path& path, std::string_view root);

// Opens an ordinary file for reading without following a final link.
std::optional<platform::fs::Fd> open_read_no_follow(const std::filesystem::path& path);

// Files larger than this are never hashed for an identity.
inline constexpr std::uint64_t k_max_identity_content_bytes = 67'108'864;

struct HashedContent {
    hash::Sha256Digest sha256{};
    std::uint64_t bytes = 0;
};

// SHA-256 of the whole content of an open file of at most 64 MiB, read from its start; none unless
// the byte count and the identity afterwards still match `expected`, a file's identity.
std::optional<HashedContent> hash_file_with_identity(const platform::fs::Fd& file,
                                                     const platform::fs::FileIdentity& expected);

// The path with links and "." / ".." resolved; none when any part of it cannot be resolved.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The canonical text of a folder that is itself no link; none otherwise and for text that is not UTF-8.
std::optional<std::string> canonicalize_real_directory(const std::filesystem::path& path);

}  // namespace zarn::engine::build_services
