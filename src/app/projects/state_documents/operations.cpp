/*
 * Gives three operation enums their JSON names and stores one of them in an object under
 * construction. The names overlap between the enums: "compile" occurs in all three, so a text
 * alone does not tell which enum it came from.
 */
#include "app/projects/state_documents/operations.hpp"

#include <utility>

namespace zarn::app::projects::state_documents {

const json::Enumeration<ForgePerformanceOperation>& json_enumeration(json::Tag<ForgePerformanceOperation>) {
    static const json::Enumeration<ForgePerformanceOperation> enumeration{
        "ForgePerformanceOperation",
        {{ForgePerformanceOperation::compile, "compile"},
         {ForgePerformanceOperation::upload_ready, "upload-ready"}}};
    return enumeration;
}

const json::Enumeration<BoardSuccessOperation>& json_enumeration(json::Tag<BoardSuccessOperation>) {
    // The second name is "upload" here but "upload-ready" in the other two enumerations, so the
    // texts cannot be exchanged between them.
    static const json::Enumeration<BoardSuccessOperation> enumeration{
        "BoardSuccessOperation",
        {{BoardSuccessOperation::compile, "compile"}, {BoardSuccessOperation::upload, "upload"}}};
    return enumeration;
}

const json::Enumeration<RecipeCapabilityCandidateIntent>& json_enumeration(
    json::Tag<RecipeCapabilityCandidateIntent>) {
    using Intent = RecipeCapabilityCandidateIntent;
    static const json::Enumeration<Intent> enumeration{"RecipeCapabilityCandidateIntent",
                                                       {{Intent::native_recipe_cache, "native-recipe-cache"},
                                                        {Intent::compile, "compile"},
                                                        {Intent::upload_ready, "upload-ready"}}};
    return enumeration;
}

void serialize_candidate_intent_to_value(json::Object& candidate, std::string name,
                                         RecipeCapabilityCandidateIntent intent) {
    // The name is taken by value and moved into the object, so a caller passing a temporary pays
    // for no copy. With native_recipe_cache the stored value is the text "native-recipe-cache".
    candidate.set(std::move(name), json::to_value(intent));
}

}  // namespace zarn::app::projects::state_documents
