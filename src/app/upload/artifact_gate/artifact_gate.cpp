/*
 * Decides whether a compiled build may go on to the upload, and whether a usable Core cache is
 * already there. The gate runs after the compile and seals or verifies the manifest; the
 * revalidation runs later and compares the same folder, board and signature with what was sealed.
 * The cache probe is independent of both and only reads.
 */
#include "app/upload/artifact_gate/artifact_gate.hpp"

#include "app/compile/artifact_check/artifact_check.hpp"
#include "app/observation/upload_artifacts/upload_artifact_manifest.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "engine/sysroot/toolchain_root.hpp"

namespace zarn::app::upload {

namespace fs = std::filesystem;
namespace cache = engine::pipeline::build_cache;

namespace {

bool has_manifest(const engine::fqbn::BoardTarget& board) {
    return observation::classify_upload_target(board) != observation::UploadTargetClass::unsupported;
}

}  // namespace

Result<void> gate_upload_artifacts(const fs::path& build_folder, const engine::fqbn::BoardTarget& board,
                                   std::string_view build_signature, std::string_view compile_log) {
    // Comes first so that an incomplete firmware set is refused with its own message and is never
    // sealed into a manifest.
    ZARN_TRY(compile::check_upload_artifacts(build_folder, board));
    if (!has_manifest(board)) {
        return {};
    }
    // A reused build must match the manifest it already has. Sealing it again would record
    // whatever the files hold now, and a firmware file changed since the last compile would pass
    // unnoticed.
    if (compile::reused_exact_match_build(compile_log)) {
        return observation::verify_upload_artifact_manifest(build_folder, board, build_signature);
    }
    ZARN_TRY(observation::seal_upload_artifact_manifest(build_folder, board, build_signature));
    return {};
}

Result<void> revalidate_upload_artifacts(const fs::path& build_folder, const engine::fqbn::BoardTarget& board,
                                         std::string_view build_signature) {
    ZARN_TRY(compile::check_upload_artifacts(build_folder, board));
    if (!has_manifest(board)) {
        return {};
    }
    return observation::verify_upload_artifact_manifest(build_folder, board, build_signature);
}

bool probe_warm_upload_cache(const fs::path& temp_root, const fs::path& toolchain_root,
                             const engine::fqbn::BoardTarget& board,
                             engine::build_services::CompileProfileKind profile) {
    const auto expected = engine::pipeline::expected_core_cache_identity(toolchain_root, board, profile);
    std::vector<fs::path> candidates{
        cache::build_folder_path(cache::build_cache_root(temp_root), board, profile)};
    // Prebuilt Cores are looked up under the same folder name that the build cache uses for this
    // board and profile, so a change to that naming affects both lookups.
    const fs::path name = candidates.front().filename();
    for (const fs::path& prebuilt :
         engine::sysroot::prebuilt_core_roots(engine::sysroot::Sysroot{toolchain_root, nullptr})) {
        candidates.push_back(prebuilt / name);
    }
    for (const fs::path& candidate : candidates) {
        // Both conditions must hold for the same candidate: an archive without the expected
        // identity, or an identity without an archive, does not count as warm.
        if (engine::pipeline::core_cache::has_core_archive(candidate) &&
            engine::pipeline::core_cache::read_core_cache_identity(candidate, expected)) {
            return true;
        }
    }
    return false;
}

}  // namespace zarn::app::upload
