#pragma once

#include <optional>
#include <string_view>

#include "app/dispatch/command_bodies.hpp"
#include "app/records/board_passport.hpp"

namespace zarn::app::boards {

// "get_board_passport": the installed board's passport re-evaluated against the package, core and
// toolchain as installed now; the file is left as it is.
dispatch::CommandOutcome get_board_passport(const dispatch::BodyInput& input);

// "get_board_success_history": the stored success records, oldest first.
dispatch::CommandOutcome get_board_success_history(const dispatch::BodyInput& input);

// Remembers a successful compile or upload of a board and tells the windows; a record that cannot be
// built or saved is only logged. Never fails the operation it follows.
void record_board_success(dispatch::CommandContext& context,
                          const std::optional<std::string_view>& board_package_id, std::string_view fqbn,
                          const std::optional<std::string_view>& core_version,
                          records::BoardSuccessOperation operation);

}  // namespace zarn::app::boards
