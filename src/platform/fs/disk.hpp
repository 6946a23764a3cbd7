#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform::fs {

// The disk and clock under the file layer: every look, open, listing and "now" of `platform::fs` that
// decides whether something read before still holds goes through it. The kernel answers unless another
// disk was put in place (a test's fake, or the clock a test started the program with); the layer pays one
// load and a branch for that, no call.
class Disk {
public:
    virtual ~Disk() = default;

    // fstatat(at, name, status, flags): AT_FDCWD and a whole path for a path, AT_EMPTY_PATH for `at` itself.
    virtual int look(int at, const char* name, struct stat& status, int flags) = 0;

    // openat(at, name, flags); with `resolve` not 0, openat2 with those resolve flags.
    virtual int open(int at, const char* name, int flags, std::uint64_t resolve) = 0;

    // The listing of the open folder `folder` was just taken, its entries are looked at next: 0, or the
    // error (errno) the listing ends with instead.
    virtual int listed(int folder) = 0;

    // Now on the clock file changes are stamped from.
    virtual std::timespec now() = 0;

    // Now on the fine wall clock: the one dates, ages and expiries are judged by.
    virtual std::chrono::system_clock::time_point wall_now() = 0;

    // The type (statfs f_type) of the file system holding `path`; none when it cannot be looked at.
    virtual std::optional<std::int64_t> file_system_type(const char* path) = 0;

    // Turns the write and change times the kernel gave for a file on `device` into the ones this disk
    // shows: every identity the program takes, through the layer or not, is made with it.
    virtual void show_times(dev_t device, std::timespec& modified, std::timespec& changed) = 0;
};

namespace detail {
extern std::atomic<Disk*> installed_disk;
}  // namespace detail

// Puts `disk` in place of the kernel for the whole process while it lives; the one before comes back
// after it. Only one thread installs, before the threads that use the layer start.
class DiskInPlace {
public:
    explicit DiskInPlace(Disk& disk);
    ~DiskInPlace();
    DiskInPlace(const DiskInPlace&) = delete;
    DiskInPlace& operator=(const DiskInPlace&) = delete;

private:
    Disk* m_before;
};

// The kernel's answers.
namespace kernel {

inline int look(int at, const char* name, struct stat& status, int flags) {
    return ::fstatat(at, name, &status, flags);
}

inline int open(int at, const char* name, int flags, std::uint64_t resolve) {
    if (resolve == 0) {
        return ::openat(at, name, flags);
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, at, name, &how, sizeof how));
}

