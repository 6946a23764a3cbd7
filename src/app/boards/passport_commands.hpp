#pragma once

#include <memory>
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

// A success published to the history's readers whose file write is still to come.
using PublishedBoardSuccess = std::shared_ptr<const passport::PublishedHistory>;

// Publishes a successful compile or upload of a board to the history's readers; none when the record
// cannot be built or the data root is unknown (logged).
std::optional<PublishedBoardSuccess> publish_board_success(
    dispatch::CommandContext& context, const std::optional<std::string_view>& board_package_id,
    std::string_view fqbn, const std::optional<std::string_view>& core_version,
    records::BoardSuccessOperation operation);

// Writes a published success to the history's file and tells the windows; a failed write is only logged.
void persist_board_success(dispatch::CommandContext& context, const PublishedBoardSuccess& published);

// Publishes then persists a success. Never fails the operation it follows.
void record_board_success(dispatch::CommandContext& context,
                          const std::optional<std::string_view>& board_package_id, std::string_view fqbn,
                          const std::optional<std::string_view>& core_version,
                          records::BoardSuccessOperation operation);

}  // namespace zarn::app::boards
