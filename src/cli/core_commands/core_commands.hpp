#pragma once

#include "cli/command_line/invocation.hpp"

namespace zarn::cli {

// "core update-index|install|uninstall|list".
int run_core_command(const Invocation& invocation);

// "cache clean": empties the downloads folder and the build cache.
int run_cache_command(const Invocation& invocation);

}  // namespace zarn::cli
