#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch/command_context.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::dispatch {

struct SystemPathBases {
    std::filesystem::path desktop_data_root;
    std::filesystem::path toolchain_root;
    std::filesystem::path temp_root;
    std::filesystem::path cli_program;
};

// The twenty (label, path) pairs the diagnostics table shows, in table order.
std::vector<std::pair<std::string, std::filesystem::path>> system_path_entries(const SystemPathBases& bases);

// The entries as [label, path, exists] arrays; paths shown as UTF-8 with replacement characters.
json::Value system_paths_value(const std::vector<std::pair<std::string, std::filesystem::path>>& entries);

// Resolves the bases (toolchain root, temporary folder, desktop data root, Arduino CLI) and lists
// the entries; only the two roots can fail, with their own texts.
Result<json::Value> get_system_paths(const ApplicationPaths& paths);

}  // namespace zarn::app::dispatch
