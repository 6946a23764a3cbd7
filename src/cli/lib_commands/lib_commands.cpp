#include "cli/lib_commands/lib_commands.hpp"

#include <fmt/format.h>

namespace zarn::cli {

int run_lib_command(const Invocation& invocation) {
    return report_error(Error{fmt::format("unknown command \"{}\" for \"arduino-cli lib\"",
                                          invocation.words.empty() ? "" : invocation.words.front())});
}

}  // namespace zarn::cli
