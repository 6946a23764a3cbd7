/*
 * Builds the command line of a CLI run, putting the configuration option ahead of the caller's
 * arguments.
 */
#include "arduino_client/streaming/cli_invocation.hpp"

#include <fmt/format.h>

namespace zarn::arduino_client::streaming {

namespace fs = std::filesystem;

platform::process::ProcessCommand cli_command(const fs::path& cli, const fs::path& config,
                                              std::vector<std::string> arguments) {
    std::vector<std::string> full{"--config-file", config.string()};
    // `arguments` is this function's own copy, so its strings can be moved out.
    full.insert(full.end(), std::make_move_iterator(arguments.begin()),
                std::make_move_iterator(arguments.end()));
    return platform::process::make_command(cli.string(), std::move(full));
}

}  // namespace zarn::arduino_client::streaming
