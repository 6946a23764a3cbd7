#pragma once

#include <optional>
#include <string_view>

#include "app/boards/passport/board_success_history.hpp"
#include "app/dispatch/command_bodies.hpp"
#include "app/records/board_passport.hpp"

namespace zarn::app::boards {

// "get_board_passport": the installed board's passport re-evaluated against the package, core and
// toolchain as installed now; the file is left as it is.
dispatch::CommandOutcome get_board_passport(const dispatch::BodyInput& input);

// "get_board_success_history": the published success records, oldest first; never waits on a save.
dispatch::CommandOutcome get_board_success_history(const dispatch::BodyInput& input);

// Saves a successful compile or upload of a board to the history and then tells the windows; nothing
// when the record cannot be built; a failure to save is one warning line, and nothing is shown as kept.
// Never fails the operation it follows.
void record_board_success(dispatch::CommandContext& context,
                          const std::optional<std::string_view>& board_package_id,
                          const engine::fqbn::BoardTarget& board,
                          const std::optional<std::string_view>& core_version,
                          records::BoardSuccessOperation operation);

}  // namespace zarn::app::boards
