#pragma once

#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::app::quality {

// Whether `text`, trimmed of white space, is a package, board or scope identifier: 1 to 128 bytes,
// an ASCII letter or digit first, then ASCII letters, digits, '-' and '_' (and '.' when `allow_dot`).
bool is_valid_package_identifier(std::string_view text, bool allow_dot);

// The base "package:architecture:board" of a board scope: an FQBN of three tokens with optional
// menu options as a fourth part, which are checked and dropped. The tokens keep any white space
// around them; the messages quote the input as given.
Result<std::string> parse_board_scope(std::string_view fqbn);

}  // namespace zarn::app::quality
