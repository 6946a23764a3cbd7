#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/fqbn/fqbn.hpp"

namespace zarn::engine::board_options {

// Menu id → the values the installed board offers for it; empty for a declared board without menus.
using BoardOptionMatrix = std::map<std::string, std::set<std::string>>;

// The option matrix of a base FQBN from the newest installed platform's boards files; none when the
// board is not declared there (or the FQBN cannot name folders safely).
std::optional<BoardOptionMatrix> load_board_option_matrix(const std::filesystem::path& toolchain_root,
                                                          std::string_view base_fqbn);
std::optional<BoardOptionMatrix> load_board_option_matrix(const std::filesystem::path& toolchain_root,
                                                          const fqbn::BoardTarget& board);

// The full FQBN of a base FQBN and its option text, accepting only options the matrix advertises;
// never falls back to the board's defaults.
Result<std::string> validate_board_configuration(std::string_view base_fqbn,
                                                 const std::optional<std::string>& option_text,
                                                 const std::optional<BoardOptionMatrix>& matrix);
// The same for a decoded board and its options as written: the board with the accepted options.
Result<fqbn::BoardTarget> validate_board_configuration(const fqbn::BoardTarget& board,
                                                       const std::optional<BoardOptionMatrix>& matrix);

// A validation profile must set exactly the menus of the installed board.
Result<void> validate_forge_board_configuration(std::string_view profile_name,
                                                const std::map<std::string, std::string>& profile_options,
                                                const BoardOptionMatrix& matrix);

// Proves a compile target from local data only: the request itself or the FQBN a custom board
// package declares for it, checked against the installed boards files. The proven board comes back
// decoded from its canonical text.
Result<fqbn::BoardTarget> preproof_compile_target_locally(const std::filesystem::path& toolchain_root,
                                                    const fqbn::BoardTextParts& requested,
                                                    const std::optional<std::string>& declared_fqbn);

}  // namespace zarn::engine::board_options
