#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform_config/properties_file.hpp"

// Gives each artifact of a build exactly one role and one producing recipe, or says why it cannot.
namespace zarn::engine::recipe_capability {

enum class RecipeArtifactRole {
    core_archive,
    link_output,
    firmware_image,
    prebuild_auxiliary,
    post_link_auxiliary,
    upload_plan
};
std::string_view recipe_artifact_role_text(RecipeArtifactRole role);

struct RecipeArtifactCandidate {
    std::string path;  // relative to the build folder
    std::string sha256;
    std::uint64_t size = 0;
    std::optional<std::string> producer_claim;  // bound by an authentication step
};

struct RecipeArtifactSet {
    std::string primary;
    std::vector<RecipeArtifactCandidate> artifacts;
    std::uint32_t schema_version = 1;
};

struct RecipeArtifactEntry {
    RecipeArtifactRole role = RecipeArtifactRole::core_archive;
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::string producer_property;
    std::vector<std::string> consumer_properties;
    bool upload_required = false;
};

struct RecipeArtifactManifest {
    std::vector<RecipeArtifactEntry> entries;  // ascending by path
    std::vector<std::string> errors;           // ascending, unique
    bool complete = false;
};

RecipeArtifactManifest build_recipe_artifact_manifest(const platform_config::PlatformPropertyMap& properties,
                                                      std::string_view ccdb_text, std::string_view build_path,
                                                      const RecipeArtifactSet& set);

}  // namespace zarn::engine::recipe_capability
