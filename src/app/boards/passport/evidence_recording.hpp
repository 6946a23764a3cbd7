#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/records/board_passport.hpp"
#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::app::boards::passport {

// Stores one profile outcome ("compile_passed", "device_verified" or "failed" with its local
// evidence) in the passport of `board_folder`: the evidence is checked, the passport re-evaluated
// against the installation, the first profile of `profile_fqbn` updated, the status recomputed and
// the passport written back. Refuses foreign provenance and a changed package; the passport as
// written otherwise.
Result<records::BoardPassport> record_qualification_evidence(
    const std::filesystem::path& board_folder, const std::optional<std::filesystem::path>& libraries_folder,
    const std::filesystem::path& toolchain_root, const json::Value& board_json, std::string_view profile_fqbn,
    std::string_view status, std::optional<json::Value> evidence);

}  // namespace zarn::app::boards::passport
