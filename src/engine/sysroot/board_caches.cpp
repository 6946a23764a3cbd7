#include "engine/sysroot/board_caches.hpp"

#include "engine/fqbn/fqbn.hpp"

namespace zarn::engine::sysroot {

namespace fs = std::filesystem;

BoardCacheName board_cache_name(const fqbn::BoardTarget& board) {
    return {board.package(), board.architecture(), board.board_id()};
}

fs::path board_cache_parts_folder(const fs::path& cache_folder) {
    return cache_folder / "boards";
}

std::optional<fs::path> board_cache_part(const fs::path& cache_folder, const BoardCacheName& board) {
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
    for (const fs::path& folder :
         {main_build_cache_folder(root), fast_build_cache_folder(root), ccache_folder(root)}) {
        if (auto part = board_cache_part(folder, board)) {
            parts.push_back(std::move(*part));
        }
    }
    return parts;
}

std::optional<fs::path> board_ccache_store(const fs::path& root, const BoardCacheName& board) {
    return board_cache_part(ccache_folder(root), board);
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
