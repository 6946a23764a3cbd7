#pragma once

#include <string_view>

#include "app/compile/compile_command/compile_request.hpp"
#include "app/dispatch/command_bodies.hpp"
#include "app/projects/sources/project_sources.hpp"

namespace zarn::app::compile {

inline constexpr std::string_view k_invalid_build_project_identity = "Invalid build project identity";
inline constexpr std::size_t k_max_build_project_identity_bytes = 4096;

// "compile_sketch": checks the call's qualification and project identity, reads the folder project's
// extra sources under the project-source lock and runs one compile in that project's build scope. The
// answer is the compile result document exactly as the compile wrote it. Also "compile_ai_candidate".
dispatch::CommandBodies compile_command_bodies(CompileServices& services,
                                               projects::ProjectSourceLock& sources);

}  // namespace zarn::app::compile
