/*
 * Gathers the paths a toolchain identity depends on and turns them into a guard snapshot.
 * collect_platform_configuration_paths lists the platform's files and folders and the inputs of
 * its tools; capture_toolchain_guard_snapshot first builds a smaller map of configuration files,
 * executables and key folders, notes those names as the content set, and only then merges the full
 * list into the same map. Both sets are keyed by root-relative text, and a path without such a
 * text fails the whole capture instead of being dropped from it.
 */
#include "engine/toolchain_identity/snapshot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "engine/toolchain_identity/input_collection.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/file_access.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::toolchain_identity {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t k_max_watched_executable_bytes = 67'108'864;
constexpr std::array<std::string_view, 6> k_platform_files = {"platform.txt",    "platform.local.txt",
                                                              "boards.txt",      "boards.local.txt",
                                                              "programmers.txt", "programmers.local.txt"};
// Compared with a file name whose ".exe" endings are cut and whose letters are lowercased, so
// entries here must be lowercase and without that ending.
constexpr std::array<std::string_view, 8> k_tool_executable_names = {
    "cc1", "lto1", "bossac", "cc1plus", "esptool", "avrdude", "openocd", "dfu-util"};

// A folder below the canonical root reached as a plain folder.
bool plain_folder_below(const fs::path& folder, const fs::path& canonical_root) {
    // The canonical path shows where the folder really lies, which catches a link higher up that
    // leads out of the root; the second test looks at the folder's own entry, which catches a link
    // in its last segment.
    const auto canonical = canonical_path(folder);
    return canonical && path_text::is_same_or_below(*canonical, canonical_root) &&
           platform::fs::disk::is_folder(folder, platform::fs::disk::Links::own);
}

}  // namespace

PathSet platform_configuration_file_set(const fs::path& platform_folder) {
    // The names are listed whether or not the files exist; a caller that needs existing files has
    // to test each one.
    PathSet files{platform_folder / "installed.json"};
    for (const std::string_view name : k_platform_files) {
        files.insert(platform_folder / name);
    }
    return files;
}

bool is_toolchain_executable_name(const fs::path& path) {
    std::string name = path.filename().string();
    if (!text::is_valid_utf8(name)) {
        // An undecodable name becomes empty and so matches nothing in the name list;
        // is_critical_tool_file below still judges the unchanged path.
        name.clear();
    }
    // Repeated endings are cut as well: "esptool.exe.exe" becomes "esptool.exe" and then
    // "esptool".
    while (name.ends_with(".exe")) {
        name.resize(name.size() - 4);
    }
    name = text::to_ascii_lowercase(name);
    return is_critical_tool_file(path) ||
           std::find(k_tool_executable_names.begin(), k_tool_executable_names.end(), name) !=
               k_tool_executable_names.end();
}

bool insert_guard_path(const fs::path& root, const fs::path& path, GuardPathMap& map) {
    auto text = root_relative_path_text(root, path);
    if (!text) {
        return false;
    }
    // Adding the same relative text again replaces the path and leaves one entry, so callers may
    // add overlapping groups of paths.
    map.insert_or_assign(std::move(*text), path);
    return true;
}

bool add_tool_executables(const fs::path& root, const fs::path& folder, GuardPathMap& map) {
    // A missing folder counts as success with nothing added, since not every tool root has a "bin"
    // folder.
    if (!platform::fs::disk::is_folder(folder)) {
        return true;
    }
    // Links are followed so that a folder reached through one is listed; a link in it fails.
    bool complete = true;
    const std::vector<platform::fs::EntryIdentity> entries = platform::fs::walk_tree(
        folder, {.depth = 1, .links = platform::fs::WalkLinks::follow},
        [&](const platform::fs::EntryIdentity& entry) {
            // A link, or an entry whose version could not be read, ends the walk and fails the
            // call: a guard that silently left it out would not notice a change to it.
            if (entry.link || !entry.version) {
                complete = false;
                return platform::fs::WalkStep::stop;
            }
            const fs::path path(entry.path);
            // Folders, files above the size limit and other names are passed over without failing.
            // A file of exactly 67'108'864 bytes is still taken, as the comparison is strict.
            if (entry.kind == platform::fs::WalkKind::folder ||
                entry.version->own.size > k_max_watched_executable_bytes ||
                !is_toolchain_executable_name(path)) {
                return platform::fs::WalkStep::stay_out;
            }
            complete = insert_guard_path(root, path, map);
            return complete ? platform::fs::WalkStep::stay_out : platform::fs::WalkStep::stop;
        });
    // A listing that could not be made must not look like a folder without executables, so the
    // first entry's mark is checked even when the visitor met nothing wrong.
    return complete && !entries.front().unlisted;
}

