#pragma once

#include "app/compile/board_cache/board_cache.hpp"

// The compile acceleration commands: the settings, the metrics log, the prewarm now and the prewarm
// board list's resynchronisation with the installed Cores.
namespace zarn::app::compile {

// "get_compile_accel_settings", "set_compile_accel_settings", "get_compile_metrics",
// "run_prewarm_now" and "sync_prewarm_boards_from_installed".
dispatch::CommandBodies accel_command_bodies(CompileServices& services, BoardWarmups& warmups);

// The start-up work of the prewarm: the board list follows the installed Cores, then the configured
// board the hotset ranks first is warmed and what its first compile reads from the records is read; with
// no such board (nothing built yet) the toolchain of each installed platform is proven instead and the
// first compile of a new project's board is prepared (unless the settings turn the prewarm off). That
// board's first compile's box is made once the start's own work on the board has given its build folder
// back: after its warm-up, on the warm-up's worker, or after the proofs. Failures are logged.
void prewarm_after_startup(dispatch::CommandContext& context, CompileServices& services,
                           BoardWarmups& warmups, const engine::sysroot::Sysroot& sysroot);

}  // namespace zarn::app::compile
