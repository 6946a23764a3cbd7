#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/board_options/option_matrix.hpp"

namespace zarn::arduino_client::boards {

using engine::board_options::BoardOptionMatrix;

// What target board resolution asks of the application. Each lookup answers nothing (or its error)
// rather than failing the resolution.
struct TargetBoardServices {
    // The prepared toolchain root.
    std::function<Result<std::filesystem::path>()> toolchain_root;
    // The FQBN a custom board package of that short name declares.
    std::function<std::optional<std::string>(std::string_view name)> custom_board_fqbn;
    // The boards the compile acceleration settings of a toolchain root prewarm, in order.
    std::function<std::vector<std::string>(const std::filesystem::path& root)> prewarm_boards;
    // The Arduino CLI's board details of an FQBN (or custom board) as JSON text.
    std::function<Result<std::string>(std::string_view fqbn)> board_details_json;
};

// The two process-wide caches of target board resolution: short name → what it resolved to, and FQBN →
// option matrix. Entries are only ever added or replaced; each map has its own lock, held for one lookup
// or one insertion and never across a wait.
class TargetBoardCaches {
public:
    std::optional<std::string> alias(std::string_view name) const;
    void record_alias(std::string name, std::string resolved);
    std::optional<BoardOptionMatrix> matrix(std::string_view fqbn) const;
    void record_matrix(std::string fqbn, BoardOptionMatrix matrix);
    // Forgets everything: after a core or board package came or went, answers from memory may be wrong.
    void clear();

private:
    mutable std::mutex m_alias_lock;
    std::map<std::string, std::string, std::less<>> m_aliases;
    mutable std::mutex m_matrix_lock;
    std::map<std::string, BoardOptionMatrix, std::less<>> m_matrices;
};

// A board text cut into its base and its raw option text. The base is a checked "vendor:arch:board" when
// the first three ':'-parts form one (`is_fqbn`), even when the options are malformed, so those options
// are judged by the validation rather than misread as part of a short name.
struct BoardTextSplit {
    std::string base;
    std::optional<std::string> options;
    bool is_fqbn = false;
};
BoardTextSplit split_board_text(std::string_view board);

// The option matrix of an FQBN: from the cache, else the installed boards files, else the Arduino CLI's
// board details. None when the FQBN has no ':' or nothing could be read; a matrix that was obtained is
// cached, also an empty one.
std::optional<BoardOptionMatrix> query_board_details(const TargetBoardServices& services,
                                                     TargetBoardCaches& caches, std::string_view fqbn);
std::optional<BoardOptionMatrix> query_board_details(const TargetBoardServices& services,
                                                     TargetBoardCaches& caches,
                                                     const engine::fqbn::BoardTarget& board);

// Turns a full FQBN, a base FQBN or a short board name (with optional options) into one checked FQBN:
// the short name resolved through the alias cache, custom boards and the prewarm list; the resolved
// name's options before the caller's; every option checked against the board's matrix. Options are
// never dropped: one the board does not offer is refused with the validation's text.
Result<std::string> resolve_target_board(const TargetBoardServices& services, TargetBoardCaches& caches,
                                         std::string_view board);
// The same for a board decoded at the command edge: its base, and its options checked against the
// board's matrix.
Result<engine::fqbn::BoardTarget> resolve_target_board(const TargetBoardServices& services,
                                                       TargetBoardCaches& caches,
                                                       const engine::fqbn::BoardTarget& board);

// The boards of "prewarm_boards" in "state/compile_accel.json" below the root; empty when the file is
// missing or unreadable.
std::vector<std::string> read_prewarm_boards(const std::filesystem::path& toolchain_root);

}  // namespace zarn::arduino_client::boards
