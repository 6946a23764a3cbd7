#include "cli/board_commands/board_commands.hpp"

#include <fmt/format.h>

namespace zarn::cli {

int run_board_command(const Invocation& invocation) {
    return report_error(Error{fmt::format("unknown command \"{}\" for \"arduino-cli board\"",
                                          invocation.words.empty() ? "" : invocation.words.front())});
}

}  // namespace zarn::cli
