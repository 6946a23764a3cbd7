#include "engine/toolchain_identity/content_stamps.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/path_text/path_order.hpp"
#include "base/path_text/path_text.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "engine/toolchain_identity/guard.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

namespace {

using std::string_view_literals::operator""sv;

// A covered path with the version its stamp was read from; none for a path that was missing then.
struct Covered {
    fs::path path;
    std::optional<platform::fs::FileVersion> version;

    friend bool operator==(const Covered&, const Covered&) = default;
};

struct MemoEntry {
    std::string stamp;
    std::vector<Covered> covered;
};

using StrongContentMemo = runtime::PoisonMutex<std::unordered_map<std::string, MemoEntry>>;

StrongContentMemo& strong_content_memo() {
    static StrongContentMemo memo;
    return memo;
}

void append_text(hash::Sha256& hash, std::string_view text) {
    hash.update(text);
}
void append_nul(hash::Sha256& hash) {
    hash.update("\0"sv);
}

// The entry's path without the root's components, or the whole path; "/" separated.
std::string relative_text(const fs::path& root, const fs::path& path) {
    const auto rest = path_text::path_below(path, root);
    return path_text::to_forward_slash_path(rest ? *rest : path);
}

// The versions of every listed path, links followed as the stamp reads them.
std::vector<Covered> versions_of(const std::vector<fs::path>& files, const std::vector<fs::path>& directories) {
    std::vector<Covered> covered;
    covered.reserve(files.size() + directories.size());
    for (const std::vector<fs::path>* list : {&files, &directories}) {
        for (const fs::path& path : *list) {
            covered.push_back({path, platform::fs::file_version(path, platform::fs::FinalLink::follow)});
        }
    }
    return covered;
}

bool settled_for_reuse(const std::vector<Covered>& covered, const std::timespec& read_started) {
    return std::ranges::all_of(covered, [&read_started](const Covered& entry) {
        return !entry.version || platform::fs::settled_for_reuse(*entry.version, read_started);
    });
}

bool unchanged(const std::vector<Covered>& covered) {
    return std::ranges::all_of(covered, [](const Covered& entry) {
        return platform::fs::file_version(entry.path, platform::fs::FinalLink::follow) == entry.version;
    });
}

}  // namespace

void stamp_platform_configuration_file(hash::Sha256& hash, const fs::path& root, const fs::path& file) {
    append_text(hash, "file");
    append_nul(hash);
    append_text(hash, relative_text(root, file));
    append_nul(hash);
    // A FIFO, socket or device is unreadable at once: the read never waits on what lies at the path.
    if (const auto content =
            platform::fs::read_file_following_links_bounded(file, std::numeric_limits<std::size_t>::max())) {
        append_text(hash, "readable");
        append_nul(hash);
        hash.update_u64_le(content->size());
        hash.update(*content);
    } else {
        append_text(hash, "unreadable");
        append_nul(hash);
    }
    append_text(hash, "\n");
}

std::string strong_content_stamp(const std::string& memo_key, const fs::path& root, std::string_view label,
                                 std::vector<fs::path> files, std::vector<fs::path> directories) {
    path_text::sort_unique_by_forward_slash_text(files);
    path_text::sort_unique_by_forward_slash_text(directories);
    const std::timespec read_started = platform::fs::file_clock_now();
    std::vector<Covered> covered = versions_of(files, directories);
    hash::Sha256 hash;
    append_text(hash, "strong-content-memo-v1");
    append_nul(hash);
    append_text(hash, label);
    append_nul(hash);
    for (const fs::path& directory : directories) {
        append_text(hash, "directory");
        append_nul(hash);
        append_text(hash, relative_text(root, directory));
        append_text(hash, "\n");
    }
    for (const fs::path& file : files) {
        stamp_platform_configuration_file(hash, root, file);
    }
    std::string stamp = hash.finish_hex();

    // The versions stand for what was read only when nothing moved while it was read and everything
    // had settled before: a later look at the same versions then needs no read.
    if (!settled_for_reuse(covered, read_started) || !unchanged(covered)) {
        return stamp;
    }
    auto memo = strong_content_memo().lock();
    if (!memo.damaged()) {
        (*memo)[memo_key] = MemoEntry{stamp, std::move(covered)};
    }
    return stamp;
}

std::optional<std::string> lookup_strong_content_memo(const std::string& memo_key) {
    MemoEntry entry;
    {
        auto memo = strong_content_memo().lock();
        if (memo.damaged()) {
            return std::nullopt;
        }
        const auto found = memo->find(memo_key);
        if (found == memo->end()) {
            return std::nullopt;
        }
        entry = found->second;
    }
    if (!unchanged(entry.covered)) {
        return std::nullopt;
    }
    return std::move(entry.stamp);
}

std::string stamp_complete_tree(const fs::path& folder, std::string_view label) {
    std::string bytes(label);
    bytes.push_back('\0');
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return bytes + "missing\n";
    }
    const std::string memo_key =
        "complete-tree:" + path_text::to_forward_slash_path(folder) + ":" + std::string(label);
    if (auto stamp = lookup_strong_content_memo(memo_key)) {
        return bytes + *stamp;
    }
    std::vector<fs::path> files;
    std::vector<fs::path> directories;
    collect_tree_inputs(folder, folder, files, directories);
    return bytes + strong_content_stamp(memo_key, folder, label, std::move(files), std::move(directories));
}

void collect_tree_inputs(const fs::path& root, const fs::path& folder, std::vector<fs::path>& files,
                         std::vector<fs::path>& directories) {
    if (!path_text::is_same_or_below(folder, root)) {
        return;
    }
    directories.push_back(folder);
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return;
    }
    for (const fs::directory_entry& entry : entries) {
        const fs::path& path = entry.path();
        switch (entry_kind(path)) {
            case EntryKind::missing:
                break;
            case EntryKind::link:
                if (auto target = canonical_path(path)) {
                    files.push_back(std::move(*target));
                }
                break;
            case EntryKind::directory:
                collect_tree_inputs(root, path, files, directories);
                break;
            default:
                if (path_text::is_same_or_below(path, root)) {
                    files.push_back(path);
                }
        }
    }
}

}  // namespace zarn::engine::toolchain_identity
