#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/fqbn/board_target.hpp"

// The installed platform folder of a board, never outside the toolchain root, and the Release Core
// seed step of an AVR Release build that hands it to the seed capture.
namespace zarn::engine::pipeline::release_core_seed_step {

// The canonical installed version folder of the board's platform
// (root/packages/<package>/hardware/<architecture>/<version>); none for a platform without an installed
// version, or a version folder that resolves outside the toolchain root.
std::optional<std::filesystem::path> resolve_installed_platform_root(
    const std::filesystem::path& toolchain_root, const fqbn::BoardTarget& board);

// metadata/release_core_seed_certificate_<key>_<profile folder>.json
std::filesystem::path release_core_seed_certificate_name(const std::filesystem::path& metadata_folder,
                                                         std::string_view cache_key,
                                                         std::string_view profile_folder);

struct ReleaseCoreSeedSealed {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;

    friend bool operator==(const ReleaseCoreSeedSealed&, const ReleaseCoreSeedSealed&) = default;
};

// The seed capture of the build: given the platform root and the allowed Arduino CLI working
// directories, it seals the seed (the build's Release baseline, metadata folder, certificate path and
// Arduino CLI executable are bound by the caller).
using CaptureReleaseCoreSeed = std::function<Result<ReleaseCoreSeedSealed>(
    const std::filesystem::path& platform_root,
    const std::vector<std::filesystem::path>& allowed_cli_working_dirs)>;

// Resolves the AVR platform root, validates the project's Arduino CLI working directory below the
// builds root, and returns what the capture sealed or its error unchanged.
Result<ReleaseCoreSeedSealed> release_core_seed_avr_root(const std::filesystem::path& toolchain_root,
                                                         const fqbn::BoardTarget& board,
                                                         const std::filesystem::path& project_folder,
                                                         const std::filesystem::path& builds_root,
                                                         const CaptureReleaseCoreSeed& capture);

}  // namespace zarn::engine::pipeline::release_core_seed_step
