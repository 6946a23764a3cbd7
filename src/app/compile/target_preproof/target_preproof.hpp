#pragma once

#include "app/dispatch/command_bodies.hpp"

namespace zarn::app::compile {

// "preproof_compile_target": proves a compile target ahead of its first compile (the local board
// files, the selected board package, the installed Core) and leaves its toolchain identity lease in
// the process's preproof cache, so that the next compile of the target starts from it.
const dispatch::CommandBodies& target_preproof_command_bodies();

}  // namespace zarn::app::compile
