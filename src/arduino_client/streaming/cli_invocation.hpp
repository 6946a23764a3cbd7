#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/child_process.hpp"

namespace zarn::arduino_client::streaming {

// `cli` with "--config-file" and `config` before `arguments`; streams left for the runner to set.
platform::process::ProcessCommand cli_command(const std::filesystem::path& cli,
                                              const std::filesystem::path& config,
                                              std::vector<std::string> arguments);

}  // namespace zarn::arduino_client::streaming
