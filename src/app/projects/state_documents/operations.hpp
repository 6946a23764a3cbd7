#pragma once

#include <string>

#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace zarn::app::projects::state_documents {

// The operation a Forge performance measurement covers (`operation` of its evidence and of the
// local performance certificates).
enum class ForgePerformanceOperation { compile, upload_ready };

// Whether a board success record stands for a compile or an upload.
enum class BoardSuccessOperation { compile, upload };

// What a recipe capability candidate is being qualified for; only written.
enum class RecipeCapabilityCandidateIntent { native_recipe_cache, compile, upload_ready };

const json::Enumeration<ForgePerformanceOperation>& json_enumeration(json::Tag<ForgePerformanceOperation>);
const json::Enumeration<BoardSuccessOperation>& json_enumeration(json::Tag<BoardSuccessOperation>);
const json::Enumeration<RecipeCapabilityCandidateIntent>& json_enumeration(
    json::Tag<RecipeCapabilityCandidateIntent>);

// Stores the intent's name under `name` in a candidate being built, replacing a member of that name.
void serialize_candidate_intent_to_value(json::Object& candidate, std::string name,
                                         RecipeCapabilityCandidateIntent intent);

}  // namespace zarn::app::projects::state_documents
