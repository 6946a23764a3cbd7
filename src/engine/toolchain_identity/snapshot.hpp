#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/documents/toolchain_identity.hpp"
#include "engine/toolchain_identity/guard.hpp"
#include "engine/toolchain_identity/paths.hpp"
#include "engine/toolchain_identity/tool_dependencies.hpp"

namespace zarn::engine::toolchain_identity {

// The files and folders of one platform installation with its tools that an identity depends on.
struct PlatformConfigurationPaths {
    PathSet files;
    PathSet directories;
};

inline constexpr std::size_t k_max_snapshot_paths = 200'000;

std::optional<PlatformConfigurationPaths> collect_platform_configuration_paths(
    const std::filesystem::path& root, std::string_view package, std::string_view architecture,
    std::string_view version, const PlatformToolDependencies& dependencies);

// The guard of a resolved toolchain: the platform configuration paths plus the executables and
// configuration files the build really uses, the latter with a content digest.
std::optional<ToolchainGuardSnapshot> capture_toolchain_guard_snapshot(
    const std::filesystem::path& root, std::string_view package, std::string_view architecture,
    std::string_view version, const PlatformToolDependencies& dependencies);

// Adds the path under its root-relative text; false when it has none.
bool insert_guard_path(const std::filesystem::path& root, const std::filesystem::path& path,
                       GuardPathMap& map);

// The tool executables directly in `folder` (not recursive), each at most 64 MiB.
bool add_tool_executables(const std::filesystem::path& root, const std::filesystem::path& folder,
                          GuardPathMap& map);

// Compiler-family executables and cc1, lto1, bossac, cc1plus, esptool, avrdude, openocd, dfu-util.
bool is_toolchain_executable_name(const std::filesystem::path& path);

// The seven platform files whose content a stored identity's guard watches.
PathSet platform_configuration_file_set(const std::filesystem::path& platform_folder);

}  // namespace zarn::engine::toolchain_identity
