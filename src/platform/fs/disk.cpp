/*
 * Turns the result of a stat-style look into an Entry, converts its times, and swaps the
 * process-wide disk pointer. A path goes through look, then either the errno or the status becomes
 * the Entry. The installed disk can step in twice: in the look itself and again when the times are
 * shown.
 */
#include "platform/fs/disk.hpp"

#include <cerrno>

namespace zarn::platform::fs {

std::atomic<Disk*> detail::installed_disk{nullptr};

disk::Kind disk::kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return Kind::file;
    }
    if (S_ISDIR(mode)) {
        return Kind::folder;
    }
    return S_ISLNK(mode) ? Kind::link : Kind::special;
}

disk::Entry disk::entry(const std::filesystem::path& path, Links links) {
    struct stat status {};
    // A replaced disk has to set errno on failure too, since the error is read from there.
    if (look(AT_FDCWD, path.c_str(), status, links == Links::own ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        return entry_of_failed_look(errno);
    }
    return entry_of(status);
}

disk::Entry disk::entry_of_failed_look(int error) {
    return {.error = error == ENOENT || error == ENOTDIR ? 0 : error};
}

disk::Entry disk::entry_of(const struct stat& status) {
    std::timespec modified = status.st_mtim;
    std::timespec changed = status.st_ctim;
    // Works on copies, so the caller's status keeps the kernel's times.
    if (Disk* other = in_place()) {
        other->show_times(status.st_dev, modified, changed);
    }
    return {.kind = kind_of(status.st_mode), .size = static_cast<std::uint64_t>(status.st_size),
            .modified = modified};
}

std::chrono::system_clock::time_point disk::wall_time(const std::timespec& time) {
    using namespace std::chrono;
    // The seconds the clock holds whatever nanoseconds follow them.
    constexpr seconds earliest = ceil<seconds>(system_clock::duration::min());
    constexpr seconds latest = floor<seconds>(system_clock::duration::max());
    const seconds whole{time.tv_sec};
    if (whole < earliest) {
        return system_clock::time_point::min();
    }
    // With a nanosecond clock, latest is 9223372036, a second the clock holds only in part; adding
    // 999999999 ns to it would overflow, so that whole second already gives the end.
    if (whole >= latest) {
        return system_clock::time_point::max();
    }
    return system_clock::time_point(duration_cast<system_clock::duration>(whole + nanoseconds(time.tv_nsec)));
}

std::optional<disk::WriteTime> disk::Entry::write_time() const {
    using namespace std::chrono;
    // The seconds a write time holds, both ends open as std::filesystem's own bound is.
    static const seconds earliest = ceil<seconds>(file_clock::to_sys(WriteTime::min()).time_since_epoch());
    static const seconds latest = floor<seconds>(system_clock::duration::max());
    const seconds whole{modified.tv_sec};
    // A missing entry has a zero time, which would otherwise pass for 1970.
    if (!exists() || whole <= earliest || whole >= latest) {
        return std::nullopt;
    }
    return file_clock::from_sys(wall_time(modified));
}

// Keeps a pointer only, so the disk must outlive this object. Nested ones must end in reverse
// order, or a pointer to an ended disk could be put back.
DiskInPlace::DiskInPlace(Disk& disk) : m_before(detail::installed_disk.exchange(&disk)) {}

DiskInPlace::~DiskInPlace() {
    detail::installed_disk.store(m_before, std::memory_order_release);
}

}  // namespace zarn::platform::fs
