#include "app/forge/qualification_store/cli_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <system_error>

#include "app/forge/qualification_store/store_files.hpp"
#include "base/hash/sha256.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_digest.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;

struct StableFileIdentity {
    fs::path canonical_path;
    std::uintmax_t size = 0;
    fs::file_time_type last_write_time;
};

// A file that is no directory and no link, seen through its path and then through its canonical path.
std::optional<StableFileIdentity> read_stable_file_identity(const fs::path& path) {
    std::error_code error;
    const auto plain = [&error](const fs::path& candidate) {
        const fs::file_type type = fs::symlink_status(candidate, error).type();
        return !error && type != fs::file_type::directory && type != fs::file_type::symlink &&
               type != fs::file_type::not_found;
    };
    if (!plain(path)) {
        return std::nullopt;
    }
    StableFileIdentity identity{fs::canonical(path, error), 0, {}};
    if (error || !plain(identity.canonical_path)) {
        return std::nullopt;
    }
    identity.size = fs::file_size(identity.canonical_path, error);
    if (error) {
        return std::nullopt;
    }
    identity.last_write_time = fs::last_write_time(identity.canonical_path, error);
    return error ? std::nullopt : std::optional(identity);
}

struct ManagedCliIdentity {
    StableFileIdentity file;
    std::string sha256;
    // The open handle the digest was read through; shared by every copy of the identity.
    std::shared_ptr<platform::fs::Fd> handle;
};

runtime::PoisonMutex<std::map<fs::path, ManagedCliIdentity>>& cli_identity_cache() {
    static runtime::PoisonMutex<std::map<fs::path, ManagedCliIdentity>> cache;
    return cache;
}

// The digest read through one open handle of a file that kept its identity while it was read.
std::optional<ManagedCliIdentity> hash_locked_managed_cli(const fs::path& path) {
    const auto first = read_stable_file_identity(path);
    if (!first || first->size > k_executable_read_limit) {
        return std::nullopt;
    }
    auto handle =
        std::make_shared<platform::fs::Fd>(::open(first->canonical_path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!handle->valid() || ::fstat(handle->get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uintmax_t>(status.st_size) != first->size) {
        return std::nullopt;
    }
    auto digest = platform::fs::sha256_of_open_file(*handle, k_executable_read_limit);
    const auto second = digest ? read_stable_file_identity(first->canonical_path) : std::nullopt;
    if (!second || second->canonical_path != first->canonical_path || second->size != first->size ||
        second->last_write_time != first->last_write_time) {
        return std::nullopt;
    }
    return ManagedCliIdentity{*first, std::move(*digest), std::move(handle)};
}

}  // namespace

Result<void> lock_and_authenticate_managed_arduino_cli(const fs::path& path,
                                                       std::string_view expected_sha256) {
    const std::string expected = text::to_ascii_lowercase(text::trim_white_space(expected_sha256));
    if (!hash::is_sha256_hex(expected)) {
        return fail("managed Arduino CLI SHA-256 is invalid");
    }
    auto identity = hash_locked_managed_cli(path);
    if (!identity) {
        return fail("managed Arduino CLI could not be locked and authenticated: {}", path.string());
    }
    if (identity->sha256 != expected) {
        return fail("managed Arduino CLI changed after installation: {}", path.string());
    }
    auto cache = cli_identity_cache().lock();
    if (cache.damaged()) {
        return fail("managed Arduino CLI identity cache is unavailable");
    }
    const fs::path key = identity->file.canonical_path;
    (*cache)[key] = std::move(*identity);
    return {};
}

std::optional<std::string> compute_cached_cli_identity(const fs::path& path) {
    const auto current = read_stable_file_identity(path);
    if (!current || current->size > k_executable_read_limit) {
        return std::nullopt;
    }
    {
        auto cache = cli_identity_cache().lock();
        if (cache.damaged()) {
            return std::nullopt;
        }
        const auto found = cache->find(current->canonical_path);
        if (found != cache->end() && found->second.file.size == current->size &&
            found->second.file.last_write_time == current->last_write_time &&
            hash::is_sha256_hex(found->second.sha256)) {
            return found->second.sha256;
        }
    }
    auto identity = hash_locked_managed_cli(path);
    if (!identity) {
        return std::nullopt;
    }
    std::string digest = identity->sha256;
    auto cache = cli_identity_cache().lock();
    if (cache.damaged()) {
        return std::nullopt;
    }
    const fs::path key = identity->file.canonical_path;
    (*cache)[key] = std::move(*identity);
    return digest;
}

}  // namespace zarn::app::forge
