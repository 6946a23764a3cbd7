#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "engine/build_services/fast_build_profile.hpp"
#include "engine/fqbn/board_target.hpp"
#include "engine/recipe_capability/capability_check.hpp"

// Observes a finished Fast-profile qualification build: reads its evidence (never writes) and judges
// which native recipe routes it proves.
namespace zarn::engine::recipe_capability {

struct RecipeObservationRequest {
    std::filesystem::path toolchain_root;
    // Decoded where the command takes it; a malformed board is refused where the observation needs it.
    fqbn::RequestedBoard board;
    std::filesystem::path build_path;
    std::filesystem::path builds_root;  // the build cache ("ZARN_Builds")
    build_services::CompileProfileKind profile = build_services::CompileProfileKind::quick_fast;
    bool upload_ready = false;
};

Result<RecipeCapabilityCandidateIntent> check_recipe_capability_contract(
    build_services::CompileProfileKind profile, bool upload_ready);

// The file's whole text: an ordinary file of 1 to `limit` bytes of UTF-8.
Result<std::string> read_bounded_evidence_text(const std::filesystem::path& path, std::size_t limit,
                                               std::string_view label);

// The canonical sketch folder the build's options name, proven inside the build cache with the build.
Result<std::filesystem::path> read_build_options_evidence(const std::filesystem::path& build_path,
                                                          const std::filesystem::path& builds_root);

// The candidate as a JSON object; every error already carries the observation's prefix.
Result<json::Value> observe_recipe_capability(const RecipeObservationRequest& request);

}  // namespace zarn::engine::recipe_capability
