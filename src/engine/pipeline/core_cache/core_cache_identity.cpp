/*
 * Ties a compiled Core archive to a record stored beside it, so that a later step can tell whether
 * the archive fits the build it wants. Writing hashes the archive, puts the digest into a copy of
 * the expected identity and stores that as JSON; reading parses the record, compares its fields
 * and then hashes the archive again. The caller supplies the expected identity both ways, and any
 * digest in it is ignored. Reading turns failures into an empty optional, while writing reports
 * them as errors.
 */
#include "engine/pipeline/core_cache/core_cache_identity.hpp"

#include <system_error>

#include "base/json/codec.hpp"
#include "base/path_text/path_text.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_memo.hpp"

namespace zarn::engine::pipeline::core_cache {

namespace fs = std::filesystem;

namespace {

// Limit handed to the read of the identity file, 1048576 bytes, so that a damaged or foreign file
// under that name is not loaded whatever its size.
constexpr std::size_t k_identity_file_max_bytes = 1024 * 1024;

// SHA-256 of the archive, an ordinary file reached without a final link. Several steps of every compile
// vouch for the same archive: it is read again only once it changed.
std::optional<std::string> archive_digest(const fs::path& folder) {
    const auto digest = platform::fs::sha256_of_file_kept(core_archive_path(folder));
    return digest ? std::optional(hash::to_hex(*digest)) : std::nullopt;
}

Result<void> create_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail("Failed to create {}: {}", path_text::to_forward_slash_path(folder), error.message());
    }
    return {};
}

}  // namespace

fs::path core_archive_path(const fs::path& folder) {
    return folder / "core" / "core.a";
}

fs::path core_cache_identity_path(const fs::path& folder) {
    return folder / documents::k_core_cache_identity_file_name;
}

std::optional<CoreCacheIdentity> measure_core_cache_identity(const fs::path& folder,
                                                             const CoreCacheIdentity& expected) {
    std::optional<std::string> digest = archive_digest(folder);
    if (!digest) {
        return std::nullopt;
    }
    // The fields other than the digest are taken over unchecked: measuring tells which bytes the
    // archive has, not which board or profile they were built for. That the two belong together is
    // for the caller to know.
    CoreCacheIdentity identity = expected;
    identity.core_archive_sha256 = std::move(*digest);
    return identity;
}

Result<void> record_core_cache_identity(const fs::path& folder, const CoreCacheIdentity& measured) {
    ZARN_TRY(create_folder(folder));
    return platform::fs::write_file_atomically(core_cache_identity_path(folder),
                                               json::serialize(measured, json::Layout::pretty),
                                               platform::fs::Durability::rebuildable);
}

Result<void> write_core_cache_identity(const fs::path& folder, const CoreCacheIdentity& expected) {
    // The folder is made before the archive is measured, so a call that fails for want of an
    // archive can still leave a new, empty folder.
    ZARN_TRY(create_folder(folder));
    const std::optional<CoreCacheIdentity> measured = measure_core_cache_identity(folder, expected);
    if (!measured) {
        return fail("Core archive is missing or unreadable");
    }
    return record_core_cache_identity(folder, *measured);
}

// The managed CLI flag must be set on both sides: two identities that both lack it agree and are
// still refused. The digest only has to be present, as comparing it needs the archive.
bool identity_is_trusted(const CoreCacheIdentity& identity, const CoreCacheIdentity& expected) {
    return expected.managed_cli_identity_available && identity.managed_cli_identity_available &&
           identity.schema_version == expected.schema_version && identity.fqbn == expected.fqbn &&
           identity.profile == expected.profile && identity.signature == expected.signature &&
           !identity.core_archive_sha256.empty();
}

std::optional<CoreCacheIdentity> read_core_cache_identity(const fs::path& folder,
                                                          const CoreCacheIdentity& expected) {
    if (!expected.managed_cli_identity_available) {
        return std::nullopt;
    }
    const auto text =
        platform::fs::read_regular_file_bounded(core_cache_identity_path(folder), k_identity_file_max_bytes);
    if (!text) {
        return std::nullopt;
    }
    auto stored = documents::deserialize_core_cache_identity(*text);
    if (!stored || !identity_is_trusted(*stored, expected)) {
        return std::nullopt;
    }
    // An unreadable archive gives an empty optional, which differs from any stored string, so this
    // one comparison also refuses a missing archive.
    if (archive_digest(folder) != stored->core_archive_sha256) {
        return std::nullopt;
    }
    return std::move(*stored);
}

bool has_core_cache_identity(const fs::path& folder, const CoreCacheIdentity& expected) {
    return read_core_cache_identity(folder, expected).has_value();
}

bool has_core_archive(const fs::path& folder) {
    // Only presence counts here. An archive in one of the last three places is found, yet
    // read_core_cache_identity hashes core/core.a alone and would not accept it.
    for (const fs::path& place : {folder / "core" / "core.a", folder / "core.a",
                                  folder / "build" / "core" / "core.a", folder / "build" / "core.a"}) {
        if (platform::fs::disk::exists(place)) {
            return true;
        }
    }
    return false;
}

bool any_dir_has_valid_core_cache(const std::vector<fs::path>& candidates,
                                  const CoreCacheIdentity& expected) {
    for (const fs::path& candidate : candidates) {
        // The two file checks are cheap and come before the identity, whose check may hash the
        // archive.
        if (sysroot::is_real_directory(candidate) &&
            platform::fs::disk::is_plain_file(core_archive_path(candidate)) &&
            has_core_cache_identity(candidate, expected)) {
            return true;
        }
    }
    return false;
}

}  // namespace zarn::engine::pipeline::core_cache
