/*
 * Reports on the storage configuration and hands planning, scheduling and cancelling a move of the
 * data folder to an external script run as a child process. The environment supplies the
 * configuration path and the installation folder, and a marker file beside the configuration tells
 * that a move is pending. Planning and scheduling first take the update slot, then judge the
 * target, then run the script; scheduling also requires that no build, upload or install is
 * active. Failures travel back as message texts, and the script's standard output becomes the JSON
 * result.
 */
#include "app/dispatch/storage_relocation.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "base/json/reader.hpp"
#include "base/log/app_logger.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/processes/install_state.hpp"
#include "platform/dirs/system_folders.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::dispatch {

namespace disk = platform::fs::disk;
namespace {

// A storage configuration is a small launcher file; anything larger is not one.
constexpr std::size_t k_config_size_limit = 16 * 1024 * 1024;
// The log line in storage_schedule spells out this duration in its text, so the two have to change
// together.
constexpr std::chrono::milliseconds k_exit_delay{400};

Result<std::string> config_path(const EnvironmentLookup& environment) {
    std::optional<std::string> path = environment("ZARN_STORAGE_CONFIG_PATH");
    if (!path) {
        return fail(std::string(k_storage_needs_launcher));
    }
    return *path;
}

// The kind is tested first so that a non-object document reads as null instead of reaching
// as_object.
json::Value member_or_null(const json::Value& document, std::string_view key) {
    if (document.kind() != json::Kind::object) {
        return json::Value{};
    }
    const json::Value* value = document.as_object().find(key);
    return value ? *value : json::Value{};
}

// A relative target is the script's to refuse, with its own text.
Result<void> check_target_folder(const std::string& target) {
    return std::filesystem::path(target).is_absolute() ? check_data_folder(target) : Result<void>{};
}

}  // namespace

// A refusal quotes the folder as it was passed in, not the path it resolves to. A new standing
// needs a case of its own, since a value without one leaves the switch and counts as accepted.
Result<void> check_data_folder(const std::filesystem::path& folder) {
    switch (platform::dirs::folder_standing(folder)) {
        case platform::dirs::FolderStanding::system_folder:
            return fail(
                "数据目录不能是系统文件夹或主目录 / A data folder cannot be a system folder or the home folder: "
                "'{}'",
                folder.string());
        case platform::dirs::FolderStanding::other_users:
            return fail("数据目录不属于当前用户 / A data folder must belong to the current user: '{}'",
                        folder.string());
        case platform::dirs::FolderStanding::open_to_others:
            return fail(
                "数据目录不能是其他用户可写入的文件夹，也不能建在其中 / A data folder cannot be a folder other users can "
                "write to, nor be made in one: '{}'",
                folder.string());
        case platform::dirs::FolderStanding::users_own:
            break;
    }
    return {};
}

// With the variable set to "/cfg/storage.json" the marker is "/cfg/storage-pending.json". Its
// presence alone decides; the content is not read.
bool is_storage_change_pending(const EnvironmentLookup& environment) {
    std::optional<std::string> path = environment("ZARN_STORAGE_CONFIG_PATH");
    if (!path) {
        return false;
    }
    std::filesystem::path folder = std::filesystem::path(*path).parent_path();
    // A bare file name has no parent folder, and joining the marker to an empty path would look in
    // the working folder.
    if (folder.empty()) {
        return false;
    }
    return disk::exists(folder / k_storage_pending_marker, disk::Links::own);
}

// With only "root":"/d" the comparison is null against "/d", so the result is true; with both
// members missing it is null against null, so false.
bool has_external_assets(const json::Value& configuration) {
    return member_or_null(configuration, "assets") != member_or_null(configuration, "root");
}

Result<json::Value> storage_status(const EnvironmentLookup& environment) {
    std::string path = ZARN_TRY(config_path(environment));
    std::string text = ZARN_TRY(platform::fs::read_regular_file_bounded(path, k_config_size_limit));
    if (!text::is_valid_utf8(text)) {
        return fail("stream did not contain valid UTF-8");
    }
    json::Value document = ZARN_TRY(json::parse(text));
    // A file holding just null counts as an empty configuration, so the result then has only the
    // two computed members.
    if (document.is_null()) {
        document = json::Value{json::Object{}};
    }
    if (document.kind() != json::Kind::object) {
        return fail("storage configuration is not a JSON object");
    }
    bool external = has_external_assets(document);
    // Members of these names already in the file are overwritten: a stored "pending":"x" gives way
    // to the computed boolean.
    document.as_object().set("externalAssets", json::Value{external});
    document.as_object().set("pending", json::Value{is_storage_change_pending(environment)});
    return document;
}

