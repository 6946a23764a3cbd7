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
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::platform::fs {

namespace {

namespace stdfs = std::filesystem;

Result<std::uint64_t> bytes_of(const stdfs::path& entry) {
    std::uint64_t total = 0;
    for (const EntryIdentity& found : walk_tree(entry, {})) {
        // What went away meanwhile holds nothing; what is there but cannot be looked at or listed holds
        // bytes nobody knows.
        if (found.error.code != 0 && found.error.code != ENOENT) {
            return fail("cannot count the bytes of {}: {}", found.path, found.error.text());
        }
        if (found.kind == WalkKind::file && found.version) {
            total += found.version->own.size;
        }
    }
    return total;
}

struct KeptEntry {
    stdfs::path path;
    Result<std::uint64_t> bytes = 0;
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
            entries.push_back({path, bytes_of(path), status->st_mtim, S_ISDIR(status->st_mode)});
        }
    }
    return entries;
}

// None when an entry could not be counted.
std::optional<std::uint64_t> total_bytes(const std::vector<KeptEntry>& entries) {
    std::uint64_t total = 0;
    for (const KeptEntry& entry : entries) {
        if (!entry.bytes) {
            return std::nullopt;
        }
        total += *entry.bytes;
    }
    return total;
}

// Those that could not be counted first, then by least recent use.
bool goes_earlier(const KeptEntry& left, const KeptEntry& right) {
    return std::tuple(left.bytes.has_value(), left.used.tv_sec, left.used.tv_nsec) <
           std::tuple(right.bytes.has_value(), right.used.tv_sec, right.used.tv_nsec);
}

void discard(const KeptFolder& kept, const KeptEntry& entry) {
    if (entry.folder && kept.discard_folder) {
        kept.discard_folder(entry.path);
    } else {
        std::error_code error;
        stdfs::remove_all(entry.path, error);
    }
}

// Removes the entries that could not be counted and the least recently used entries of the folder but
// `spare` until at most `keep` bytes are left; the bytes left, none when an entry that could not be
// counted stays.
std::optional<std::uint64_t> evict_least_recent(const KeptFolder& kept, std::vector<KeptEntry> entries,
                                                std::uint64_t keep, const stdfs::path& spare) {
    std::ranges::sort(entries, goes_earlier);
    std::uint64_t total = 0;
    for (const KeptEntry& entry : entries) {
        total += entry.bytes.value_or(0);
    }
    for (const KeptEntry& entry : entries) {
        if (entry.bytes && total <= keep) {
            break;
        }
        if (entry.path == spare) {
            if (!entry.bytes) {
                return std::nullopt;
            }
            continue;
        }
        discard(kept, entry);
        if (!entry.bytes && stdfs::exists(stdfs::symlink_status(entry.path))) {
            return std::nullopt;
        }
        total -= entry.bytes.value_or(0);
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

// None empties the count: the next count takes the folder afresh.
void write_count(const Fd& file, std::optional<std::uint64_t> value) {
    const std::string text = value ? fmt::format("{}", *value) : std::string();
    if (::ftruncate(file.get(), 0) == 0) {
        (void)::pwrite(file.get(), text.data(), text.size(), 0);
    }
}

}  // namespace

stdfs::path kept_bytes_file(const stdfs::path& folder) {
    return folder.parent_path() / fmt::format(".{}.bytes", folder.filename().string());
}

Result<std::uint64_t> kept_entry_bytes(const stdfs::path& entry) {
    return bytes_of(entry);
}

void count_kept(const KeptFolder& kept, const stdfs::path& entry, const Result<std::uint64_t>& added) {
    const Fd count(::open(kept_bytes_file(kept.folder).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!count.valid() || ::flock(count.get(), LOCK_EX) != 0) {
        return;
    }
    // A folder filled before it was counted, or whose count was lost, is counted whole.
    const std::optional<std::uint64_t> known = read_count(count);
    if (known && added && *known + *added <= kept.budget) {
        write_count(count, *known + *added);
        return;
    }
    std::vector<KeptEntry> entries = list_kept_entries(kept.folder);
    std::optional<std::uint64_t> counted = total_bytes(entries);
    const bool past_budget = (known && added) || (counted && *counted > kept.budget);
    if (past_budget || !counted) {
        // A killed write's temporary file is no entry (its name begins with "."), so nothing else would
        // ever remove it.
        remove_abandoned_atomic_writes(kept.folder, "");
        counted = evict_least_recent(kept, std::move(entries),
                                     past_budget ? kept.budget - kept.budget / 4 : kept.budget, entry);
    }
    // An entry that could not be counted and stays leaves the count unknown: the next one lists again.
    write_count(count, counted);
}

}  // namespace zarn::platform::fs
