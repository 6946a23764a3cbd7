#pragma once

#include "app/accel/prewarm/prewarm.hpp"
#include "app/compile/compile_command/compile_request.hpp"
#include "app/dispatch/command_bodies.hpp"

// The board's build cache from the page: background warm-ups of the open sketch's include set, and
// the three ways to throw away what the cache holds for a board.
namespace zarn::app::compile {

// The process's prewarm: warm-ups build the profile the Forge decision gives the board's foreground
// compiles, so that the next compile reuses the warmed Core and libraries. Owned by the application.
class BoardWarmups {
public:
    explicit BoardWarmups(dispatch::CommandContext& context);

    accel::PrewarmScheduler& scheduler() { return m_scheduler; }

private:
    accel::PrewarmScheduler m_scheduler;
};

// "warmup_board", "clear_board_compile_cache", "clear_board_first_project_compile_cache" and
// "clear_board_ready_install_project_compile_cache".
dispatch::CommandBodies board_cache_command_bodies(CompileServices& services, BoardWarmups& warmups);

}  // namespace zarn::app::compile
