#pragma once

#include "cli/command_line/invocation.hpp"

namespace zarn::cli {

// "config add|remove board_manager.additional_urls <url>...": edits the list in the file given
// with "--config-file".
int run_config_command(const Invocation& invocation);

}  // namespace zarn::cli
