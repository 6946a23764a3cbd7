/*
 * Decides before a build whether the installed Core can run it, and finds the folder the Arduino
 * CLI works in. The preflight resolves the board's platform properties, under the lease when there
 * is one, stores the identity built from them in the scope and fails when the report is blocked.
 * The working folder is derived from the project folder's parent, created on request, and then has
 * to pass resolve_in_builds_root, which both public working-folder functions reach through
 * validate_managed_cli_cwd.
 */
#include "engine/pipeline/board_preflight/board_preflight.hpp"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "base/error/error_chain.hpp"
#include "base/log/app_logger.hpp"
#include "base/path_text/path_text.hpp"
#include "engine/build_services/file_identity.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "engine/platform_config/runtime_preflight.hpp"
#include "platform/fs/disk.hpp"

namespace zarn::engine::pipeline {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_engine_log_target = "zarn_core::builder::demo";
constexpr std::string_view k_cli_working_folder = "cli-cwd-v1";

// Describes the build to the property resolver, with the settings of the fast build profile added
// as extra properties. Without a lease the result is returned as resolved.
Result<platform_config::PlatformPropertyMap> resolve_board_properties(const BoardPreflightRequest& request) {
    platform_config::PropertyResolutionRequest resolution;
    resolution.root = request.sysroot;
    resolution.fqbn = request.board.text();
    resolution.build_path = request.build_dir;
    resolution.source_path = request.project_dir;
    resolution.project_name = fmt::format("{}.ino", request.sketch_name);
    for (auto& [key, value] : build_services::prepare_fast_build_profile(
             request.sysroot, request.board, request.profile, build_services::CcacheAvailability::probe)) {
        resolution.extra_properties.emplace_back(std::move(key), std::move(value));
    }
    if (request.lease == nullptr) {
        return platform_config::resolve_platform_properties(resolution, request.board);
    }
    // Checked around the resolution, so properties of a Core installed meanwhile are never used.
    ZARN_TRY(request.lease->check(request.sysroot, request.board));
    auto properties = ZARN_TRY(platform_config::resolve_platform_properties(resolution, request.board));
    // A lease lost during the resolution turns into an error here, and the properties already read
    // are dropped.
    ZARN_TRY(request.lease->check(request.sysroot, request.board));
    return properties;
}

// Works on the text of the path alone. For /b/q0/demo the result is /b/q0/cli-cwd-v1; a bare name
// such as demo has an empty parent and the file system root is its own parent, so both fail.
Result<fs::path> managed_cli_working_folder(const fs::path& project_dir) {
    const fs::path parent = project_dir.parent_path();
    if (parent.empty() || parent == project_dir) {
        return fail("Arduino CLI project directory has no managed cache parent");
    }
    return parent / k_cli_working_folder;
}

// A failed lookup counts as no folder, so a missing component is refused like a file.
bool is_real_folder_entry(const fs::path& path) {
    struct stat status {};
    return platform::fs::disk::look(path.c_str(), status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

Result<void> board_runtime_preflight(const BoardPreflightRequest& request, const BuildScope& scope) {
    const auto properties = resolve_board_properties(request);
    if (!properties) {
        log::write(
            log::Level::debug, k_engine_log_target,
            fmt::format("Board runtime preflight unavailable for {}; continuing through native Core: {}",
                        request.board.text(), error_chain_text(properties.error())));
        return {};
    }
    const platform_config::BoardRuntimePreflight report =
        platform_config::preflight_board_runtime(*properties);
    // Stored before the blocked check, so a blocked build leaves its identity in the scope as
    // well. When no identity can be built the slot is left alone and the preflight goes on.
    if (auto identity = platform_config::build_board_identity(*properties, request.board)) {
        store_resource_board_identity(scope, *std::move(identity));
    }
    if (report.blocked()) {
        return fail(platform_config::board_runtime_preflight_message(report, request.board.text()));
    }
    return {};
}

// Checks in two passes: first each component below the root is looked at by name, then the path is
// canonicalised as a whole and its place below the root is tested again.
std::optional<fs::path> resolve_in_builds_root(const fs::path& path, const fs::path& builds_root) {
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    const auto canonical_root_text = build_services::canonicalize_real_directory(builds_root);
    if (!canonical_root_text) {
        return std::nullopt;
    }
    const fs::path canonical_root(*canonical_root_text);
    // The path may spell the root as the caller does or in canonical form. With a root /l/b whose
    // canonical path is /r/b, both /l/b/x and /r/b/x leave x.
    auto below = path_text::path_below(path, builds_root);
    if (!below) {
        below = path_text::path_below(path, canonical_root);
    }
    if (!below || below->empty()) {
        return std::nullopt;
    }
    // The walk starts at the canonical root whichever spelling matched, so only the components
    // below it are in question.
    fs::path walked = canonical_root;
    for (const fs::path& part : *below) {
        // A ".." would lead the walk back up, and appending a part with a root can replace what
        // was walked so far. An empty part is what iterating a path with a trailing separator
        // yields.
        if (part.empty() || part == "." || part == ".." || part.has_root_path()) {
            return std::nullopt;
        }
        walked /= part;
        if (!is_real_folder_entry(walked)) {
            return std::nullopt;
        }
    }
    std::error_code error;
    // The overload with an error code does not throw; a folder that vanished since the walk ends
    // as no result.
    const fs::path canonical = fs::canonical(path, error);
    if (error || canonical == canonical_root) {
        return std::nullopt;
    }
    const auto inside = path_text::path_below(canonical, canonical_root);
    if (!inside || inside->empty()) {
        return std::nullopt;
    }
    return canonical;
}

Result<fs::path> arduino_cli_project_dir(const fs::path& project_dir, const fs::path& builds_root) {
    const fs::path working = ZARN_TRY(managed_cli_working_folder(project_dir));
    std::error_code error;
    fs::create_directories(working, error);
    // Only the error code tells of failure: create_directories also returns false when the folder
    // is already there.
    if (error) {
        return fail_with_cause(
            fmt::format("cannot create Arduino CLI managed working directory: {}", working.string()),
            Error{fmt::format("{} (os error {})", error.message(), error.value())});
    }
    // Has to follow the creation, since the check accepts only a folder that exists. The caller
    // gets the canonical path, not the one composed above.
    return validate_managed_cli_cwd(project_dir, builds_root);
}

// Derives the folder again from the project path, so it can be called without
// arduino_cli_project_dir once the folder exists.
Result<fs::path> validate_managed_cli_cwd(const fs::path& project_dir, const fs::path& builds_root) {
    const fs::path working = ZARN_TRY(managed_cli_working_folder(project_dir));
    auto resolved = resolve_in_builds_root(working, builds_root);
    if (!resolved) {
        return fail("Arduino CLI managed working directory is missing, escaped, or uses a reparse point: {}",
                    working.string());
    }
    return std::move(*resolved);
}

}  // namespace zarn::engine::pipeline