platform::process::ProcessCommand storage_cli_command(const std::filesystem::path& install_root,
                                                      const std::string& config_path,
                                                      std::string_view operation,
                                                      const std::optional<std::string>& target,
                                                      bool include_external) {
    std::vector<std::string> arguments{(install_root / k_storage_script).string(), std::string(operation)};
    // The script reads its arguments by position, so the order is fixed. Without a target,
    // include_external is dropped as well.
    if (target) {
        arguments.push_back(*target);
        arguments.push_back(install_root.string());
        arguments.push_back(include_external ? "true" : "false");
    }
    platform::process::ProcessCommand command =
        platform::process::make_command((install_root / k_storage_runtime).string(), std::move(arguments));
    command.environment.push_back({"ZARN_STORAGE_LOCATOR", config_path});
    command.stdin_mode = platform::process::StreamMode::discard;
    return command;
}

Result<json::Value> run_storage_cli(CommandContext& context, std::string_view operation,
                                    const std::optional<std::string>& target, bool include_external) {
    // The launcher's variable is looked up before the installation folder, so with both unset the
    // caller gets the launcher message.
    std::string path = ZARN_TRY(config_path(context.environment));
    std::optional<std::string> install_root = context.environment("ZARN_INSTALL_ROOT");
    if (!install_root) {
        return fail(std::string(k_storage_missing_install_root));
    }
    platform::process::ProcessCommand command =
        storage_cli_command(*install_root, path, operation, target, include_external);
    auto output = engine::build_services::run_managed_subprocess(command, nullptr);
    if (!output) {
        return fail(output.error().message);
    }
    // Standard error is only shown to the user, so invalid bytes are repaired here; standard
    // output is data and is refused below if it is not valid UTF-8.
    if (output->status != 0) {
        return fail(std::string(text::trim_white_space(text::to_valid_utf8(output->stderr_bytes))));
    }
    if (!text::is_valid_utf8(output->stdout_bytes)) {
        return fail("stream did not contain valid UTF-8");
    }
    return json::parse(output->stdout_bytes);
}

// Each guard lives in a block of its own, so one lock is released before the next is taken and no
// two are held together. A damaged lock fails the check, because the state behind it cannot be
// relied on to show that nothing is running.
Result<void> check_no_storage_blocking_work(CommandContext& context) {
    {
        auto guard = context.foreground.registry->lock();
        if (guard.damaged()) {
            return fail(std::string(k_poisoned_lock));
        }
        if (!guard->active.empty()) {
            return fail(std::string(k_storage_work_active));
        }
    }
    {
        auto guard = context.upload->slot.lock();
        if (guard.damaged()) {
            return fail(std::string(k_poisoned_lock));
        }
        if (guard->active) {
            return fail(std::string(k_storage_work_active));
        }
    }
    if (engine::processes::count_registered_install_processes(*context.install) != 0) {
        return fail(std::string(k_storage_work_active));
    }
    return {};
}

Result<json::Value> storage_plan(CommandContext& context, const std::string& target, bool include_external) {
    // The guard keeps the slot until the function returns, so it covers the whole script run and
    // is given back on an early failure too. Taking it first means a pending move is reported
    // before any fault in the target.
    UpdateOperationGuard slot =
        ZARN_TRY(begin_update_operation(context.update, is_storage_change_pending(context.environment)));
    ZARN_TRY(check_target_folder(target));
    return run_storage_cli(context, "plan", target, include_external);
}

Result<json::Value> storage_schedule(CommandContext& context, const std::string& target,
                                     bool include_external) {
    UpdateOperationGuard slot =
        ZARN_TRY(begin_update_operation(context.update, is_storage_change_pending(context.environment)));
    ZARN_TRY(check_target_folder(target));
    // This has to come before the script runs, since a successful "schedule" leaves the marker
    // behind and the application then ends.
    ZARN_TRY(check_no_storage_blocking_work(context));
    json::Value output = ZARN_TRY(run_storage_cli(context, "schedule", target, include_external));
    log::info("Storage move scheduled; the application ends in 400 ms");
    // Without an exit callback the move is still scheduled, but nothing ends the application. The
    // wait runs on the task pool so that the caller receives the output first, and the callback is
    // copied because the task can outlive this call and its context.
    if (context.exit_application) {
        context.task_pool.execute([exit_application = context.exit_application] {
            std::this_thread::sleep_for(k_exit_delay);
            exit_application(0);
        });
    }
    return output;
}

// Takes no update slot: the slot is refused while a move is pending, which is just when cancelling
// is needed.
Result<json::Value> storage_cancel(CommandContext& context) {
    return run_storage_cli(context, "cancel", std::nullopt, false);
}

}  // namespace zarn::app::dispatch
