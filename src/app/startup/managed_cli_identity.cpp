/*
 * Hashes an executable through an open descriptor, either to compare it with an expected SHA-256
 * or to report the running program's own. A CLI that matches has its descriptor moved into a
 * process-wide map, keyed by path and guarded by a mutex, so it outlives the call. The running
 * program's digest is cached without keeping a descriptor.
 */
#include "app/startup/managed_cli_identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "base/hash/sha256.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_digest.hpp"

namespace zarn::app::startup {
namespace fs = std::filesystem;

namespace {

// 134,217,728 bytes, shared by the CLI and the running program.
constexpr std::size_t k_identity_limit_bytes = 128 * 1024 * 1024;

std::optional<std::string> bounded_digest(const platform::fs::Fd& file) {
    auto digest = platform::fs::sha256_of_open_file(file, k_identity_limit_bytes);
    return digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
}

struct LockedIdentity {
    platform::fs::Fd file;
    std::string sha256;
};

runtime::PoisonMutex<std::map<fs::path, LockedIdentity>>& locked_identities() {
    static runtime::PoisonMutex<std::map<fs::path, LockedIdentity>> identities;
    return identities;
}

}  // namespace

Result<void> lock_and_authenticate_managed_arduino_cli(const fs::path& path,
                                                       std::string_view expected_sha256) {
    // Normalised before the check, so padding or upper-case digits in the given digest do not
    // count as a mismatch.
    const std::string expected = text::to_ascii_lowercase(text::trim_white_space(expected_sha256));
    if (!hash::is_sha256_hex(expected)) {
        return fail("managed Arduino CLI SHA-256 is invalid");
    }
    platform::fs::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The digest comes from the very descriptor stored below; reopening the path could reach a
    // file swapped in meanwhile.
    const auto actual = file.valid() ? bounded_digest(file) : std::nullopt;
    if (!actual) {
        return fail("managed Arduino CLI could not be locked and authenticated: {}", path.string());
    }
    if (*actual != expected) {
        return fail("managed Arduino CLI changed after installation: {}", path.string());
    }
    auto identities = locked_identities().lock();
    if (identities.damaged()) {
        return fail("managed Arduino CLI identity cache is unavailable");
    }
    (*identities)[path] = LockedIdentity{std::move(file), expected};
    return {};
}

const std::optional<std::string>& current_executable_sha256() {
    // A failure is cached too: later calls return the same empty value without retrying.
    static const std::optional<std::string> digest = [] {
        platform::fs::Fd file(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
        return file.valid() ? bounded_digest(file) : std::nullopt;
    }();
    return digest;
}

}  // namespace zarn::app::startup
