#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::engine::fqbn {

// Fully qualified board names: "package:architecture:board[:key=value,...]".

// The board of a project that names none: a new project's, and an imported one's that gives no board.
inline constexpr std::string_view k_new_project_board = "arduino:avr:uno";

// The tokens of an FQBN, options by key (a later key replaces an earlier one).
struct Fqbn {
    std::string package;
    std::string architecture;
    std::string board_id;
    std::map<std::string, std::string> options;

    // "package:architecture:board".
    std::string base() const;
    // The base followed by ":key=value,..." in key order, or the base alone without options.
    std::string text() const;
};

// The strict form the Arduino tools take on their command line, with their texts for malformed ones
// ("not an FQBN: x", "fqbn's field x contains an invalid character", "invalid config option: x"). Every
// token is made of ASCII letters, digits, '_', '.' and '-' and none is "." or "..", so tokens can name
// folders.
Result<Fqbn> parse_fqbn(std::string_view text);

// A token of that strict form.
bool is_command_line_token(std::string_view token);

// The lenient form of property resolution: tokens as written, option keys and values trimmed, option
// items without "=" skipped. "FQBN missing architecture" or "FQBN missing board ID" when too short.
Result<Fqbn> parse_fqbn_lenient(std::string_view fqbn);

// Canonical text: trimmed tokens, options trimmed and ordered by lower-cased key. None for a text that is
// no well-formed FQBN (blank or separator inside a token, empty option section, duplicate keys, ...).
std::optional<std::string> normalize_fqbn(std::string_view board);

// "package:architecture:board" of the canonical text; the key of per-board guards, caches and histories.
std::optional<std::string> base_fqbn(std::string_view board);

// The architecture as the board listings, groups and platform checks have read any board text: what
// stands between the first ':' and the next (or the end), untrimmed and maybe empty; none without a ':'.
// The view points into `board`.
std::optional<std::string_view> architecture_token(std::string_view board);

struct BoardTextParts {
    std::string base;
    std::optional<std::string> options;  // as written, never canonicalised
    bool is_fqbn = false;                // the text is a well-formed FQBN, the base its canonical base
};

// Splits any board text, trimmed, into its base and raw option text; also for custom board identities.
BoardTextParts split_fqbn_board_options(std::string_view board);

// The stricter check of a compile target: canonical text, or one of the refusal texts.
Result<std::string> validate_compile_target_fqbn(std::string_view board);

// The canonical text under which caches and keys are stored: options sorted by key (last value of a repeated
// key wins); a malformed text comes back trimmed but otherwise unchanged.
std::string canonicalize_fqbn(std::string_view fqbn);

}  // namespace zarn::engine::fqbn