inline std::timespec now() {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

inline std::optional<std::int64_t> file_system_type(const char* path) {
    struct statfs status {};
    if (::statfs(path, &status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(status.f_type);
}

}  // namespace kernel

// The kernel's answers as a disk, for one that changes only some of them.
class KernelDisk : public Disk {
public:
    int look(int at, const char* name, struct stat& status, int flags) override {
        return kernel::look(at, name, status, flags);
    }
    int open(int at, const char* name, int flags, std::uint64_t resolve) override {
        return kernel::open(at, name, flags, resolve);
    }
    int listed(int) override { return 0; }
    std::timespec now() override { return kernel::now(); }
    std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
    std::optional<std::int64_t> file_system_type(const char* path) override {
        return kernel::file_system_type(path);
    }
    void show_times(dev_t, std::timespec&, std::timespec&) override {}
};

// The calls of the file layer. Each goes to the kernel unless a disk was put in place.
namespace disk {

inline Disk* in_place() {
    return detail::installed_disk.load(std::memory_order_acquire);
}

inline int look(int at, const char* name, struct stat& status, int flags) {
    if (Disk* other = in_place()) {
        return other->look(at, name, status, flags);
    }
    return kernel::look(at, name, status, flags);
}

inline int look(const char* path, struct stat& status) {
    return look(AT_FDCWD, path, status, AT_SYMLINK_NOFOLLOW);
}

inline int look_following(const char* path, struct stat& status) {
    return look(AT_FDCWD, path, status, 0);
}

inline int look(int file, struct stat& status) {
    if (Disk* other = in_place()) {
        return other->look(file, "", status, AT_EMPTY_PATH);
    }
    return ::fstat(file, &status);
}

inline int open(int at, const char* name, int flags) {
    if (Disk* other = in_place()) {
        return other->open(at, name, flags, 0);
    }
    return ::openat(at, name, flags);
}

inline int open_resolving(int at, const char* name, int flags, std::uint64_t resolve) {
    if (Disk* other = in_place()) {
        return other->open(at, name, flags, resolve);
    }
    return kernel::open(at, name, flags, resolve);
}

inline int listed(int folder) {
    if (Disk* other = in_place()) {
        return other->listed(folder);
    }
    return 0;
}

inline std::timespec now() {
    if (Disk* other = in_place()) {
        return other->now();
    }
    return kernel::now();
}

inline std::optional<std::int64_t> file_system_type(const char* path) {
    if (Disk* other = in_place()) {
        return other->file_system_type(path);
    }
    return kernel::file_system_type(path);
}

// The typed looks the rest of the program takes instead of stat or std::filesystem's status queries.

// What an entry is.
enum class Kind : std::uint8_t { missing, file, folder, link, special };

// Whether a look takes a final link for what it leads to, as opening the path would, or for itself.
enum class Links : std::uint8_t { follow, own };

// A write time in the form std::filesystem's `last_write_time` gives: what write times are compared in,
// with each other and with `write_time_now()`.
using WriteTime = std::filesystem::file_time_type;

// A file's time as the kernel stamps it (seconds and nanoseconds since 1970) on the wall clock, what it is
// judged against `wall_now()` in; a time beyond the years the clock holds is the clock's end on that side.
std::chrono::system_clock::time_point wall_time(const std::timespec& time);

// What one look at an entry tells, its write time as this disk shows it.
struct Entry {
    Kind kind = Kind::missing;
    // A file's length in bytes (a link's own: its target's length).
    std::uint64_t size = 0;
    std::timespec modified{};
    // Why the entry could not be looked at. An absent entry (ENOENT, ENOTDIR) is missing with no error,
    // as std::filesystem has it; any other failure (ELOOP, EACCES...) is missing with its errno.
    int error = 0;

    bool exists() const { return kind != Kind::missing; }

    // The write time as a WriteTime; none for a missing entry or a time past the years the form holds,
    // where `last_write_time` fails.
    std::optional<WriteTime> write_time() const;
};

// One look at the entry at `path`.
Entry entry(const std::filesystem::path& path, Links links);

// What a look that gave `status` tells; `error` the errno of one that failed.
Entry entry_of(const struct stat& status);
Entry entry_of_failed_look(int error);

inline Kind kind(const std::filesystem::path& path, Links links = Links::follow) {
    return entry(path, links).kind;
}

// Whether anything is at `path`; a link that leads nowhere is not there, as std::filesystem::exists has it,
// unless the link itself is asked for (`Links::own`, as exists(symlink_status(path)) has it).
inline bool exists(const std::filesystem::path& path, Links links = Links::follow) {
    return kind(path, links) != Kind::missing;
}

inline bool is_file(const std::filesystem::path& path, Links links = Links::follow) {
    return kind(path, links) == Kind::file;
}

inline bool is_folder(const std::filesystem::path& path, Links links = Links::follow) {
    return kind(path, links) == Kind::folder;
}

inline bool is_link(const std::filesystem::path& path) {
    return kind(path, Links::own) == Kind::link;
}

// Whether the entry itself (a final link not followed) is there and is neither a folder nor a link: a file a
// build may take for its own content, where a link could lead anywhere. A special file counts: whoever
// reads it refuses it with its own verdict.
inline bool is_plain_file(const std::filesystem::path& path) {
    const Kind found = kind(path, Links::own);
    return found == Kind::file || found == Kind::special;
}

// The kind a look's mode tells.
Kind kind_of(mode_t mode);

// Now on the fine wall clock, as this disk tells it: what a record's date, an age or an expiry is
// judged by. A test that moves the disk's clock moves this one with it.
inline std::chrono::system_clock::time_point wall_now() {
    if (Disk* other = in_place()) {
        return other->wall_now();
    }
    return std::chrono::system_clock::now();
}

// The same now as a write time: what the age of a write time is judged against.
inline WriteTime write_time_now() {
    return std::chrono::file_clock::from_sys(wall_now());
}

}  // namespace disk

}  // namespace zarn::platform::fs
