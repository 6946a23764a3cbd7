#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/pipeline/build_scope/build_scope.hpp"
#include "engine/pipeline/native_relink_identity/native_relink_identity.hpp"

namespace zarn::engine::pipeline {

// What the runtime preflight of one build looks at.
struct BoardPreflightRequest {
    std::filesystem::path sysroot;
    fqbn::BoardTarget board;
    std::filesystem::path project_dir;
    std::filesystem::path build_dir;
    // The project folder's name; the sketch file is this name followed by ".ino".
    std::string_view sketch_name;
    build_services::CompileProfileKind profile = build_services::CompileProfileKind::release;
    // The NativeRelink route lease; with it the properties resolve only while the lease holds.
    const LeaseBinding* lease = nullptr;
};

// Stops a build whose installed Core lacks a runtime tool or critical file before anything runs, with
// the preflight's "Board runtime preflight blocked" message. A board whose properties cannot be
// resolved passes (the Arduino CLI may still build it); a debug record says why. The board identity
// the preflight finds goes into the scope's resource-observation slot.
Result<void> board_runtime_preflight(const BoardPreflightRequest& request, const BuildScope& scope);

// The canonical path of an existing folder that is not itself a link, below the builds root: every
// component between root and path is an ordinary name of a real folder. None otherwise, also for the
// root itself and for a relative path.
std::optional<std::filesystem::path> resolve_in_builds_root(const std::filesystem::path& path,
                                                            const std::filesystem::path& builds_root);

// The Arduino CLI's working folder "cli-cwd-v1" beside the sketch folder, created when missing, and
// checked as `validate_managed_cli_cwd` checks it.
Result<std::filesystem::path> arduino_cli_project_dir(const std::filesystem::path& project_dir,
                                                      const std::filesystem::path& builds_root);

// The canonical working folder of the Arduino CLI for a sketch folder, which must already exist inside
// the builds root without links on the way.
Result<std::filesystem::path> validate_managed_cli_cwd(const std::filesystem::path& project_dir,
                                                       const std::filesystem::path& builds_root);

}  // namespace zarn::engine::pipeline
