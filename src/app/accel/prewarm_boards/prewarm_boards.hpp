#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/accel/compile_lock/compile_accel_state.hpp"
#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/processes/install_state.hpp"

// Keeps the prewarm board list useful: learns the boards that build and follows the installed Cores.
namespace zarn::app::accel {

// The distinct base FQBNs of "board listall" output, sorted: the last token of each line when it has
// exactly two ':' (the header and boards with options fall out).
std::vector<std::string> parse_board_listall_fqbns(std::string_view text);

// The base FQBNs of the boards the managed Arduino CLI lists ("board listall"), or its error.
Result<std::vector<std::string>> list_installed_board_bases(
    const std::shared_ptr<engine::processes::InstallState>& install, const std::filesystem::path& root);

// Rebuilds the prewarm list from the boards the managed Arduino CLI lists, recent boards first. Without
// any installed board the list is only cleaned. The new list, or the CLI's or the update's error.
Result<std::vector<std::string>> sync_prewarm_boards_from_cli(
    CompileAccelState& state, const std::shared_ptr<engine::processes::InstallState>& install,
    const std::filesystem::path& root);
// The same from the installed boards `list_installed_board_bases` listed.
Result<std::vector<std::string>> sync_prewarm_boards_with_listed(CompileAccelState& state,
                                                                 const std::filesystem::path& root,
                                                                 const std::vector<std::string>& listed);

// For the removal of an installed board package: the list follows the installed Cores again (a
// failure is logged), then no board of `platform` ("vendor:architecture") stays a warm-up target: it
// leaves the list, its queued and pending warm-ups are withdrawn and running ones are told to stop.
// The new list, or the settings update's error.
Result<std::vector<std::string>> withdraw_board_package_warmups(
    CompileAccelState& state, const std::shared_ptr<engine::processes::InstallState>& install,
    const std::filesystem::path& root, std::string_view platform);

// Puts a board that built in front of the prewarm list; whether it was new there.
Result<bool> remember_active_board_for_prewarm(const std::filesystem::path& root,
                                               const engine::fqbn::BoardTarget& board);

}  // namespace zarn::app::accel
