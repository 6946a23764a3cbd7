#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "engine/processes/install_state.hpp"

namespace zarn::arduino_client::core_install {

// After a cancelled installation: waits `settle` for the killed children to let go, cleans the CLI's
// download cache and removes the toolchain root's "staging" and "tmp" folders. Never fails.
void clean_cli_cache_task(const std::filesystem::path& cli, const std::filesystem::path& toolchain_root,
                          const std::shared_ptr<engine::processes::InstallState>& state,
                          std::chrono::milliseconds settle = std::chrono::milliseconds(500));

}  // namespace zarn::arduino_client::core_install
