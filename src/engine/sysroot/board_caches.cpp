/*
 * Builds the paths of three shared caches and of the part each board has in them, and clears out
 * what lies beside those parts. One private list of the cache folders feeds both the listing of a
 * board's parts and the sweep, so a cache added there is covered by both. The sweep opens a cache
 * folder first and then removes its entries by name relative to that descriptor.
 */
#include "engine/sysroot/board_caches.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "engine/fqbn/fqbn.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/temp_file.hpp"

namespace zarn::engine::sysroot {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_parts_folder_name = "boards";

// Every cache a build's programs write, each with a part per board.
std::vector<fs::path> partitioned_cache_folders(const fs::path& root) {
    return {main_build_cache_folder(root), fast_build_cache_folder(root), ccache_folder(root)};
}

// The kind counts as well as the name: a plain file or a link called "boards" fails here and is
// swept like any other entry.
bool is_parts_folder(const platform::fs::FolderEntry& entry) {
    return entry.kind == platform::fs::disk::Kind::folder && entry.path.filename() == k_parts_folder_name;
}

// Removes every entry of the open cache folder but its parts folder until `stopped` says stop; adds how
// many are gone to `removed`. False when stopped.
bool remove_entries_beside_parts(const platform::fs::Fd& folder, const fs::path& folder_path,
                                 const std::function<bool()>& stopped, std::size_t& removed) {
    const auto entries = platform::fs::list_folder_entries(folder, folder_path);
    // A folder that cannot be listed counts as finished, not as stopped, so the sweep goes on to
    // the next cache.
    if (!entries) {
        return true;
    }
    for (const platform::fs::FolderEntry& entry : *entries) {
        if (is_parts_folder(entry)) {
            continue;
        }
        const std::string name = entry.path.filename().string();
        if (!platform::fs::remove_entry_no_follow(folder, name, stopped)) {
            return false;
        }
        struct stat left {};
        // The count rests on a second look that follows no link: an entry still present after its
        // removal adds nothing.
        if (platform::fs::disk::look(folder.get(), name.c_str(), left, AT_SYMLINK_NOFOLLOW) != 0) {
            ++removed;
        }
    }
    return true;
}

}  // namespace

BoardCacheName board_cache_name(const fqbn::BoardTarget& board) {
    return {board.package(), board.architecture(), board.board_id()};
}

fs::path board_cache_parts_folder(const fs::path& cache_folder) {
    return cache_folder / k_parts_folder_name;
}

std::optional<fs::path> board_cache_part(const fs::path& cache_folder, const BoardCacheName& board) {
    // Tokens are checked before they are joined because operator/ drops the left side when the
    // right one is absolute, and ".." would climb out of the parts folder.
    for (const std::string_view token : {board.package, board.architecture, board.board}) {
        if (!fqbn::is_command_line_token(token)) {
            return std::nullopt;
        }
    }
    return board_cache_parts_folder(cache_folder) / board.package / board.architecture / board.board;
}

fs::path main_build_cache_folder(const fs::path& root) {
    return root / "build_cache";
}

fs::path fast_build_cache_folder(const fs::path& root) {
    return root / "cache" / "arduino_cores";
}

fs::path ccache_folder(const fs::path& root) {
    return root / "cache" / "ccache";
}

std::vector<fs::path> board_cache_parts(const fs::path& root, const BoardCacheName& board) {
    std::vector<fs::path> parts;
    // A board with a refused token gets an empty list, not a partial one, as the same tokens are
    // checked for each cache.
    for (const fs::path& folder : partitioned_cache_folders(root)) {
        if (auto part = board_cache_part(folder, board)) {
            parts.push_back(std::move(*part));
        }
    }
    return parts;
}

std::optional<fs::path> board_ccache_store(const fs::path& root, const BoardCacheName& board) {
    return board_cache_part(ccache_folder(root), board);
}

std::size_t remove_unpartitioned_cache_entries(const fs::path& root, const std::function<bool()>& stopped) {
    std::size_t removed = 0;
    for (const fs::path& folder : partitioned_cache_folders(root)) {
        // The root and the path below it, such as "cache/ccache", go in separately, so that links
        // below the root can be told from the root's own path. A folder that does not open is
        // skipped, while a stop ends the whole sweep with the count so far.
        const auto opened = platform::fs::open_swept_folder({root, folder.lexically_relative(root)});
        if (opened && !remove_entries_beside_parts(*opened, folder, stopped, removed)) {
            break;
        }
    }
    return removed;
}

std::vector<fs::path> toolchain_root_view(const fs::path& root) {
    std::vector<fs::path> view;
    for (const char* entry :
         {"bin", "packages", "tools", "libraries", "board-package-libraries", "sketchbook",
          "empty_sketchbook", "arduino-cli.yaml", "arduino-cli-fast.yaml"}) {
        view.push_back(root / entry);
    }
    return view;
}

}  // namespace zarn::engine::sysroot
