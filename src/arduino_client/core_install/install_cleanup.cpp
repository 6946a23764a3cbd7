#include "arduino_client/core_install/install_cleanup.hpp"

#include <system_error>
#include <thread>

#include "arduino_client/streaming/cli_invocation.hpp"
#include "arduino_client/streaming/streaming_runner.hpp"
#include "base/log/app_logger.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::arduino_client::core_install {

namespace {

namespace fs = std::filesystem;

// Removes the folder with its contents; a link in its place is removed, never followed.
void remove_leftover(const fs::path& folder, std::string_view name) {
    if (!platform::fs::disk::entry(folder, platform::fs::disk::Links::own).exists()) {
        return;
    }
    std::error_code error;
    log::info("Cleaning {} directory: {}", name, folder.string());
    fs::remove_all(folder, error);
    if (error) {
        log::warn("Failed to remove {} directory: {}", name, error.message());
    }
}

}  // namespace

void clean_cli_cache_task(const fs::path& cli, const fs::path& toolchain_root,
                          const std::shared_ptr<engine::processes::InstallState>& state,
                          std::chrono::milliseconds settle) {
    std::this_thread::sleep_for(settle);
    log::info("Running cleanup after cancellation...");
    (void)streaming::run_arduino_cli_streaming(
        state, streaming::CliRun{
                   streaming::cli_command(cli, toolchain_root / "arduino-cli.yaml", {"cache", "clean"}),
                   "arduino-cli cache clean"});
    remove_leftover(toolchain_root / "staging", "staging");
    remove_leftover(toolchain_root / "tmp", "tmp");
}

}  // namespace zarn::arduino_client::core_install
