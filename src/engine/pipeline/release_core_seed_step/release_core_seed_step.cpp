#include "engine/pipeline/release_core_seed_step/release_core_seed_step.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "engine/build_services/fast_build_profile.hpp"
#include "engine/pipeline/board_preflight/board_preflight.hpp"

namespace zarn::engine::pipeline::release_core_seed_step {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_installed_platform_root(const fs::path& toolchain_root,
                                                        const fqbn::BoardTarget& board) {
    // The folder is already checked to lie inside the canonical root; its canonical form is the answer.
    const auto folder = build_services::resolve_installed_platform_dir(toolchain_root, board);
    if (!folder) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path canonical = fs::canonical(*folder, error);
    if (error) {
        return std::nullopt;
    }
    return canonical;
}

fs::path release_core_seed_certificate_name(const fs::path& metadata_folder, std::string_view cache_key,
                                            std::string_view profile_folder) {
    return metadata_folder /
           fmt::format("release_core_seed_certificate_{}_{}.json", cache_key, profile_folder);
}

Result<ReleaseCoreSeedSealed> release_core_seed_avr_root(const fs::path& toolchain_root,
                                                         const fqbn::BoardTarget& board,
                                                         const fs::path& project_folder,
                                                         const fs::path& builds_root,
                                                         const CaptureReleaseCoreSeed& capture) {
    const auto platform_root = resolve_installed_platform_root(toolchain_root, board);
    if (!platform_root) {
        return fail("ReleaseCoreSeed cannot resolve the installed AVR platform root");
    }
    const fs::path working_directory = ZARN_TRY(validate_managed_cli_cwd(project_folder, builds_root));
    return capture(*platform_root, {working_directory});
}

}  // namespace zarn::engine::pipeline::release_core_seed_step
