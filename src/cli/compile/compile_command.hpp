#pragma once

#include "cli/command_line/invocation.hpp"

namespace zarn::cli {

// "compile [flags] <sketch>": builds a sketch through the platform's recipes.
int run_compile_command(const Invocation& invocation);

}  // namespace zarn::cli
