#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error/error.hpp"
#include "engine/build_services/fast_build_profile.hpp"

// The prebuild restore guard of a portable-fast build: before the Arduino CLI compile the build's
// response files are recorded in a manifest, and the profile's last prebuild hook starts this program
// in restore mode to put them back after the Core's own hooks.
namespace zarn::engine::pipeline {

// "<build folder>/.zarn-prebuild-restore-v1.json".
std::filesystem::path prebuild_restore_manifest_name(const std::filesystem::path& build_folder);

// The number of protected files; none when no guard applies (a profile other than portable-fast, the
// guard switched off for the session, no plain helper executable recorded); an error when the manifest
// could not be written, which is then removed.
Result<std::optional<std::size_t>> prepare_prebuild_restore_guard(build_services::CompileProfileKind profile,
                                                                  const std::filesystem::path& build_folder,
                                                                  const fqbn::BoardTarget& board,
                                                                  std::string_view build_signature);

// True when a failed compile's text shows that the restore hook's helper could not be started.
bool classify_prebuild_helper_failure(std::string_view failure_text);

}  // namespace zarn::engine::pipeline
