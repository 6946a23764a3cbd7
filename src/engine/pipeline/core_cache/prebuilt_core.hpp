#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "engine/sysroot/toolchain_root.hpp"

// Compiled Cores kept outside the build cache, in the prebuilt Core repositories, and copied between
// folders instead of compiled again. Every copy is verified file by file against its source before it
// receives a fresh identity; a failed verification leaves no copied Core behind. `expected` is the
// expected Core cache identity of the build.
namespace zarn::engine::pipeline::core_cache {

using build_services::CompileProfileKind;

// What the canonical repository holds at most: past it, its least recently used snapshots go (a
// publication or an injection renews one).
inline constexpr std::uint64_t k_prebuilt_cores_bytes = std::uint64_t{512} << 20;

// sketch_K_P in the canonical repository (created when missing).
Result<std::filesystem::path> prebuilt_snapshot_dir(const sysroot::Sysroot& sysroot, std::string_view key,
                                                    std::string_view profile_folder);

// sketch_K_P in every existing repository, in repository order, whether it exists or not.
std::vector<std::filesystem::path> prebuilt_snapshot_candidates(const sysroot::Sysroot& sysroot,
                                                                std::string_view key,
                                                                std::string_view profile_folder);

// Copies the build's trusted Core into the board's snapshot unless the snapshot already holds it.
// False when the build has no trusted Core. `recorded`: the identity the caller has just measured and
// recorded for the build's Core, taken instead of reading it again and held to the same checks (a
// managed CLI, the expected Core); a copy whose archive does not have its digest is removed, never
// published.
Result<bool> publish_prebuilt_core_snapshot(const sysroot::Sysroot& sysroot, const fqbn::BoardTarget& board,
                                            CompileProfileKind profile,
                                            const std::filesystem::path& build_folder,
                                            const CoreCacheIdentity& expected,
                                            const CoreCacheIdentity* recorded = nullptr);

// Copies the first trusted snapshot Core into a build folder that has no Core yet. False when the
// folder already has one or no snapshot qualifies.
Result<bool> inject_prebuilt_core(const sysroot::Sysroot& sysroot, const fqbn::BoardTarget& board,
                                  CompileProfileKind profile, const std::filesystem::path& build_folder,
                                  const CoreCacheIdentity& expected);

// The warm-up build's forms: the expected identity is the one the board and profile need now.
Result<bool> publish_prebuilt_core_snapshot_for_profile(const sysroot::Sysroot& sysroot,
                                                        const fqbn::BoardTarget& board,
                                                        CompileProfileKind profile,
                                                        const std::filesystem::path& build_folder);
Result<bool> inject_prebuilt_core_for_profile(const sysroot::Sysroot& sysroot, const fqbn::BoardTarget& board,
                                              CompileProfileKind profile,
                                              const std::filesystem::path& build_folder);

// Seeds a build folder without a Core from the quick-fast or shared-fast build folder of the same key
// directly below cache_root/build (whose identity must carry `expected`'s profile), with its compiled
// libraries; the sibling's profile folder name, or none.
Result<std::optional<std::string>> seed_profile_cache_from_sibling(
    const std::filesystem::path& cache_root, std::string_view cache_key,
    const std::filesystem::path& target_build_folder, const CoreCacheIdentity& expected);

// Copies the trusted core folder of `source` to `target_core`; false when `source` has none.
Result<bool> seed_core_from_profile_dir(const std::filesystem::path& source,
                                        const std::filesystem::path& target_core,
                                        const CoreCacheIdentity& expected);

// Saves a whole warm-up build folder as the snapshot's "build", with its metadata bytes and sketch
// text. False when the build folder does not exist.
Result<bool> save_prebuilt_build_snapshot(const sysroot::Sysroot& sysroot, std::string_view key,
                                          std::string_view profile_folder,
                                          const std::filesystem::path& build_folder,
                                          std::string_view snapshot_meta, std::string_view sketch_text);

}  // namespace zarn::engine::pipeline::core_cache
