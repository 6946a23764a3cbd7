#include "cli/core_commands/core_commands.hpp"

#include <fmt/format.h>

namespace zarn::cli {

int run_core_command(const Invocation& invocation) {
    return report_error(Error{fmt::format("unknown command \"{}\" for \"arduino-cli core\"",
                                          invocation.words.empty() ? "" : invocation.words.front())});
}

int run_cache_command(const Invocation& invocation) {
    return report_error(Error{fmt::format("unknown command \"{}\" for \"arduino-cli cache\"",
                                          invocation.words.empty() ? "" : invocation.words.front())});
}

}  // namespace zarn::cli
