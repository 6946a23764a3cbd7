#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::arduino_client::client {

// "bin/arduino-cli" below the toolchain root: the only Arduino CLI the application runs.
std::filesystem::path arduino_cli_executable_path(const std::filesystem::path& toolchain_root);

// "arduino-cli.yaml" below the toolchain root.
std::filesystem::path arduino_cli_config_path(const std::filesystem::path& toolchain_root);

// The managed Arduino CLI of the root, reached without links: the root and its "bin" are real folders,
// the program is an ordinary file of 1 byte to 64 MiB directly in "bin", and "bin" lies inside the root.
// Anything else (a link planted at either place, a folder, an empty file) is refused, so no other program
// ever runs in its name. Nothing at the path: "Arduino CLI binary not found at <quoted path>".
Result<std::filesystem::path> require_managed_arduino_cli(const std::filesystem::path& toolchain_root);

// A text (an argument or an output line) as log lines may show it: every URL in it without user info,
// query and fragment, so index addresses with credentials never reach a log.
std::string loggable_cli_text(std::string_view text);

// The argument list as logs show it: `["a", "b"]`, each argument quoted and redacted as above.
std::string loggable_cli_arguments(const std::vector<std::string>& arguments);

}  // namespace zarn::arduino_client::client
