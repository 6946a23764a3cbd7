#pragma once

#include <string>
#include <string_view>

#include "app/compile/compile_command/compile_request.hpp"
#include "app/dispatch/command_bodies.hpp"
#include "base/error/error.hpp"

namespace zarn::app::compile {

inline constexpr std::string_view k_locked_rebuild_progress_prefix = "锁定依赖复编译 · ";

// Rebuilds the project's last working version from its own sketch with only its frozen library
// snapshots, for the recorded board, Arduino CLI and toolchain, in an isolated cache. Answers the
// compact result record, or the text of the first check that failed.
Result<std::string> rebuild_last_working_version(dispatch::CommandContext& context, CompileServices& services,
                                                 std::string_view project_path);

// rebuild_last_working_version_locked.
dispatch::CommandBodies locked_rebuild_command_bodies(CompileServices& services);

}  // namespace zarn::app::compile
