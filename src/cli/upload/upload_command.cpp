#include "cli/upload/upload_command.hpp"

#include <fmt/format.h>

namespace zarn::cli {

int run_upload_command(const Invocation& invocation) {
    return report_error(Error{fmt::format("unknown command \"{}\" for \"arduino-cli upload\"",
                                          invocation.words.empty() ? "" : invocation.words.front())});
}

}  // namespace zarn::cli