std::optional<PlatformConfigurationPaths> collect_platform_configuration_paths(
    const fs::path& root, std::string_view package, std::string_view architecture, std::string_view version,
    const PlatformToolDependencies& dependencies) {
    // The three names become path segments below, so each must be a single component before a path
    // is built from it; otherwise a name holding a separator could point at another folder.
    if (!is_single_path_component(package) || !is_single_path_component(architecture) ||
        !is_single_path_component(version)) {
        return std::nullopt;
    }
    const auto canonical_root = canonical_path(root);
    const auto managed = build_services::resolve_managed_arduino_cli(root);
    if (!canonical_root || !managed) {
        return std::nullopt;
    }
    const fs::path package_folder = root / "packages" / package;
    const fs::path architecture_folder = package_folder / "hardware" / architecture;
    const fs::path platform = architecture_folder / version;
    // Each level is checked on its own, because a plain version folder says nothing about a link
    // at the package or architecture level above it.
    for (const fs::path& folder : {package_folder, architecture_folder, platform}) {
        if (!plain_folder_below(folder, *canonical_root)) {
            return std::nullopt;
        }
    }
    PlatformConfigurationPaths paths;
    paths.files.insert(managed->cli_path);
    const fs::path bin = root / "bin";
    if (platform::fs::disk::is_file(bin / sysroot::k_managed_ccache_file_name)) {
        paths.files.insert(bin / sysroot::k_managed_ccache_file_name);
    }
    if (platform::fs::disk::is_folder(bin / "ccache")) {
        paths.directories.insert(bin / "ccache");
    }
    paths.directories.insert({package_folder, architecture_folder, platform});
    for (const std::string_view name : k_platform_files) {
        if (platform::fs::disk::is_file(platform / name)) {
            paths.files.insert(platform / name);
        }
    }
    // An absent folder is normal for many platforms and is skipped; one that exists but cannot be
    // collected fails the call, as a partial list would hide later changes.
    for (const char* name : {"cores", "variants", "tools", "bootloaders"}) {
        const fs::path folder = platform / name;
        if (platform::fs::disk::is_folder(folder) &&
            !collect_plain_directory_tree(folder, paths.files, paths.directories)) {
            return std::nullopt;
        }
    }
    if (platform::fs::disk::is_file(platform / "installed.json")) {
        paths.files.insert(platform / "installed.json");
    }
    // Resolved tools add only the inputs of the selected ones, while a generic outcome takes the
    // package's whole "tools" folder. An unresolved outcome adds no tool paths, and the platform's
    // own paths are still returned.
    if (const ResolvedTools* resolved = dependencies.resolved()) {
        for (const SelectedTool& tool : resolved->tools) {
            if (!collect_selected_tool_inputs(root, tool, paths.files, paths.directories)) {
                return std::nullopt;
            }
        }
    } else if (dependencies.generic()) {
        const fs::path tools = package_folder / "tools";
        if (platform::fs::disk::is_folder(tools)) {
            const ToolTree tree = collect_generic_tool_tree(tools);
            if (!plain_folder_below(tools, *canonical_root) || !tree.complete) {
                return std::nullopt;
            }
            paths.files.insert(tree.files.begin(), tree.files.end());
            paths.directories.insert(tree.folders.begin(), tree.folders.end());
        }
    }
    return paths;
}

