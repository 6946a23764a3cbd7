#pragma once

#include "cli/command_line/invocation.hpp"

namespace zarn::cli {

// "upload -b <fqbn> -p <port> [--input-dir <dir>]": runs the platform's upload recipe.
int run_upload_command(const Invocation& invocation);

}  // namespace zarn::cli
