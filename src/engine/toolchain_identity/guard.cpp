#include "engine/toolchain_identity/guard.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/text/utf8.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;
using build_services::HandleFileIdentity;
using build_services::IdentityKind;

namespace {

constexpr std::size_t k_batch = 32;
constexpr std::size_t k_max_workers = 8;
constexpr std::size_t k_unknown_parallelism = 4;

GuardSnapshotEntry entry_of(std::string text, const HandleFileIdentity& identity) {
    GuardSnapshotEntry entry;
    entry.path = std::move(text);
    entry.kind = identity.kind;
    entry.size = identity.len;
    entry.modified_ns = identity.modified_ns;
    entry.attributes = identity.attributes;
    entry.change_marker = change_marker_from_nanoseconds(identity.change_marker_primary);
    entry.file_identity = documents::ToolchainIdentityFileIdentity{identity.volume, identity.file_index};
    return entry;
}

// The handle still identifies the same object of `kind`.
bool unchanged(const platform::fs::Fd& handle, const HandleFileIdentity& first) {
    const auto again = build_services::file_identity_by_handle(handle);
    return again && again->kind == first.kind && again->same_version(first);
}

bool reusable(const GuardSnapshotEntry* earlier, const GuardSnapshotEntry& fresh) {
    return earlier != nullptr && earlier->path == fresh.path && earlier->kind == IdentityKind::file &&
           earlier->size == fresh.size && earlier->modified_ns == fresh.modified_ns &&
           earlier->attributes == fresh.attributes && earlier->change_marker && earlier->file_identity &&
           earlier->change_marker == fresh.change_marker && earlier->file_identity == fresh.file_identity;
}

bool is_relative_plain(const std::string& text) {
    const fs::path path(text);
    if (text.empty() || path.is_absolute()) {
        return false;
    }
    for (const fs::path& component : path) {
        const std::string part = component.string();
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

}  // namespace

documents::ToolchainIdentityChangeMarker change_marker_from_nanoseconds(std::int64_t nanoseconds) {
    constexpr std::int64_t k_epoch_offset_seconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
    constexpr std::int64_t k_intervals_per_second = 10'000'000;
    constexpr std::int64_t k_nanos_per_second = 1'000'000'000;
    const std::int64_t seconds = nanoseconds / k_nanos_per_second + k_epoch_offset_seconds;
    return {seconds * k_intervals_per_second + (nanoseconds % k_nanos_per_second) / 100, 0};
}

namespace {

// The members of an open listing. The entry types come with it; only entries of unknown type are
// looked up one by one.
std::optional<std::vector<DirectoryMember>> members_of(DIR* opened) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opened, ::closedir);
    if (!listing) {
        return std::nullopt;
    }
    std::vector<DirectoryMember> members;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return std::nullopt;
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(::dirfd(listing.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                return std::nullopt;
            }
            type = S_ISLNK(status.st_mode) ? DT_LNK : S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK || !text::is_valid_utf8(name)) {
            return std::nullopt;
        }
        members.push_back({std::string(name), type == DT_DIR ? documents::k_directory_member_directory
                                                             : documents::k_directory_member_file});
    }
    std::sort(members.begin(), members.end(), [](const DirectoryMember& a, const DirectoryMember& b) {
        return std::tie(a.name, a.kind) < std::tie(b.name, b.kind);
    });
    return members;
}

}  // namespace

std::optional<std::vector<DirectoryMember>> list_directory_members(const fs::path& folder) {
    return members_of(::opendir(folder.c_str()));
}

