#include "engine/toolchain_identity/content_stamps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/path_text/path_order.hpp"
#include "base/path_text/path_text.hpp"
#include "base/runtime/parallel_tasks.hpp"
#include "base/runtime/poison_mutex.hpp"
#include "engine/build_services/content_identity.hpp"
#include "engine/toolchain_identity/guard.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "platform/fs/fd.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

namespace {

using std::string_view_literals::operator""sv;

struct MemoEntry {
    std::string stamp;
    std::vector<std::pair<fs::path, build_services::ContentPathStamp>> covered;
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

std::optional<std::string> read_whole_file(const fs::path& path) {
    platform::fs::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (count == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

void stamp_platform_configuration_file(hash::Sha256& hash, const fs::path& root, const fs::path& file) {
    append_text(hash, "file");
    append_nul(hash);
    append_text(hash, relative_text(root, file));
    append_nul(hash);
    if (const auto content = read_whole_file(file)) {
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

    MemoEntry entry{stamp, {}};
    for (const std::vector<fs::path>* list : {&files, &directories}) {
        for (const fs::path& path : *list) {
            if (auto path_stamp = build_services::content_path_stamp(path)) {
                entry.covered.emplace_back(path, *path_stamp);
            }
        }
    }
    auto memo = strong_content_memo().lock();
    if (!memo.damaged()) {
        (*memo)[memo_key] = std::move(entry);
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
    // A file's stamp reads all of it, and a toolchain's compilers are large: they are read side by side.
    const bool unchanged = runtime::run_in_parallel(entry.covered.size(), [&entry](std::size_t index) {
        const auto& [path, recorded] = entry.covered[index];
        const auto now = build_services::content_path_stamp(path);
        return now && *now == recorded;
    });
    if (!unchanged) {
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
