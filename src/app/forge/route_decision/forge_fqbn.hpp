#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/fqbn/board_target.hpp"

namespace zarn::app::forge {

// An FQBN as every Forge check compares it.
struct ParsedForgeFqbn {
    std::string platform;   // package:architecture
    std::string base;       // package:architecture:board
    std::string canonical;  // the base, then ":" and the options sorted by key (case-folded), then value
    std::string trimmed;

    friend bool operator==(const ParsedForgeFqbn&, const ParsedForgeFqbn&) = default;
};

// Not empty, without Unicode white space, ":", "," or "=".
bool is_forge_fqbn_token(std::string_view text);

// The strict form "package:architecture:board[:key=value,...]" with surrounding white space allowed;
// nothing for anything else, also for two option keys equal but for ASCII case.
std::optional<ParsedForgeFqbn> parse_forge_fqbn(std::string_view fqbn);

// The same form of a decoded board: nothing when its options break the rule above.
std::optional<ParsedForgeFqbn> parse_forge_fqbn(const engine::fqbn::BoardTarget& board);

// Exactly 64 characters 0-9 and a-f once trimmed.
bool is_forge_sha256_hex(std::string_view text);

}  // namespace zarn::app::forge
