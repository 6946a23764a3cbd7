#pragma once

#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/fqbn/board_target.hpp"
#include "engine/libraries/header_search.hpp"

// The folders a board's compiler finds a sketch's headers in before any library: the core's, the
// variant's and the compiler's own, as the board's preprocessor lists them.
namespace zarn::engine::compiler_headers {

// The search of the board's preprocessor recipe run on nothing with -v, with the core's and the variant's
// folders as its build folders, in the toolchain's box. None when the recipe cannot be made, the run
// fails or lists no search.
std::optional<libraries::CompilerSearch> run_compiler_search(const std::filesystem::path& root,
                                                             const fqbn::BoardTarget& board);

// The searches of the boards built with, each run once per toolchain identity and board: a new identity
// (another toolchain or core) runs it again. The most recently used are kept, the others evicted.
class CompilerSearches {
public:
    static constexpr std::size_t k_kept = 16;

    // The search of `board` on `root` while its toolchain has `toolchain_identity`; none as
    // `run_compiler_search` answers none.
    std::shared_ptr<const libraries::CompilerSearch> search_for(const std::string& toolchain_identity,
                                                                const std::filesystem::path& root,
                                                                const fqbn::BoardTarget& board);

    // Whether the search of `board` on `root` under `toolchain_identity` is kept: for tests.
    bool holds(const std::string& toolchain_identity, const std::filesystem::path& root,
               const fqbn::BoardTarget& board);

private:
    struct Kept {
        std::string key;
        std::shared_ptr<const libraries::CompilerSearch> search;
    };
    std::mutex m_mutex;
    std::list<Kept> m_kept;  // most recently used first
};

}  // namespace zarn::engine::compiler_headers
