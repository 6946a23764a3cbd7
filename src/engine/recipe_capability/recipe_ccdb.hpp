#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "engine/fast_relink/recipe_evidence.hpp"
#include "engine/platform_config/properties_file.hpp"

// What a build's compile database proves for the recipe capability: its sketch rows, library
// sources, outputs and "@" response files, and whether the captured response files bind to them.
namespace zarn::engine::recipe_capability {

using ResponseFileEvidence = fast_relink::ResponseFileBaselineEntry;

struct ResponseFileReference {
    std::string directory;  // the row's, as written
    std::string path;
};

struct CcdbAnalysis {
    std::vector<ResponseFileReference> response_files;
    std::size_t sketch_entry_count = 0;
    std::set<std::string> library_sources;  // lower-cased, forward slashes
    std::set<std::string> outputs;          // normalized, lower-cased
};

// Strict: one unusable row fails the whole analysis with its text.
Result<CcdbAnalysis> analyze_recipe_ccdb(std::string_view ccdb_text,
                                         const platform_config::PlatformPropertyMap& properties);

// Blockers of the response_files capability; empty when every referenced file, nested ones too, was
// captured unchanged.
std::vector<std::string> check_response_file_evidence(
    const Result<CcdbAnalysis>& analysis, const std::optional<std::vector<ResponseFileEvidence>>& evidence);

}  // namespace zarn::engine::recipe_capability
