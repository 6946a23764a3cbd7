/*
 * Passes each look and open to the kernel first and then fires a matching pending entry, so the
 * caller holds an answer from before the change. Entries match on resolved path text, so
 * registering and firing must resolve names alike. Clock jumps are kept in `m_jumps` and copied
 * into an environment variable for programs started later. One mutex guards the jumps, the pending
 * entries and the whole-second devices.
 */
#include "platform/fs/fake_disk.hpp"

#include <cstdlib>
#include <utility>

namespace zarn::platform::fs::testing {

namespace {

const std::string k_setting(k_file_clock_setting);

// A path as the kernel resolves the folders on its way; the last name is kept as it is.
std::string resolved(const std::filesystem::path& path) {
    const std::filesystem::path normal = path.lexically_normal();
    std::error_code error;
    // Just the folder is resolved, so an entry registered for a link matches the link and not its
    // target; weakly_canonical also accepts folders that do not exist yet.
    const std::filesystem::path folder = std::filesystem::weakly_canonical(normal.parent_path(), error);
    return error ? normal.string() : (folder / normal.filename()).string();
}

// The path `name` in the open folder `at` names ("" for `at` itself).
std::string path_of(int at, const char* name) {
    const std::string_view below(name);
    if (below.starts_with('/')) {
        return resolved(below);
    }
    std::error_code error;
    const std::filesystem::path folder = at == AT_FDCWD
                                             ? std::filesystem::current_path(error)
                                             : std::filesystem::read_symlink(
                                                   "/proc/self/fd/" + std::to_string(at), error);
    if (error) {
        return std::string(below);
    }
    return below.empty() ? folder.string() : resolved(folder / below);
}

}  // namespace

FakeDisk::FakeDisk() : m_in_place(*this) {
    if (const char* before = std::getenv(k_setting.c_str())) {
        // Copied at once, because a later setenv may overwrite the text getenv points to. Without
        // a value the destructor unsets the variable again.
        m_setting_before = before;
    }
}

FakeDisk::~FakeDisk() {
    if (m_setting_before) {
        ::setenv(k_setting.c_str(), m_setting_before->c_str(), 1);
    } else {
        ::unsetenv(k_setting.c_str());
    }
}

void FakeDisk::advance(std::chrono::nanoseconds ahead) {
    const std::lock_guard lock(m_mutex);
    m_jumps.jump(ahead.count());
    ::setenv(k_setting.c_str(), m_jumps.text().c_str(), 1);
}

void FakeDisk::settle() {
    // Just over the two seconds `settled_for_reuse` asks for: a change at 10.0 s is read at 12.1
    // s, and 10.0 < 10.1.
    advance(std::chrono::milliseconds(2100));
}

void FakeDisk::at(Moment moment, const std::filesystem::path& path, std::function<void()> action) {
    const std::lock_guard lock(m_mutex);
    m_pending.push_back({moment, resolved(path), std::move(action)});
}

void FakeDisk::fail_listing(const std::filesystem::path& path, int code) {
    const std::lock_guard lock(m_mutex);
    m_pending.push_back({Moment::listed, resolved(path), {}, code});
}

void FakeDisk::whole_seconds(const std::filesystem::path& path) {
    struct stat status {};
    // The device is recorded, so every file on that file system is affected; a path that cannot be
    // inspected changes nothing.
    if (::stat(path.c_str(), &status) == 0) {
        const std::lock_guard lock(m_mutex);
        m_whole_seconds.insert(status.st_dev);
    }
}

int FakeDisk::happened(Moment moment, int at, const char* name) {
    std::function<void()> action;
    int error = 0;
    {
        // The lock ends with this block: an action may call `at` or `advance`, which lock the same
        // non-recursive mutex.
        const std::lock_guard lock(m_mutex);
        if (m_pending.empty()) {
            return 0;
        }
        const std::string path = path_of(at, name);
        for (auto pending = m_pending.begin(); pending != m_pending.end(); ++pending) {
            if (pending->moment == moment && pending->path == path) {
                action = std::move(pending->action);
                error = pending->error;
                // Erased before it runs, so it fires once; two entries for the same path and
                // moment fire on successive calls, in the order registered.
                m_pending.erase(pending);
                break;
            }
        }
    }
    if (action) {
        const int saved = errno;
        action();
        errno = saved;
    }
    return error;
}

int FakeDisk::look(int at, const char* name, struct stat& status, int flags) {
    const int answer = m_kernel.look(at, name, status, flags);
    // Resolving the path and running the action can change errno, which the caller reads for the
    // kernel's failure.
    const int saved = errno;
    happened(Moment::looked, at, name);
    errno = saved;
    return answer;
}

int FakeDisk::open(int at, const char* name, int flags, std::uint64_t resolve) {
    const int answer = m_kernel.open(at, name, flags, resolve);
    const int saved = errno;
    happened(Moment::opened, at, name);
    errno = saved;
    return answer;
}

int FakeDisk::listed(int folder) {
    return happened(Moment::listed, folder, "");
}

std::timespec FakeDisk::now() {
    const std::lock_guard lock(m_mutex);
    return m_jumps.now();
}

std::chrono::system_clock::time_point FakeDisk::wall_now() {
    const std::lock_guard lock(m_mutex);
    return std::chrono::system_clock::now() + std::chrono::nanoseconds(m_jumps.ahead_ns());
}

std::optional<std::int64_t> FakeDisk::file_system_type(const char* path) {
    return m_kernel.file_system_type(path);
}

void FakeDisk::show_times(dev_t device, std::timespec& modified, std::timespec& changed) {
    const std::lock_guard lock(m_mutex);
    modified = m_jumps.stamp(modified);
    changed = m_jumps.stamp(changed);
    // Cut after the jumps are applied, so 12.7 s shows as 12.0 s whatever fraction `stamp`
    // returned.
    if (m_whole_seconds.contains(device)) {
        modified.tv_nsec = 0;
        changed.tv_nsec = 0;
    }
}

}  // namespace zarn::platform::fs::testing
