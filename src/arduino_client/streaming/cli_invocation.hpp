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

// The trimmed texts that are not empty, in input order.
std::vector<std::string> collect_trimmed_nonempty(const std::vector<std::string>& texts);

}  // namespace zarn::arduino_client::streaming
