#pragma once

#include "cli/command_line/invocation.hpp"

namespace zarn::cli {

// "board list|listall|details".
int run_board_command(const Invocation& invocation);

}  // namespace zarn::cli
