#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "engine/fqbn/board_target.hpp"

// The host re-proves every firmware file the engine reports before anything is published: each is
// opened by the host, checked for place, kind, size and SHA-256, copied and the copy checked again.
namespace zarn::engine::backends::v9 {

// The files the target's uploader needs, in order.
Result<std::vector<std::string>> v9_exported_artifact_names(const fqbn::BoardTarget& board);

// The result's artifacts array when it lists every uploader file of its target exactly once.
Result<json::Array> check_v9_artifact_manifest(const json::Value& result);

// Copies every listed artifact from `build_folder` into `export_folder` (created when missing) after
// checking it, then requires every uploader file of `board` there. The first failure ends the export.
Result<void> export_v9_artifacts(const json::Array& artifacts, const fqbn::BoardTarget& board,
                                 const std::filesystem::path& build_folder,
                                 const std::filesystem::path& export_folder);

}  // namespace zarn::engine::backends::v9
