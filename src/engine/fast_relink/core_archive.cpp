/*
 * Finds the core archive of a build folder, or packs one from the object files under its core
 * folder. Both searches go through one tree walk that differs only in depth and in the name test,
 * and their hits are sorted before use so that the walk's order does not matter. Rebuilding first
 * asks for the archive's location and returns it if the file exists; otherwise it gathers the
 * objects, picks the archiver from the platform properties and runs it once as a managed child.
 * Each step that fails ends the rebuild with its own message, and nothing is kept between calls.
 */
#include "engine/fast_relink/core_archive.hpp"

#include <algorithm>
#include <functional>
#include <system_error>

#include "base/path_text/path_text.hpp"
#include "base/text/utf8.hpp"
#include "engine/build_services/build_folder_documents.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "platform/fs/disk.hpp"
#include "platform/fs/tree_walk.hpp"

namespace zarn::engine::fast_relink {

namespace fs = std::filesystem;

namespace {

// The levels looked at below a build folder for an archive: five folders down.
constexpr std::size_t k_archive_search_levels = 6;

// The entries below `folder` that are no folder and that `keep` keeps, down to `depth` levels (the
// folder's own entries are level 1). The folder is entered also when it is reached through a link; a
// link below it is neither entered nor kept.
std::vector<fs::path> files_below(const fs::path& folder, std::size_t depth,
                                  const std::function<bool(const fs::path&)>& keep) {
    std::vector<fs::path> found;
    platform::fs::walk_tree(folder, {.depth = depth, .links = platform::fs::WalkLinks::follow},
                            [&](const platform::fs::EntryIdentity& entry) {
                                // The link test comes before the kind test, so a link is left out
                                // whatever kind it reports. A link beside the folder it points to
                                // therefore cannot add the same objects twice.
                                if (entry.link || entry.kind == platform::fs::WalkKind::missing) {
                                    return platform::fs::WalkStep::stay_out;
                                }
                                if (entry.kind == platform::fs::WalkKind::folder) {
                                    return platform::fs::WalkStep::enter;
                                }
                                if (keep(fs::path(entry.path))) {
                                    found.emplace_back(entry.path);
                                }
                                return platform::fs::WalkStep::stay_out;
                            });
    return found;
}

// Compares the whole path text, not component by component, so the result depends only on the
// names: core/a.o, core/sub/Y.O, core/x.o.
void sort_by_path_text(std::vector<fs::path>& paths) {
    std::ranges::sort(paths, {}, [](const fs::path& path) { return path_text::path_to_text(path); });
}

std::string trimmed_text(std::string_view bytes) {
    // Tool output may hold any bytes; it is made valid UTF-8 first because it ends up in an error
    // message.
    return std::string(text::trim_white_space(text::to_valid_utf8(bytes)));
}

std::string archiver_program(const platform_config::PlatformPropertyMap& properties) {
    const std::string command =
        build_services::property_value_unquoted(properties, "compiler.ar.cmd")
            .or_else([&] {
                return build_services::property_value_unquoted(properties, "compiler.ar.cmd.windows");
            })
            .value_or("avr-gcc-ar");
    // An absolute command is used without looking whether it exists; a wrong one shows up later as
    // a spawn failure.
    if (fs::path(command).is_absolute()) {
        return command;
    }
    const auto folder = build_services::property_value_unquoted(properties, "compiler.path");
    if (!folder) {
        return command;
    }
    const fs::path joined = fs::path(*folder) / command;
    if (platform::fs::disk::exists(joined, platform::fs::disk::Links::own)) {
        return joined.string();
    }
    // On a copy, the extension is replaced: avr-gcc-ar under the compiler folder is tried as
    // avr-gcc-ar.exe.
    if (const fs::path windows = fs::path(joined).replace_extension("exe");
        platform::fs::disk::exists(windows, platform::fs::disk::Links::own)) {
        return windows.string();
    }
    // Neither file is in the compiler folder, so the bare command is left for the process launch
    // to find.
    return command;
}

}  // namespace

std::vector<fs::path> find_core_archives(const fs::path& folder) {
    // The folder's own entries are level 1, so a/b/c/d/e/core.a is level 6 and found, and one
    // folder deeper is not.
    return files_below(folder, k_archive_search_levels, [](const fs::path& path) {
        return text::to_ascii_lowercase(path_text::path_to_text(path.filename())) == "core.a";
    });
}

std::vector<fs::path> collect_core_objects(const fs::path& folder) {
    // Only the last suffix counts: main.cpp.o is taken and x.obj is not.
    return files_below(folder, platform::fs::k_whole_tree, [](const fs::path& path) {
        return text::to_ascii_lowercase(path_text::path_to_text(path.extension())) == ".o";
    });
}

fs::path locate_core_archive(const fs::path& build_path) {
    const fs::path default_archive = build_path / "core" / "core.a";
    if (platform::fs::disk::exists(default_archive, platform::fs::disk::Links::own)) {
        return default_archive;
    }
    if (platform::fs::disk::exists(build_path / "core.a", platform::fs::disk::Links::own)) {
        return build_path / "core.a";
    }
    std::vector<fs::path> found = find_core_archives(build_path);
    // Order is by text, not by depth: a/b/core.a comes before x/core.a.
    sort_by_path_text(found);
    // The path returned here may name no file, so a caller has to test for it before use.
    return found.empty() ? default_archive : found.front();
}

Result<fs::path> rebuild_core_archive(const fs::path& build_path,
                                      const platform_config::PlatformPropertyMap& properties,
                                      const build_services::BuildContext& context) {
    const fs::path archive = locate_core_archive(build_path);
    // Any archive that was located is returned as it is; it is not compared with the age of the
    // objects.
    if (platform::fs::disk::exists(archive, platform::fs::disk::Links::own)) {
        return archive;
    }
    const fs::path core = build_path / "core";
    if (!platform::fs::disk::exists(core, platform::fs::disk::Links::own)) {
        return fail("core archive missing and core directory not found: {}", core.string());
    }
    std::vector<fs::path> objects = collect_core_objects(core);
    if (objects.empty()) {
        return fail("core archive missing and no core object files found under {}", core.string());
    }
    sort_by_path_text(objects);
    const fs::path target = core / "core.a";
    std::error_code error;
    // The error code form keeps a file system failure from being thrown, so it can be returned as
    // a result.
    fs::create_directories(target.parent_path(), error);
    if (error) {
        return fail("{}: {}", target.parent_path().string(), error.message());
    }
    const std::string program = archiver_program(properties);
    // All objects in one run: a split run would pack a partial archive first.
    std::vector<std::string> arguments = build_services::split_command_line(
        build_services::property_value_unquoted(properties, "compiler.ar.flags").value_or("rcs"));
    // The archiver takes its operation letters first, then the archive, then the members, so the
    // target must follow the flags and precede the objects.
    arguments.push_back(target.string());
    for (const fs::path& object : objects) {
        arguments.push_back(object.string());
    }
    auto output =
        build_services::run_managed_subprocess(platform::process::make_command(program, arguments), context);
    if (!output) {
        return fail_with_cause("core archive rebuild spawn failed: " + program,
                               Error{output.error().message});
    }
    // A child that started but failed is told apart from one that never started. Its standard
    // error is quoted, or its standard output when standard error is blank.
    if (output->status != 0) {
        std::string detail = trimmed_text(output->stderr_bytes);
        return fail("core archive rebuild failed ({}): {}", program,
                    detail.empty() ? trimmed_text(output->stdout_bytes) : detail);
    }
    // Exit status 0 alone is not enough: a program such as /bin/true succeeds without writing
    // anything, and the caller would get a path to no file.
    if (!platform::fs::disk::exists(target, platform::fs::disk::Links::own)) {
        return fail("core archive rebuild reported success but file missing: {}", target.string());
    }
    return target;
}

}  // namespace zarn::engine::fast_relink
