/*
 * Builds the rows of the diagnostics path table from a handful of base paths. Control enters at
 * get_system_paths, which fills a SystemPathBases, has system_path_entries derive the labelled
 * paths from it, and passes them to system_paths_value for rendering. The bases are resolved
 * afresh on each call, and the first one that fails ends the call before a row is made.
 */
#include "app/dispatch/system_paths.hpp"

#include <system_error>

#include "base/text/utf8.hpp"
#include "engine/libraries/shims.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::app::dispatch {

namespace disk = platform::fs::disk;

// Row order is part of the result, because callers such as the tests find a row by its position
// and not by its label.
std::vector<std::pair<std::string, std::filesystem::path>> system_path_entries(const SystemPathBases& bases) {
    const std::filesystem::path& sysroot = bases.toolchain_root;
    const std::filesystem::path builds = engine::pipeline::build_cache::build_cache_root(bases.temp_root);
    return {
        {"应用配置目录", bases.desktop_data_root},
        {"工程目录配置", bases.desktop_data_root / "config.json"},
        {"应用数据根目录 (Sysroot)", sysroot},
        {"Arduino CLI 可执行文件", bases.cli_program},
        {"Arduino CLI 配置", sysroot / "arduino-cli.yaml"},
        {"Arduino CLI 快速编译配置", sysroot / "arduino-cli-fast.yaml"},
        {"二进制工具目录 (bin)", sysroot / "bin"},
        {"Arduino 核心与工具链", sysroot / "packages"},
        {"用户 Sketchbook", sysroot / "sketchbook"},
        {"空 Sketchbook (快速编译)", sysroot / "empty_sketchbook"},
        {"下载缓存", sysroot / "cache"},
        {"Arduino 核心编译缓存", sysroot / "cache" / "arduino_cores"},
        {"CCache 编译缓存", sysroot / "cache" / "ccache"},
        {"应用状态目录", sysroot / "state"},
        {"AI 设置", sysroot / "state" / "ai_settings.json"},
        {"预构建核心快照", sysroot / "prebuilt_cores"},
        {"编译输出目录 (临时)", builds},
        {"编译元数据 (临时)", builds / "metadata"},
        {"库兼容层目录 (临时)", engine::libraries::library_shim_root_below(bases.temp_root)},
        {"用户库目录", sysroot / "libraries"},
    };
}

json::Value system_paths_value(const std::vector<std::pair<std::string, std::filesystem::path>>& entries) {
    json::Array rows;
    for (const auto& [label, path] : entries) {
        // The flag is a snapshot taken while the table is built, so a folder created later shows
        // up only in the next call.
        bool exists = disk::exists(path);
        json::Array row;
        row.reserve(3);
        row.emplace_back(label);
        // A native path may hold bytes that are not UTF-8, which a JSON string cannot carry. The
        // shown text can therefore differ from the real name, while the existence check above uses
        // the untouched path.
        row.emplace_back(text::to_valid_utf8(path.native()));
        row.emplace_back(exists);
        rows.emplace_back(std::move(row));
    }
    return json::Value{std::move(rows)};
}

Result<json::Value> get_system_paths(const ApplicationPaths& paths) {
    SystemPathBases bases;
    // Each ZARN_TRY leaves the function with that root's error, so when several roots fail the
    // toolchain root's text is the one returned.
    bases.toolchain_root = ZARN_TRY(paths.toolchain_root());
    bases.temp_root = ZARN_TRY(paths.temp_root());
    bases.desktop_data_root = ZARN_TRY(paths.desktop_data_root());
    // The callback may be unset, so it is tested before it is called; an unset one counts as no
    // recorded program.
    std::optional<std::filesystem::path> recorded =
        paths.recorded_cli_path ? paths.recorded_cli_path() : std::nullopt;
    // A recorded program is taken as it stands, even outside the toolchain root. The fallback is
    // not checked here either; a missing program appears as a row whose flag is false.
    bases.cli_program = recorded ? *recorded : bases.toolchain_root / "bin" / "arduino-cli";
    return system_paths_value(system_path_entries(bases));
}

}  // namespace zarn::app::dispatch
