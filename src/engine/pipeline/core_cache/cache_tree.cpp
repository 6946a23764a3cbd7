/*
 * Copies, replaces and compares folder trees of the core cache. Both the copy and the comparison
 * walk a tree with links recorded but not entered, so nothing behind a link is copied or compared.
 * A copy stops at the first failure and leaves what it has written so far. The comparison goes
 * from cheap to costly: names and sizes first, then contents block by block, and anything it
 * cannot read counts as a difference.
 */
#include "engine/pipeline/core_cache/cache_tree.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/path_text/path_text.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::pipeline::core_cache {

namespace fs = std::filesystem;

namespace {

// Five attempts have four pauses between them, so a file that keeps failing costs about 400 ms of
// waiting before the error is reported.
constexpr int k_copy_attempts = 5;
constexpr auto k_copy_retry_pause = std::chrono::milliseconds(100);
constexpr std::size_t k_compare_block_bytes = 64 * 1024;

std::string shown(const fs::path& path) {
    return path_text::to_forward_slash_path(path);
}

// One copy of an ordinary file. A link already at the target is replaced, never written through.
std::error_code copy_file_once(const fs::path& source, const fs::path& target) {
    std::error_code error;
    if (platform::fs::disk::is_link(target)) {
        // Removes the link itself; fs::copy_file would otherwise follow it and overwrite the file
        // it points to.
        fs::remove(target, error);
        if (error) {
            return error;
        }
    }
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    return error;
}

// Retries after every kind of error without telling them apart; the message carries the last one.
Result<void> copy_file_with_retries(const fs::path& source, const fs::path& target) {
    std::error_code error;
    for (int attempt = 1; attempt <= k_copy_attempts; ++attempt) {
        error = copy_file_once(source, target);
        if (!error) {
            return {};
        }
        if (attempt < k_copy_attempts) {
            std::this_thread::sleep_for(k_copy_retry_pause);
        }
    }
    return fail("Failed to copy {} to {}: {}", shown(source), shown(target), error.message());
}

struct TreeFile {
    std::string relative;
    std::uint64_t size = 0;
    // Orders by path and then by size, and also brings the equality with which two whole lists are
    // compared.
    friend auto operator<=>(const TreeFile&, const TreeFile&) = default;
};

// The files below `folder` by relative path; links are not entered or listed. None when part of the tree
// could not be looked at.
std::optional<std::vector<TreeFile>> sorted_tree_files(const fs::path& folder) {
    namespace pfs = platform::fs;
    std::vector<TreeFile> files;
    for (const pfs::EntryIdentity& entry : pfs::walk_tree(folder, {.links = pfs::WalkLinks::record})) {
        // A partial list could make two different trees look alike, so one unreadable folder or
        // vanished entry voids the whole list.
        if (entry.unlisted || entry.kind == pfs::WalkKind::missing ||
            (entry.level == 0 && entry.kind != pfs::WalkKind::folder)) {
            return std::nullopt;
        }
        if (entry.level > 0 && entry.kind == pfs::WalkKind::file) {
            files.push_back({std::string(entry.relative_to(folder.native())), entry.version->own.size});
        }
    }
    // Puts both lists into the same order, whatever order the walk gave.
    std::ranges::sort(files);
    return files;
}

// Fills the block unless the file ends first; the count read, or the errno of a failed read.
std::expected<std::size_t, platform::fs::SystemError> read_block(const platform::fs::Fd& file,
                                                                 std::vector<char>& block) {
    std::size_t filled = 0;
    // A single read may return fewer bytes than asked for. Without filling up, equal files could
    // yield different counts and be taken for different.
    while (filled < block.size()) {
        const ssize_t count = ::read(file.get(), block.data() + filled, block.size() - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::unexpected(platform::fs::SystemError{errno});
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    return filled;
}

}  // namespace

Result<void> copy_cache_tree(const fs::path& source, const fs::path& target) {
    namespace pfs = platform::fs;
    // Relies on a folder coming before its contents, since copying a file does not create the
    // folder it goes into. Files already in the target that the source lacks are left alone.
    for (const pfs::EntryIdentity& entry : pfs::walk_tree(source, {.links = pfs::WalkLinks::record})) {
        const fs::path to = target / entry.relative_to(source.native());
        if (entry.level == 0 || entry.kind == pfs::WalkKind::folder) {
            std::error_code error;
            fs::create_directories(to, error);
            if (error) {
                return fail("Failed to create {}: {}", shown(to), error.message());
            }
        } else if (entry.kind != pfs::WalkKind::link && entry.kind != pfs::WalkKind::missing) {
            ZARN_TRY(copy_file_with_retries(entry.path, to));
        }
        // Checked after the folder is made, so a source that cannot be listed still leaves an
        // empty target folder behind.
        if (entry.unlisted || (entry.level == 0 && entry.kind != pfs::WalkKind::folder)) {
            return fail("Failed to read {}: {}", shown(entry.path),
                        entry.listing_error().text());
        }
    }
    return {};
}

Result<void> replace_tree_with_copy(const fs::path& source, const fs::path& target) {
    std::error_code error;
    // Comes before the removal: without a source the call succeeds and the existing target is
    // untouched.
    if (!platform::fs::disk::is_folder(source)) {
        return {};
    }
    // Looks at the entry itself, so a link whose target is gone is also found and removed. From
    // here on the old tree is lost, even if the copy then fails.
    if (platform::fs::disk::entry(target, platform::fs::disk::Links::own).exists()) {
        fs::remove_all(target, error);
        if (error) {
            return fail("Failed to remove {}: {}", shown(target), error.message());
        }
    }
    return copy_cache_tree(source, target);
}

// Only files count: trees that differ just in an empty folder or a link are identical, and so are
// two trees without files.
bool directory_trees_identical(const fs::path& a, const fs::path& b) {
    if (!platform::fs::disk::is_folder(a) || !platform::fs::disk::is_folder(b)) {
        return false;
    }
    const auto files_a = sorted_tree_files(a);
    const auto files_b = sorted_tree_files(b);
    if (!files_a || !files_b || *files_a != *files_b) {
        return false;
    }
    return std::ranges::all_of(*files_a, [&](const TreeFile& file) {
        const auto same = files_have_same_content(a / file.relative, b / file.relative);
        // A failed read gives false like a real difference, so true means that every listed file
        // was compared to its end.
        return same && *same;
    });
}

Result<bool> files_have_same_content(const fs::path& a, const fs::path& b) {
    const platform::fs::Fd file_a = ZARN_TRY(platform::fs::open_regular_no_follow(a));
    const platform::fs::Fd file_b = ZARN_TRY(platform::fs::open_regular_no_follow(b));
    std::vector<char> block_a(k_compare_block_bytes);
    std::vector<char> block_b(k_compare_block_bytes);
    for (;;) {
        const auto count_a = read_block(file_a, block_a);
        if (!count_a) {
            return fail("Failed to read {}: {}", shown(a), count_a.error().text());
        }
        const auto count_b = read_block(file_b, block_b);
        if (!count_b) {
            return fail("Failed to read {}: {}", shown(b), count_b.error().text());
        }
        // The counts are compared first, so memcmp covers only bytes that both blocks really hold.
        if (*count_a != *count_b || std::memcmp(block_a.data(), block_b.data(), *count_a) != 0) {
            return false;
        }
        // Only an empty read ends the loop with true. Two equal files of 70000 bytes take three
        // rounds: 65536, 4464 and 0. Two empty files finish in the first.
        if (*count_a == 0) {
            return true;
        }
    }
}

}  // namespace zarn::engine::pipeline::core_cache
