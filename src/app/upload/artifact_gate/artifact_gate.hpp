#pragma once

#include <filesystem>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/board_target.hpp"

namespace zarn::app::upload {

// The decisions between an upload's compile and the transport. Rejections are the texts of the firmware
// check and the manifest ("Upload blocked: ...").

// Judges one compile of the profile chain: the folder must first hold a complete, current firmware set;
// then a build reused unchanged ("Cached build (Exact Match)" in its
// log) must still match its sealed manifest; a fresh AVR or ESP32 build gets a new one. Other targets
// have no manifest.
Result<void> gate_upload_artifacts(const std::filesystem::path& build_folder,
                                   const engine::fqbn::BoardTarget& board, std::string_view build_signature,
                                   std::string_view compile_log);

// Right before the transport: the firmware set must still be complete, and the manifest of an AVR or ESP32
// build must still match; never writes one.
Result<void> revalidate_upload_artifacts(const std::filesystem::path& build_folder,
                                         const engine::fqbn::BoardTarget& board,
                                         std::string_view build_signature);

// Whether a warm build cache of the profile exists for the board: a build folder in the build cache or a
// prebuilt Core whose Core archive carries the Core cache identity the toolchain expects now. Every
// failure counts as cold; nothing is changed.
bool probe_warm_upload_cache(const std::filesystem::path& temp_root,
                             const std::filesystem::path& toolchain_root,
                             const engine::fqbn::BoardTarget& board,
                             engine::build_services::CompileProfileKind profile);

}  // namespace zarn::app::upload