namespace {

// Observes `text` below the open root: every open stays below it and never follows a final link.
std::optional<ObservedPath> observe_below(const platform::fs::Fd& root, std::string text,
                                          const GuardSnapshotEntry* earlier, bool digest_wanted) {
    const platform::fs::Fd handle = platform::fs::open_beneath(root, text, O_PATH);
    const auto identity = handle.valid() ? build_services::file_identity_by_handle(handle) : std::nullopt;
    if (!identity) {
        return std::nullopt;
    }
    ObservedPath observed{entry_of(text, *identity), 0};
    if (identity->kind == IdentityKind::directory) {
        platform::fs::Fd folder = platform::fs::open_beneath(root, text, O_RDONLY | O_DIRECTORY);
        DIR* listing = folder.valid() ? ::fdopendir(folder.get()) : nullptr;
        if (listing != nullptr) {
            (void)folder.release();  // the listing owns the descriptor now
        }
        auto members = members_of(listing);
        if (!members || !unchanged(handle, *identity)) {
            return std::nullopt;
        }
        observed.entry.members = std::move(*members);
        return observed;
    }
    if (reusable(earlier, observed.entry)) {
        if (!unchanged(handle, *identity)) {
            return std::nullopt;
        }
        observed.entry.content_digest = earlier->content_digest;
        return observed;
    }
    if (digest_wanted && identity->len <= build_services::k_max_identity_content_bytes) {
        const platform::fs::Fd reading = platform::fs::open_beneath(root, text, O_RDONLY | O_NONBLOCK);
        const auto hashed =
            reading.valid() ? build_services::hash_file_with_identity(reading, *identity) : std::nullopt;
        if (!hashed || !unchanged(handle, *identity)) {
            return std::nullopt;
        }
        observed.entry.content_digest = hashed->sha256;
        observed.bytes_read = hashed->bytes;
        return observed;
    }
    if (!unchanged(handle, *identity)) {
        return std::nullopt;
    }
    return observed;
}

platform::fs::Fd open_root(const std::string& canonical_root) {
    return platform::fs::Fd(::open(canonical_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::optional<ObservedPath> observe_guard_path(const fs::path& root, std::string text,
                                               const GuardSnapshotEntry* earlier, bool digest_wanted) {
    const auto canonical_root = build_services::canonicalize_real_directory(root);
    if (!canonical_root) {
        return std::nullopt;
    }
    const platform::fs::Fd root_handle = open_root(*canonical_root);
    if (!root_handle.valid()) {
        return std::nullopt;
    }
    return observe_below(root_handle, std::move(text), earlier, digest_wanted);
}

std::size_t guard_worker_count(std::size_t available, std::size_t path_count) {
    const std::size_t parallelism =
        available == 0 ? k_unknown_parallelism : std::min(available, k_max_workers);
    return std::max<std::size_t>(1, std::min(parallelism, path_count));
}

std::optional<ToolchainGuardSnapshot> observe_toolchain_guard_paths(const fs::path& root,
                                                                    GuardPathMap path_map,
                                                                    std::set<std::string> path_set,
                                                                    const ToolchainGuardSnapshot* earlier,
                                                                    std::set<std::string> content_set) {
    const auto canonical_root = build_services::canonicalize_real_directory(root);
    if (!canonical_root) {
        return std::nullopt;
    }
    std::unordered_map<std::string_view, const GuardSnapshotEntry*> earlier_index;
    if (earlier != nullptr) {
        for (const GuardSnapshotEntry& entry : earlier->entries) {
            earlier_index.emplace(entry.path, &entry);
        }
    }
    std::vector<std::pair<std::string, fs::path>> work(std::make_move_iterator(path_map.begin()),
                                                       std::make_move_iterator(path_map.end()));
    ToolchainGuardSnapshot guard{{}, std::move(path_set), 0};
    if (work.empty()) {
        return guard;
    }

    struct WorkerResult {
        std::vector<std::pair<std::size_t, GuardSnapshotEntry>> entries;
        std::uint64_t bytes = 0;
        bool failed = false;
    };
    const std::size_t worker_count = guard_worker_count(std::thread::hardware_concurrency(), work.size());
    std::vector<WorkerResult> results(worker_count);
    std::atomic<std::size_t> cursor{0};
    std::atomic<bool> failed{false};
    const platform::fs::Fd root_handle = open_root(*canonical_root);
    if (!root_handle.valid()) {
        return std::nullopt;
    }
    const auto run = [&](WorkerResult& result) {
        try {
            while (!failed.load()) {
                const std::size_t begin = cursor.fetch_add(k_batch);
                if (begin >= work.size()) {
                    return;
                }
                for (std::size_t index = begin; index < std::min(begin + k_batch, work.size()); ++index) {
                    const std::string& text = work[index].first;
                    const auto found = earlier_index.find(text);
                    auto observed = observe_below(root_handle, text,
                                                  found == earlier_index.end() ? nullptr : found->second,
                                                  content_set.contains(text));
                    if (!observed) {
                        result.failed = true;
                        failed.store(true);
                        return;
                    }
                    result.entries.emplace_back(index, std::move(observed->entry));
                    if (__builtin_add_overflow(result.bytes, observed->bytes_read, &result.bytes)) {
                        result.bytes = UINT64_MAX;
                    }
                }
            }
        } catch (...) {
            result.failed = true;
            failed.store(true);
        }
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t index = 1; index < worker_count; ++index) {
            workers.emplace_back(run, std::ref(results[index]));
        }
        run(results[0]);
    }
    if (failed.load()) {
        return std::nullopt;
    }
    std::vector<std::pair<std::size_t, GuardSnapshotEntry>> merged;
    for (WorkerResult& result : results) {
        std::move(result.entries.begin(), result.entries.end(), std::back_inserter(merged));
        if (__builtin_add_overflow(guard.content_bytes, result.bytes, &guard.content_bytes)) {
            guard.content_bytes = UINT64_MAX;
        }
    }
    std::sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    guard.entries.reserve(merged.size());
    for (auto& [index, entry] : merged) {
        guard.entries.push_back(std::move(entry));
    }
    return guard;
}

std::optional<ToolchainGuardSnapshot> reobserve_guard_snapshot(const fs::path& root,
                                                               const ToolchainGuardSnapshot& earlier) {
    if (earlier.entries.empty()) {
        return std::nullopt;
    }
    GuardPathMap path_map;
    std::set<std::string> content_set;
    for (const GuardSnapshotEntry& entry : earlier.entries) {
        if (!is_relative_plain(entry.path)) {
            return std::nullopt;
        }
        const fs::path joined = root / entry.path;
        if (root_relative_path_text(root, joined) != entry.path ||
            !path_map.emplace(entry.path, joined).second) {
            return std::nullopt;
        }
        if (entry.content_digest) {
            if (entry.kind != IdentityKind::file) {
                return std::nullopt;
            }
            content_set.insert(entry.path);
        }
    }
    for (const std::string& text : earlier.paths) {
        if (!path_map.contains(text)) {
            return std::nullopt;
        }
    }
    return observe_toolchain_guard_paths(root, std::move(path_map), earlier.paths, &earlier,
                                         std::move(content_set));
}

}  // namespace zarn::engine::toolchain_identity
