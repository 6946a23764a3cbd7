#pragma once

#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"

namespace zarn::app::quality {

using engine::fqbn::is_valid_package_identifier;

// The base "package:architecture:board" of a board scope: an FQBN of three tokens with optional
// menu options as a fourth part, which are checked and dropped. The tokens keep any white space
// around them; the messages quote the input as given.
Result<std::string> parse_board_scope(std::string_view fqbn);

}  // namespace zarn::app::quality
