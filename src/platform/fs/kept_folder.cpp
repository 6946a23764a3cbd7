#include "platform/fs/kept_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::platform::fs {

namespace {

namespace stdfs = std::filesystem;

std::uint64_t bytes_of(const stdfs::path& entry, const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) {
        return static_cast<std::uint64_t>(status.st_size);
    }
    std::uint64_t total = 0;
    std::error_code error;
    for (stdfs::recursive_directory_iterator it(entry, error), end; !error && it != end; it.increment(error)) {
        if (const auto file = stat_no_follow(it->path()); file && S_ISREG(file->st_mode)) {
            total += static_cast<std::uint64_t>(file->st_size);
        }
    }
    return total;
}

struct KeptEntry {
    stdfs::path path;
    std::uint64_t bytes = 0;
    std::timespec used{};
    bool folder = false;
};

std::vector<KeptEntry> list_kept_entries(const stdfs::path& folder) {
    std::vector<KeptEntry> entries;
    std::error_code error;
    for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const stdfs::path& path = it->path();
        if (path.filename().string().starts_with('.')) {
            continue;
        }
        if (const auto status = stat_no_follow(path)) {
            entries.push_back({path, bytes_of(path, *status), status->st_mtim, S_ISDIR(status->st_mode)});
        }
    }
    return entries;
}

std::uint64_t total_bytes(const std::vector<KeptEntry>& entries) {
    std::uint64_t total = 0;
    for (const KeptEntry& entry : entries) {
        total += entry.bytes;
    }
    return total;
}

bool used_earlier(const KeptEntry& left, const KeptEntry& right) {
    return std::pair(left.used.tv_sec, left.used.tv_nsec) < std::pair(right.used.tv_sec, right.used.tv_nsec);
}

// Removes the least recently used entries of the folder but `spare` until at most `keep` bytes are
// left; the bytes left.
std::uint64_t evict_least_recent(const KeptFolder& kept, std::uint64_t keep, const stdfs::path& spare) {
    // A killed write's temporary file is no entry, so nothing else would ever remove it.
    remove_abandoned_atomic_writes(kept.folder, "");
    std::vector<KeptEntry> entries = list_kept_entries(kept.folder);
    std::ranges::sort(entries, used_earlier);
    std::uint64_t total = total_bytes(entries);
    for (const KeptEntry& entry : entries) {
        if (total <= keep) {
            break;
        }
        if (entry.path == spare) {
            continue;
        }
        if (entry.folder && kept.discard_folder) {
            kept.discard_folder(entry.path);
        } else {
            std::error_code error;
            stdfs::remove_all(entry.path, error);
        }
        total -= entry.bytes;
    }
    return total;
}

// None for a count just created or unreadable.
std::optional<std::uint64_t> read_count(const Fd& file) {
    std::array<char, 32> text{};
    const ssize_t got = ::pread(file.get(), text.data(), text.size(), 0);
    std::uint64_t value = 0;
    if (got <= 0 || std::from_chars(text.data(), text.data() + got, value).ec != std::errc{}) {
        return std::nullopt;
    }
    return value;
}

void write_count(const Fd& file, std::uint64_t value) {
    const std::string text = fmt::format("{}", value);
    if (::ftruncate(file.get(), 0) == 0) {
        (void)::pwrite(file.get(), text.data(), text.size(), 0);
    }
}

}  // namespace

stdfs::path kept_bytes_file(const stdfs::path& folder) {
    return folder.parent_path() / fmt::format(".{}.bytes", folder.filename().string());
}

std::uint64_t kept_entry_bytes(const stdfs::path& entry) {
    const auto status = stat_no_follow(entry);
    return status ? bytes_of(entry, *status) : 0;
}

void count_kept(const KeptFolder& kept, const stdfs::path& entry, std::uint64_t added) {
    const Fd count(::open(kept_bytes_file(kept.folder).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!count.valid() || ::flock(count.get(), LOCK_EX) != 0) {
        return;
    }
    // A folder filled before it was counted is counted whole.
    const std::optional<std::uint64_t> known = read_count(count);
    const std::uint64_t counted = known ? *known + added : total_bytes(list_kept_entries(kept.folder));
    write_count(count, counted <= kept.budget ? counted
                                              : evict_least_recent(kept, kept.budget - kept.budget / 4, entry));
}

}  // namespace zarn::platform::fs
