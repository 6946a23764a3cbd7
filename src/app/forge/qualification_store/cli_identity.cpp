#include "app/forge/qualification_store/cli_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <map>
#include <memory>
#include <system_error>

#include "app/forge/qualification_store/store_files.hpp"
#include "base/hash/sha256.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/file_digest.hpp"
#include "platform/fs/file_memo.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

struct StableFileIdentity {
    fs::path canonical_path;
    std::uintmax_t size = 0;
    disk::WriteTime last_write_time;
};

// An ordinary file that is no link, seen through its path (anything there but a folder or a link) and
// then through its canonical path.
std::optional<StableFileIdentity> read_stable_file_identity(const fs::path& path) {
    const disk::Kind kind = disk::kind(path, disk::Links::own);
    if (kind != disk::Kind::file && kind != disk::Kind::special) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    const disk::Entry entry = disk::entry(canonical, disk::Links::own);
    const std::optional<disk::WriteTime> written = entry.write_time();
    if (entry.kind != disk::Kind::file || !written) {
        return std::nullopt;
    }
    return StableFileIdentity{std::move(canonical), entry.size, *written};
}

struct ManagedCliIdentity {
    StableFileIdentity file;
    std::string sha256;
    // The open handle the digest was read through.
    std::shared_ptr<platform::fs::Fd> handle;
    // The file's version as the handle saw it, with when the read began.
    platform::fs::FileVersion version;
    std::timespec read_started{};
};

// The handles of the activated executables, kept open for the rest of the process.
runtime::PoisonMutex<std::map<fs::path, std::shared_ptr<platform::fs::Fd>>>& held_cli_handles() {
    static runtime::PoisonMutex<std::map<fs::path, std::shared_ptr<platform::fs::Fd>>> handles;
    return handles;
}

// The digest read through one open handle of a file that kept its identity while it was read.
std::optional<ManagedCliIdentity> hash_locked_managed_cli(const fs::path& path) {
    const std::timespec read_started = platform::fs::file_clock_now();
    const auto first = read_stable_file_identity(path);
    if (!first || first->size > k_executable_read_limit) {
        return std::nullopt;
    }
    auto handle =
        std::make_shared<platform::fs::Fd>(::open(first->canonical_path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!handle->valid() || disk::look(handle->get(), status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uintmax_t>(status.st_size) != first->size) {
        return std::nullopt;
    }
    auto digest = platform::fs::sha256_of_open_file(*handle, k_executable_read_limit);
    const auto second = digest ? read_stable_file_identity(first->canonical_path) : std::nullopt;
    if (!second || second->canonical_path != first->canonical_path || second->size != first->size ||
        second->last_write_time != first->last_write_time) {
        return std::nullopt;
    }
    return ManagedCliIdentity{*first, std::move(*digest), std::move(handle),
                              platform::fs::FileVersion{platform::fs::identity_of(status), std::nullopt},
                              read_started};
}

// Keeps the digest while the file keeps the version it was read at, in the one entry where a compile's
// look-up of the same program finds it.
void keep_digest(const ManagedCliIdentity& identity) {
    if (const auto digest = hash::digest_from_hex(identity.sha256)) {
        platform::fs::keep_file_digest(identity.file.canonical_path, identity.version, identity.read_started,
                                       *digest);
    }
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
    keep_digest(*identity);
    auto handles = held_cli_handles().lock();
    if (handles.damaged()) {
        return fail("managed Arduino CLI identity cache is unavailable");
    }
    (*handles)[identity->file.canonical_path] = std::move(identity->handle);
    return {};
}

std::optional<std::string> compute_cached_cli_identity(const fs::path& path) {
    const auto current = read_stable_file_identity(path);
    if (!current || current->size > k_executable_read_limit) {
        return std::nullopt;
    }
    const auto version = platform::fs::file_version(current->canonical_path, platform::fs::FinalLink::refuse);
    if (const auto kept = platform::fs::kept_file_digest(current->canonical_path, version)) {
        return hash::to_hex(*kept);
    }
    auto identity = hash_locked_managed_cli(path);
    if (!identity) {
        return std::nullopt;
    }
    keep_digest(*identity);
    return std::move(identity->sha256);
}

}  // namespace zarn::app::forge