std::optional<ToolchainGuardSnapshot> capture_toolchain_guard_snapshot(
    const fs::path& root, std::string_view package, std::string_view architecture, std::string_view version,
    const PlatformToolDependencies& dependencies) {
    // A guard is only made for a non-empty resolved tool list; generic and unresolved outcomes end
    // here.
    const ResolvedTools* resolved = dependencies.resolved();
    const auto managed = build_services::resolve_managed_arduino_cli(root);
    if (resolved == nullptr || resolved->tools.empty() || !managed) {
        return std::nullopt;
    }
    GuardPathMap map;
    const fs::path package_folder = root / "packages" / package;
    const fs::path architecture_folder = package_folder / "hardware" / architecture;
    const fs::path platform = architecture_folder / version;
    bool inserted =
        insert_guard_path(root, managed->cli_path, map) && insert_guard_path(root, package_folder, map) &&
        insert_guard_path(root, architecture_folder, map) && insert_guard_path(root, platform, map);
    // Once an insertion has failed, the flag short-circuits the remaining ones, and the single
    // test after this block reports the failure. A file that does not exist leaves the flag as it
    // was.
    for (const fs::path& file : platform_configuration_file_set(platform)) {
        inserted = inserted && (!platform::fs::disk::is_file(file) || insert_guard_path(root, file, map));
    }
    const fs::path ccache = root / "bin" / sysroot::k_managed_ccache_file_name;
    inserted = inserted && (!platform::fs::disk::is_file(ccache) || insert_guard_path(root, ccache, map)) &&
               (!platform::fs::disk::is_folder(root / "bin" / "ccache") ||
                insert_guard_path(root, root / "bin" / "ccache", map));
    if (!inserted) {
        return std::nullopt;
    }
    for (const SelectedTool& tool : resolved->tools) {
        const fs::path& tool_root = tool.tool_root;
        if (!tool_root_inside_sysroot(root, tool_root) || !insert_guard_path(root, tool_root, map) ||
            (platform::fs::disk::is_file(tool_root / "package.json") &&
             !insert_guard_path(root, tool_root / "package.json", map)) ||
            !add_tool_executables(root, tool_root, map) ||
            !add_tool_executables(root, tool_root / "bin", map)) {
            return std::nullopt;
        }
        const fs::path system_library = tool_root / "lib" / "libesp_system.a";
        if (platform::fs::disk::is_file(system_library) && !insert_guard_path(root, system_library, map)) {
            return std::nullopt;
        }
        // The "libexec" folder is searched only for the tool that carries a compiler target, which
        // the resolver sets on the ESP32 compiler alone.
        if (tool.compiler_target && platform::fs::disk::is_folder(tool_root / "libexec")) {
            std::vector<fs::path> files;
            std::vector<fs::path> directories;
            collect_critical_tool_inputs(tool_root / "libexec", files, directories);
            for (const fs::path& file : files) {
                const auto status = platform::fs::stat_no_follow(file);
                // A file that is gone, a folder, a link or an oversized file is left out of this
                // group without failing the capture, unlike a file that has no relative text.
                if (!status || S_ISDIR(status->st_mode) || S_ISLNK(status->st_mode) ||
                    static_cast<std::uint64_t>(status->st_size) > k_max_watched_executable_bytes) {
                    continue;
                }
                if (!insert_guard_path(root, file, map)) {
                    return std::nullopt;
                }
            }
        }
    }
    // This copy has to be taken before the configuration paths are merged into the map: taken
    // afterwards, the content set would hold every collected file and folder, not just the ones
    // chosen above.
    std::set<std::string> content_set;
    for (const auto& [text, path] : map) {
        content_set.insert(text);
    }
    const auto paths =
        collect_platform_configuration_paths(root, package, architecture, version, dependencies);
    if (!paths) {
        return std::nullopt;
    }
    // The configuration paths go into the shared map and also into a set of their own, so the
    // observer can tell the two groups apart. A path in both groups stays one map entry.
    std::set<std::string> path_set;
    for (const PathSet* set : {&paths->files, &paths->directories}) {
        for (const fs::path& path : *set) {
            auto text = root_relative_path_text(root, path);
            if (!text) {
                return std::nullopt;
            }
            map.insert_or_assign(*text, path);
            path_set.insert(std::move(*text));
        }
    }
    // Both sets hold keys of the map, so the map and the sets are handed over together.
    return observe_toolchain_guard_paths(root, std::move(map), std::move(path_set), nullptr,
                                         std::move(content_set));
}

}  // namespace zarn::engine::toolchain_identity
