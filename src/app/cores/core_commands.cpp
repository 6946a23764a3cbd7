#include "app/cores/core_commands.hpp"
#include "app/accel/prewarm_boards/prewarm_boards.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "app/accel/package_gate/package_gate.hpp"
#include "app/accel/prewarm_boards/prewarm_boards.hpp"
#include "app/boards/board_lookups.hpp"
#include "app/records/board_packages.hpp"
#include "arduino_client/client/arduino_cli_client.hpp"
#include "arduino_client/client/managed_cli.hpp"
#include "arduino_client/core_install/core_install.hpp"
#include "arduino_client/core_install/install_cleanup.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/log/app_logger.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::cores {
namespace {

namespace fs = std::filesystem;
using dispatch::BodyInput;
using dispatch::CommandOutcome;

constexpr std::chrono::seconds k_cancel_timeout{10};
// The package index that ships in the resource folder: the cores a new user can install offline.
constexpr std::string_view k_bundled_index_folder = "packages";
constexpr std::string_view k_bundled_index_name = "package_zarn_avr_index.json";
constexpr std::size_t k_bundled_index_max_bytes = 16 * 1024 * 1024;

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
        .invalidate_board_package_caches = boards::clear_board_caches,
        .sync_prewarm_boards = [&context, toolchain_root = *root]() -> Result<void> {
            ZARN_TRY(
                accel::sync_prewarm_boards_from_cli(*context.compile_accel, context.install, toolchain_root));
            return {};
        },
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

const json::Value* member(const json::Value& object, std::string_view key) {
    return object.kind() == json::Kind::object ? object.as_object().find(key) : nullptr;
}

std::string text_member(const json::Value& object, std::string_view key) {
    const json::Value* found = member(object, key);
    return found != nullptr && found->kind() == json::Kind::string ? found->as_string() : std::string();
}

}  // namespace

Result<std::vector<records::InstalledCoreEntry>> read_installed_cores(std::string_view core_list_json) {
    const json::Value document = ZARN_TRY(json::parse(core_list_json, json::Utf8Check::strings_taken));
    const json::Value* platforms = member(document, "platforms");
    std::vector<records::InstalledCoreEntry> cores;
    if (platforms == nullptr || platforms->kind() != json::Kind::array) {
        return cores;
    }
    for (const json::Value& platform : platforms->as_array()) {
        records::InstalledCoreEntry core{.id = text_member(platform, "id"),
                                         .installed = text_member(platform, "installed_version"),
                                         .name = {},
                                         .latest = std::nullopt};
        if (core.id.empty() || core.installed.empty()) {
            continue;
        }
        const json::Value* releases = member(platform, "releases");
        const json::Value* release = releases != nullptr ? member(*releases, core.installed) : nullptr;
        core.name = release != nullptr ? text_member(*release, "name") : std::string();
        if (std::string latest = text_member(platform, "latest_version"); !latest.empty()) {
            core.latest = std::move(latest);
        }
        cores.push_back(std::move(core));
    }
    return cores;
}

namespace {

CommandOutcome get_installed_cores(const BodyInput& input) {
    dispatch::CommandContext& context = input.context;
    auto listed = [&]() -> Result<std::vector<records::InstalledCoreEntry>> {
        const fs::path root = ZARN_TRY(context.paths.toolchain_root());
        arduino_client::client::ArduinoCliClient client =
            arduino_client::client::create_arduino_cli_client({.root = root, .manifest = nullptr});
        ZARN_TRY(arduino_client::client::check_cli_presence(client));
        const std::string output = ZARN_TRY(arduino_client::client::run_arduino_cli_command(
            client, "arduino-cli core list", {"core", "list", "--format", "json"}, context.install));
        return read_installed_cores(output);
    }();
    if (!listed) {
        return reject(std::move(listed.error().message));
    }
    return json::to_value(*listed);
}

// Keeps the bytes a file URL's path may hold as they are and escapes every other one.
std::string file_url(const fs::path& path) {
    std::string url = "file://";
    for (const unsigned char byte : path.string()) {
        if (std::isalnum(byte) != 0 ||
            std::string_view("/-._~").find(static_cast<char>(byte)) != std::string_view::npos) {
            url += static_cast<char>(byte);
        } else {
            url += fmt::format("%{:02X}", byte);
        }
    }
    return url;
}

CommandOutcome get_bundled_package_index(const BodyInput& input) {
    const dispatch::PathResolver& resources = input.context.paths.resource_folder;
    if (!resources) {
        return json::Value{};
    }
    const auto folder = resources();
    if (!folder) {
        return json::Value{};
    }
    const fs::path index = *folder / k_bundled_index_folder / k_bundled_index_name;
    const auto text = platform::fs::read_regular_file_bounded(index, k_bundled_index_max_bytes);
    if (!text) {
        return json::Value{};
    }
    auto cores = bundled_index_cores(*text);
    if (!cores) {
        log::warn("[CORE] The bundled package index {} is unreadable: {}", index.string(),
                  cores.error().message);
        return json::Value{};
    }
    json::Array listed;
    for (std::string& core : *cores) {
        listed.emplace_back(std::move(core));
    }
    json::Object record;
    record.set("indexUrl", json::Value{file_url(index)});
    record.set("cores", json::Value{std::move(listed)});
    return json::Value{std::move(record)};
}

}  // namespace

Result<std::vector<std::string>> bundled_index_cores(std::string_view index_json) {
    const json::Value document = ZARN_TRY(json::parse(index_json, json::Utf8Check::strings_taken));
    const json::Value* packages = member(document, "packages");
    std::vector<std::string> cores;
    if (packages == nullptr || packages->kind() != json::Kind::array) {
        return cores;
    }
    for (const json::Value& package : packages->as_array()) {
        const json::Value* platforms = member(package, "platforms");
        if (platforms == nullptr || platforms->kind() != json::Kind::array) {
            continue;
        }
        for (const json::Value& platform : platforms->as_array()) {
            std::string core = text_member(package, "name") + ":" + text_member(platform, "architecture");
            if (arduino_client::core_install::check_core_package(core) &&
                std::ranges::find(cores, core) == cores.end()) {
                cores.push_back(std::move(core));
            }
        }
    }
    return cores;
}

const dispatch::CommandBodies& command_bodies() {
    static const dispatch::CommandBodies bodies{
        {"install_core", dispatch::blocking_body(install_core)},
        {"cancel_core_install", dispatch::blocking_body(cancel_core_install)},
        {"update_package_index", dispatch::blocking_body(update_package_index)},
        {"get_installed_cores", dispatch::blocking_body(get_installed_cores)},
        {"get_bundled_package_index", get_bundled_package_index},
    };
    return bodies;
}

}  // namespace zarn::app::cores
