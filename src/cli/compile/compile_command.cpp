#include "cli/compile/compile_command.hpp"

#include <fmt/format.h>

namespace zarn::cli {

int run_compile_command(const Invocation& invocation) {
    return report_error(Error{fmt::format("unknown command \"{}\" for \"arduino-cli compile\"",
                                          invocation.words.empty() ? "" : invocation.words.front())});
}

}  // namespace zarn::cli
