#pragma once

#include "cli/command_line/invocation.hpp"

namespace zarn::cli {

// "lib search|install|uninstall|list|update-index".
int run_lib_command(const Invocation& invocation);

}  // namespace zarn::cli
