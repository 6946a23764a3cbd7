#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/fqbn/board_target.hpp"

// What a build's programs may write is kept apart per board. The recipes of a core the user trusted run
// in a box that can write only its board's part of each shared cache, and every build reads only its own
// board's part: a hook reaches no entry another core's builds take, and a board's reset, which removes
// its parts whole, leaves nothing of the board behind.
namespace zarn::engine::sysroot {

// The board's tokens of an FQBN (its options aside), each a token of the command line's strict form.
struct BoardCacheName {
    std::string_view package;
    std::string_view architecture;
    std::string_view board;
};

// The names of a board the build engine decoded; they live as long as `board`.
BoardCacheName board_cache_name(const fqbn::BoardTarget& board);

// The board's part of a cache folder: "<folder>/boards/<package>/<architecture>/<board>"; none when a
// token is no strict FQBN token (it could not name a folder of its own).
std::optional<std::filesystem::path> board_cache_part(const std::filesystem::path& cache_folder,
                                                      const BoardCacheName& board);

// The folder of a cache that holds the parts of every board.
std::filesystem::path board_cache_parts_folder(const std::filesystem::path& cache_folder);

// Our CLI's build caches of the toolchain root: the main configuration's (its data folder's default) and
// the fast configuration's.
std::filesystem::path main_build_cache_folder(const std::filesystem::path& root);
std::filesystem::path fast_build_cache_folder(const std::filesystem::path& root);
// ccache's stores: one per board, below this folder.
std::filesystem::path ccache_folder(const std::filesystem::path& root);

// The board's part of every cache a build's programs write: both CLI build caches and ccache's store.
// None for a board whose tokens cannot name a folder.
std::vector<std::filesystem::path> board_cache_parts(const std::filesystem::path& root,
                                                     const BoardCacheName& board);

// The board's ccache store; none as for `board_cache_parts`.
std::optional<std::filesystem::path> board_ccache_store(const std::filesystem::path& root,
                                                        const BoardCacheName& board);

// Removes what the shared caches held before each board had its part: every entry of the three cache
// folders but their parts folder (a real folder). A build reads none of it, and a hook of any core could
// have written it. Each goes through descriptors, a link as itself and never what it leads to; a cache
// folder reached through a link below the root is left alone. `stopped` is asked before each entry, at
// every depth: once it says stop the removal returns, leaving the rest for the next run. Run again after
// a whole run it finds nothing. How many top-level entries went.
std::size_t remove_unpartitioned_cache_entries(const std::filesystem::path& root,
                                               const std::function<bool()>& stopped);

// What a box shows of the toolchain root, read-only: the CLI's programs and configurations, the installed
// packages and tools, and the library folders. Never the product's own stores (`state/`, the assistant's
// store, the digests and identities it keeps, the prebuilt cores): no build program reads them.
std::vector<std::filesystem::path> toolchain_root_view(const std::filesystem::path& root);

}  // namespace zarn::engine::sysroot
