#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/command_context.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "platform/process/child_process.hpp"

namespace zarn::app::dispatch {

inline constexpr std::string_view k_storage_needs_launcher = "请从安装版 Zarn 启动器打开软件后管理数据目录";
inline constexpr std::string_view k_storage_missing_install_root = "缺少安装目录";
inline constexpr std::string_view k_storage_work_active = "请等待编译、上传及核心包/库安装完成后迁移";
inline constexpr std::string_view k_poisoned_lock = "poisoned lock: another task failed inside";
inline constexpr std::string_view k_storage_pending_marker = "storage-pending.json";

// The script runtime (Debian's node, linked there by the installation) and the storage script,
// below the installation folder.
inline constexpr std::string_view k_storage_runtime = "engine/runtime/node";
inline constexpr std::string_view k_storage_script = "engine/scripts/storage-cli.mjs";

// Whether `folder` may be the data folder, which holds the toolchain the program runs, judged on the
// path it resolves to (`platform::dirs::folder_standing`, the rule the storage script holds too): a
// folder of the user's own that no other user can write to or make first, not a system folder nor the
// home as a whole; else the reason, naming `folder`.
Result<void> check_data_folder(const std::filesystem::path& folder);

// True when the folder of the storage configuration holds anything named "storage-pending.json".
bool is_storage_change_pending(const EnvironmentLookup& environment);

// "assets" differs from "root" (a missing member counts as null).
bool has_external_assets(const json::Value& configuration);

// The storage configuration with "externalAssets" and "pending" set.
Result<json::Value> storage_status(const EnvironmentLookup& environment);

// The script's command line: the script, the operation, and with a target also the target, the
// installation folder and "true" or "false". The child gets ZARN_STORAGE_LOCATOR.
platform::process::ProcessCommand storage_cli_command(const std::filesystem::path& install_root,
                                                      const std::string& config_path,
                                                      std::string_view operation,
                                                      const std::optional<std::string>& target,
                                                      bool include_external);

// Runs the storage script on the blocking pool and parses its standard output as JSON. A non-zero
// exit fails with its trimmed standard error.
Result<json::Value> run_storage_cli(CommandContext& context, std::string_view operation,
                                    const std::optional<std::string>& target, bool include_external);

// The busy test before a move is scheduled: a foreground build, an upload or an install child.
Result<void> check_no_storage_blocking_work(CommandContext& context);

// The script's plan of a move to `target`, which must pass `check_data_folder`.
Result<json::Value> storage_plan(CommandContext& context, const std::string& target, bool include_external);
// On success the application ends 400 milliseconds later.
Result<json::Value> storage_schedule(CommandContext& context, const std::string& target,
                                     bool include_external);
Result<json::Value> storage_cancel(CommandContext& context);

}  // namespace zarn::app::dispatch
