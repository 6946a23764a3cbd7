/*
 * Properties, compile database text and optional artifact and response-file evidence go into
 * check_recipe_capability, which returns one flag per capability, the reasons for blocked ones and
 * a baseline hash. recipe_capability_flags then combines that result with the caller's word on
 * artifact roles and an intent, and lists what the intent requires and what is missing.
 * candidate_json turns the outcome into JSON.
 */
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "engine/platform_config/properties_file.hpp"
#include "engine/recipe_capability/artifact_roles.hpp"
#include "engine/recipe_capability/recipe_ccdb.hpp"

// The judgement: which fast routes a board's recipes, compile database and artifacts prove, with a
// baseline hash over everything judged, and the verdict for one purpose.
namespace zarn::engine::recipe_capability {

enum class Capability {
    sketch_compile,
    library_graph_transition,
    core_archive_reuse,
    direct_link,
    post_link_artifacts,
    upload_ready,
    response_files,
    prebuild_hooks
};
// Must equal the number of Capability enumerators: it sizes both flag arrays below, and nothing
// ties it to the enum, so a new enumerator needs a change here too.
inline constexpr std::size_t k_capability_count = 8;
// Not a Capability, so it has no slot in the arrays; it appears by name among the required entries
// and as a key in the blockers.
inline constexpr std::string_view k_artifact_roles_complete = "artifact_roles_complete";
std::string_view capability_name(Capability capability);

using Blockers = std::map<std::string, std::vector<std::string>>;

struct RecipeCapabilityInput {
    platform_config::PlatformPropertyMap properties;
    std::string current_ccdb;
    std::optional<std::string> previous_ccdb;
    std::optional<std::vector<RecipeArtifactEntry>> artifact_entries;  // none: manifest incomplete
    // None means the contents were not captured; an empty list means there was nothing to capture.
    std::optional<std::vector<ResponseFileEvidence>> response_files;
};

struct RecipeCapabilityResult {
    std::string baseline_sha256;
    std::array<bool, k_capability_count> capabilities{};
    Blockers blockers;
    bool observed_response_files = false;
    bool observed_prebuild_hooks = false;
};

RecipeCapabilityResult check_recipe_capability(const RecipeCapabilityInput& input);

enum class RecipeCapabilityCandidateIntent { native_recipe_cache, compile, upload_ready };
std::string_view candidate_intent_text(RecipeCapabilityCandidateIntent intent);

struct RecipeCapabilityCandidate {
    std::string baseline_sha256;
    RecipeCapabilityCandidateIntent intent = RecipeCapabilityCandidateIntent::compile;
    std::array<bool, k_capability_count> capabilities{};
    bool observed_response_files = false;
    bool observed_prebuild_hooks = false;
    bool artifact_roles_complete = false;
    std::vector<std::string> required;
    std::vector<std::string> missing;
    Blockers blockers;
};

// The result carries no field for artifact roles, so the caller must pass in whether the manifest
// was complete.
RecipeCapabilityCandidate recipe_capability_flags(const RecipeCapabilityResult& result,
                                                  bool artifact_roles_complete,
                                                  RecipeCapabilityCandidateIntent intent);

// The candidate's JSON object, members in their fixed order.
json::Value candidate_json(const RecipeCapabilityCandidate& candidate);

}  // namespace zarn::engine::recipe_capability
