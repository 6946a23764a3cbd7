#include "app/cores/core_commands.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/accel/package_gate/package_gate.hpp"
#include "arduino_client/client/managed_cli.hpp"
#include "arduino_client/core_install/core_install.hpp"
#include "arduino_client/core_install/install_cleanup.hpp"
#include "base/log/app_logger.hpp"

namespace zarn::app::cores {
namespace {

namespace fs = std::filesystem;
using dispatch::BodyInput;
using dispatch::CommandOutcome;

constexpr std::chrono::seconds k_cancel_timeout{10};

CommandOutcome reject(std::string text) {
    return std::unexpected(json::Value{std::move(text)});
}

std::optional<std::string> optional_text(const dispatch::Arguments& arguments, std::string_view key) {
    const json::Value* value = arguments.find(key);
    return value != nullptr ? std::optional<std::string>(value->as_string()) : std::nullopt;
}

// The managed CLI when it passes its checks; otherwise its expected place, which the installation then
// reports as missing.
fs::path managed_cli_or_expected(const fs::path& root) {
    auto managed = arduino_client::client::require_managed_arduino_cli(root);
    return managed ? *managed : arduino_client::client::arduino_cli_executable_path(root);
}

CommandOutcome install_core(const BodyInput& input) {
    dispatch::CommandContext& context = input.context;
    const accel::ManagedPackageGuard gate = accel::acquire_managed_package_gate(
        *context.compile_accel, context.emit_event, accel::k_core_installation);
    const auto root = context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    const arduino_client::core_install::CoreInstallHost host{
        .state = context.install,
        .toolchain_root = *root,
        .cli = managed_cli_or_expected(*root),
        .emit = context.emit_event,
        .invalidate_board_package_caches = {},
        .sync_prewarm_boards = {},
    };
    auto installed = arduino_client::core_install::run_core_install(
        host, {input.arguments.text("package"), optional_text(input.arguments, "version"),
               optional_text(input.arguments, "indexUrl")});
    if (!installed) {
        return reject(std::move(installed.error().message));
    }
    return json::Value{std::move(*installed)};
}

CommandOutcome update_package_index(const BodyInput& input) {
    dispatch::CommandContext& context = input.context;
    const accel::ManagedPackageGuard gate = accel::acquire_managed_package_gate(
        *context.compile_accel, context.emit_event, accel::k_package_index_update);
    const auto root = context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    auto updated = arduino_client::core_install::set_board_manager_url(
        context.install, *root, managed_cli_or_expected(*root), optional_text(input.arguments, "indexUrl"));
    if (!updated) {
        return reject(std::move(updated.error().message));
    }
    return json::Value{std::move(*updated)};
}

CommandOutcome cancel_core_install(const BodyInput& input) {
    dispatch::CommandContext& context = input.context;
    const engine::processes::InstallDrainReport drained =
        engine::processes::cancel_core_install_processes(*context.install, k_cancel_timeout);
    if (drained.timed_out) {
        return reject(fmt::format(
            "Core installation cancellation timed out with {} registered process(es) still active",
            drained.remaining_count));
    }
    log::info("Core installation cancellation completed; {} process tree(s) were active.",
              drained.initial_count);
    const auto root = context.paths.toolchain_root();
    if (!root) {
        return reject(root.error().message);
    }
    arduino_client::core_install::clean_cli_cache_task(managed_cli_or_expected(*root), *root,
                                                       context.install);
    return json::Value{};
}

}  // namespace

const dispatch::CommandBodies& command_bodies() {
    static const dispatch::CommandBodies bodies{
        {"install_core", dispatch::blocking_body(install_core)},
        {"cancel_core_install", dispatch::blocking_body(cancel_core_install)},
        {"update_package_index", dispatch::blocking_body(update_package_index)},
    };
    return bodies;
}

}  // namespace zarn::app::cores
