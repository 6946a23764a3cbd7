#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/fqbn/board_target.hpp"

namespace zarn::engine::fqbn {

// A board as the Forge qualification documents and route decisions compare it.
struct ForgeBoardText {
    std::string package;
    std::string architecture;
    std::string platform;   // package:architecture
    std::string base;       // package:architecture:board
    std::string canonical;  // the base, then ":" and the options sorted by key (case-folded), then value
    std::string trimmed;    // the text as written, trimmed of white space

    friend bool operator==(const ForgeBoardText&, const ForgeBoardText&) = default;
};

// Not empty, valid UTF-8, without Unicode white space, ":", "," or "=".
bool is_forge_board_token(std::string_view text);

// The strict form "package:architecture:board[:key=value,...]" with surrounding white space allowed;
// nothing for anything else, also for two option keys equal but for ASCII case.
std::optional<ForgeBoardText> read_forge_board_text(std::string_view text);

// The same form of a decoded board: nothing when its options break the rule above.
std::optional<ForgeBoardText> forge_board_text(const BoardTarget& board);

}  // namespace zarn::engine::fqbn
