#pragma once

#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/fqbn/board_target.hpp"
#include "engine/libraries/header_search.hpp"
#include "platform/fs/kept_records.hpp"

// The folders a board's compiler finds a sketch's headers in before any library: the core's, the
// variant's and the compiler's own, as the board's preprocessor lists them.
namespace zarn::engine::compiler_headers {

// The board's preprocessor recipe made to list its search: its words run on nothing with -v, and the
// core's and the variant's folders it names as its build folders.
struct SearchCommand {
    std::vector<std::string> arguments;
    std::vector<std::string> folders;
};

// The command with `build_path` as the recipe's build folder. None when the board's properties or its
// recipe cannot be made.
std::optional<SearchCommand> search_command(const std::filesystem::path& root, const fqbn::BoardTarget& board,
                                            const std::filesystem::path& build_path);

// The search of the board's preprocessor, run in the toolchain's box with a build folder of its own that
// holds, empty, each file the recipe names in it (the option files a platform's prebuild hooks write).
// None when the recipe cannot be made, the run fails or lists no search.
std::optional<libraries::CompilerSearch> run_compiler_search(const std::filesystem::path& root,
                                                             const fqbn::BoardTarget& board);

// "state/compiler-searches-v1.json" below the data root, and how many searches it holds: those of more
// toolchains and boards than a user switches between.
std::filesystem::path kept_searches_path(const std::filesystem::path& data_root);
inline constexpr std::size_t k_kept_search_records = 64;

// The searches of the boards built with, each run once per toolchain identity and board: a new identity
// (another toolchain or core) runs it again. The most recently used are kept in memory, the others
// evicted; each search run is also kept below the data root for the next process, by the recipe's words
// besides, so a restart runs nothing until the toolchain or its recipe changes.
class CompilerSearches {
public:
    static constexpr std::size_t k_kept = 16;

    // The search of `board` on `root` (the data root) while its toolchain has `toolchain_identity`; none
    // as `run_compiler_search` answers none.
    std::shared_ptr<const libraries::CompilerSearch> search_for(const std::string& toolchain_identity,
                                                                const std::filesystem::path& root,
                                                                const fqbn::BoardTarget& board);

    // Whether the search of `board` on `root` under `toolchain_identity` is kept: for tests.
    bool holds(const std::string& toolchain_identity, const std::filesystem::path& root,
               const fqbn::BoardTarget& board);

    // How many searches this process ran the compiler for.
    std::size_t runs() const;

private:
    struct Kept {
        std::string key;
        std::shared_ptr<const libraries::CompilerSearch> search;
    };
    std::shared_ptr<const libraries::CompilerSearch> kept_or_run(const std::string& toolchain_identity,
                                                                 const std::filesystem::path& root,
                                                                 const fqbn::BoardTarget& board);
    std::shared_ptr<platform::fs::KeptRecords> kept_store(const std::filesystem::path& root);

    mutable std::mutex m_mutex;
    std::list<Kept> m_kept;  // most recently used first
    std::size_t m_runs = 0;
    // The record of the data root last searched on: a product has one.
    std::mutex m_store_mutex;
    std::filesystem::path m_store_root;
    std::shared_ptr<platform::fs::KeptRecords> m_store;
};

}  // namespace zarn::engine::compiler_headers
