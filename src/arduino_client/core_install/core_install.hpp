#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arduino_client/streaming/output_pumps.hpp"
#include "base/error/error.hpp"
#include "engine/processes/install_state.hpp"

namespace zarn::arduino_client::core_install {

struct CoreInstallRequest {
    std::string package;  // "vendor:architecture"
    std::optional<std::string> version;
    std::optional<std::string> index_url;
};

// What an installation reaches of the application. The hooks are optional: the board package caches to
// empty and the prewarm boards to re-sync after a successful installation.
struct CoreInstallHost {
    std::shared_ptr<engine::processes::InstallState> state;
    std::filesystem::path toolchain_root;
    std::filesystem::path cli;
    streaming::EventEmitter emit;
    std::function<void()> invalidate_board_package_caches;
    std::function<Result<void>()> sync_prewarm_boards;
};

// "vendor:architecture" where both parts are names that can be folders: letters, digits, ".", "_", "-",
// not starting with "." or "-".
Result<void> check_core_package(std::string_view package);

// The package, or package@version when the trimmed version is not empty.
std::string core_spec(std::string_view package, const std::optional<std::string>& version);

// True when a listed version equals the requested one, both trimmed and without leading "v".
bool is_requested_version_installed(const std::vector<std::string>& installed, std::string_view requested);

// One archive an install takes, and the index it is read from (its address and content's SHA-256).
struct InstallSource {
    std::string id;  // "vendor:name@version"
    std::string index;
    std::string index_sha256;
    std::string url;
    std::string checksum;
    std::uint64_t size = 0;
};

// What an install takes from where: the platform release the CLI chose and the tools it needs.
struct CoreInstallSources {
    InstallSource platform;
    std::vector<InstallSource> tools;

    // The platform release's version: what the install then asks for by name.
    std::string version() const;
};

// Reads what installing `request` would take, before anything is installed or the configuration names
// `index_url`: the indexes are updated (`index_url` among them), then the CLI says which release and
// archives it would take from which index content. Killing its registered children cancels it.
Result<CoreInstallSources> read_core_install_sources(const CoreInstallHost& host, const CoreInstallRequest& request);

// Installs the core `sources` describe, and only that: the configuration lists `index_url` first, and the
// CLI reads only the indexes `sources` came from, each only with the content read then (a changed one
// refuses the install). Every step and every piece of CLI output is reported as "install-progress", and
// "install-finished" after success: "Success". Killing its registered children cancels it.
Result<std::string> run_core_install(const CoreInstallHost& host, const CoreInstallRequest& request,
                                     const CoreInstallSources& sources);

// Updates the board package indexes, first listing `index_url` as the only URL of its index when one is
// given: "Package Index Updated".
Result<std::string> set_board_manager_url(const std::shared_ptr<engine::processes::InstallState>& state,
                                          const std::filesystem::path& toolchain_root,
                                          const std::filesystem::path& cli,
                                          const std::optional<std::string>& index_url);

}  // namespace zarn::arduino_client::core_install
