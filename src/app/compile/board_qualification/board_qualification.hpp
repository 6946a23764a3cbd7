#pragma once

#include <string_view>

#include "app/compile/compile_command/compile_request.hpp"
#include "app/dispatch/command_bodies.hpp"
#include "app/records/board_passport.hpp"

namespace zarn::app::compile {

// Compiles every validation profile of an installed board package (its compile-only smoke sketches,
// or the controlled minimal sketch), never uploads, records each outcome in the passport and reports
// progress ("board-profile-qualification-progress"). Qualifications of one board run one at a time.
Result<records::BoardProfileQualificationResult> run_board_qualification(dispatch::CommandContext& context,
                                                                         CompileServices& services,
                                                                         std::string_view board_id);

// "qualify_board_profiles".
dispatch::CommandBodies board_qualification_command_bodies(CompileServices& services);

}  // namespace zarn::app::compile
