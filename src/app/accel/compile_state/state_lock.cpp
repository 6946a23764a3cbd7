/*
 * Gives the compile state folder its path, its creation, a lock shared between processes and the
 * replacement of a file in it. The folder has to be created first, because opening the lock file
 * does not make it. `next_state_temp_name` supplies a fresh name for `replace_state_file`, which
 * itself takes no lock.
 */
#include "app/accel/compile_state/state_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "platform/fs/disk.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::app::accel {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::fs::disk;

constexpr std::chrono::milliseconds k_lock_retry{10};
constexpr std::chrono::seconds k_lock_patience{3};

}  // namespace

std::optional<platform::fs::FileIdentity> state_file_identity(const fs::path& path) {
    struct stat status {};
    if (disk::look_following(path.c_str(), status) != 0) {
        return std::nullopt;
    }
    return platform::fs::identity_of(status);
}

fs::path compile_state_dir(const fs::path& root) {
    return root / "state";
}

Result<void> create_compile_state_dir(const fs::path& state_dir) {
    std::error_code error;
    fs::create_directories(state_dir, error);
    if (error || !disk::is_folder(state_dir)) {
        return fail("create state dir {}", state_dir.string());
    }
    return {};
}

Result<platform::fs::Fd> lock_compile_metrics(const fs::path& state_dir) {
    const fs::path path = state_dir / k_compile_metrics_lock_name;
    const auto start = std::chrono::steady_clock::now();
    int last_error = 0;
    for (;;) {
        // Close-on-exec keeps the descriptor out of programs started meanwhile, which would
        // otherwise go on holding the lock after this process closed it. A symbolic link under the
        // lock's name makes the open fail.
        platform::fs::Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (file.valid() && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
            return file;
        }
        // A failed open is retried like a busy lock, so a missing folder is also reported after 3
        // s, with the reason of the last try.
        last_error = errno;
        if (std::chrono::steady_clock::now() - start >= k_lock_patience) {
            break;
        }
        std::this_thread::sleep_for(k_lock_retry);
    }
    return std::unexpected(Error{fmt::format("lock compile metrics {}", path.string()),
                                 {platform::fs::SystemError{last_error}.text()}});
}

std::string next_state_temp_name(std::string_view name_prefix) {
    // Names only need to differ between writers of this process; the pid tells processes apart.
    static std::atomic<std::uint64_t> counter{0};
    // For prefix `x-` and pid 41 the names run `x-41-0`, `x-41-1`, and so on.
    return fmt::format("{}{}-{}", name_prefix, ::getpid(), counter.fetch_add(1));
}

Result<void> replace_state_file(const fs::path& state_dir, const std::string& temp_name,
                                const fs::path& target, std::string_view text,
                                std::string_view create_failure, std::string_view replace_failure) {
    auto temp = platform::fs::TempFile::create(state_dir, temp_name, 0644);
    if (!temp) {
        return std::unexpected(Error{fmt::format("{}{}", create_failure, (state_dir / temp_name).string()),
                                     {temp.error().text()}});
    }
    if (auto written = platform::fs::write_all(temp->file(), text); !written) {
        return fail(written.error().text());
    }
    // Only the target's file name is handed on, so the target has to lie in `state_dir`; its full
    // path serves the error text.
    if (auto moved = temp->move_into_place(target.filename().string(), platform::fs::ExistingFile::replace);
        !moved) {
        return std::unexpected(
            Error{fmt::format("{}{}", replace_failure, target.string()), {moved.error().text()}});
    }
    return {};
}

}  // namespace zarn::app::accel
