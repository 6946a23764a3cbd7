/*
 * Binds each artifact of a build to the recipe that produced it and reports every obstacle as
 * text. Paths are resolved first, then producers are bound from authenticated claims, the primary
 * link output, and finally the archive, prebuild and post-link recipes. Later steps see what
 * earlier ones bound through the shared `Binding`. Apart from an unusable build path, problems do
 * not stop the work: they gather in one set, and a single error is enough to leave the manifest
 * incomplete.
 */
#include "engine/recipe_capability/artifact_roles.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "engine/recipe_capability/recipe_ccdb.hpp"
#include "engine/recipe_capability/recipe_properties.hpp"
#include "engine/recipe_capability/recipe_text.hpp"

namespace zarn::engine::recipe_capability {
namespace {

// The role means nothing while `producer` is empty, because its default is a real role.
struct Slot {
    RecipeArtifactRole role = RecipeArtifactRole::core_archive;
    std::string producer;  // empty: none yet
};

// `items` and `slots` run parallel to the artifact list: index i is the same artifact in all
// three. `properties` is a reference and must outlive the binding.
struct Binding {
    const platform_config::PlatformPropertyMap& properties;
    std::vector<std::optional<std::string>> items;  // resolved paths; none when invalid
    std::vector<Slot> slots;
    std::set<std::string> errors;

    // Binds only where the match is unique in both directions. If recipe A matches artifacts 0 and
    // 1, A is reported and binds neither. If A and B each match only artifact 0, the artifact is
    // reported with two producers and its slot stays as it was.
    void assign_producers(const std::vector<std::string>& candidates, const Names& allowed,
                          RecipeArtifactRole role, std::string_view label) {
        // Bindings of earlier passes count as taken in this one. `slots` itself changes only after
        // all claims have been collected, so the order of the candidates has no influence.
        const std::vector<Slot> before = slots;
        std::map<std::string, std::vector<std::size_t>> claims;
        for (const std::string& key : candidates) {
            // A recipe with other placeholders is passed over without an error; its artifact is
            // reported at the end if nothing else produces it.
            if (!recipe_uses_only_placeholders(properties, key, allowed))
                continue;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (recipe_claims_artifact(properties, key, items[i], !before[i].producer.empty())) {
                    claims[key].push_back(i);
                }
            }
        }
        // The claims turned round, from artifact to recipes, to find artifacts that several
        // recipes claim.
        std::map<std::size_t, std::vector<std::string>> producers;
        for (const auto& [key, claimed] : claims) {
            if (claimed.size() > 1) {
                errors.insert(fmt::format("{} recipe {} mentions {} unassigned manifest artifacts", label,
                                          key, claimed.size()));
            } else {
                producers[claimed.front()].push_back(key);
            }
        }
        for (const auto& [index, keys] : producers) {
            if (keys.size() == 1) {
                slots[index] = Slot{role, keys.front()};
            } else {
                errors.insert(fmt::format("artifact {} has {} possible {} producers",
                                          items[index].value_or("<invalid>"), keys.size(), label));
            }
        }
    }
};

std::vector<std::string> keys_of_kind(const platform_config::PlatformPropertyMap& properties,
                                      bool (*is_kind)(std::string_view)) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : properties) {
        if (is_kind(key))
            keys.push_back(key);
    }
    // Makes the order independent of how the property map iterates.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Compares whole components, so "a/../b" matches and "a..b" does not. For "a/.." the first round
// reads "a" and moves `start` to 2, the second reads "..". Without a further slash `slash` becomes
// the length, `start` passes it and the loop ends.
bool has_parent_component(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (path.substr(start, slash - start) == "..")
            return true;
        start = slash + 1;
    }
    return false;
}

// Compares without regard to letter case. The slash added to the root keeps a sibling out:
// "/tmp/out2" is not inside "/tmp/out", although the text begins the same.
bool inside_build_path(std::string_view resolved, std::string build) {
    while (build.size() > 1 && build.back() == '/')
        build.pop_back();
    const std::string lower = ascii_lower(resolved);
    const std::string root = ascii_lower(build);
    return lower == root || lower.starts_with(root + "/");
}

// Turns an artifact's relative path into a normalized one below `build`. A failure is recorded in
// `errors` and yields no path, so the caller can go on with the next artifact.
std::optional<std::string> resolve_item(const RecipeArtifactCandidate& artifact, const std::string& build,
                                        std::set<std::string>& errors) {
    std::string path(trim_white_space(artifact.path));
    // Has to come before the checks: has_parent_component splits at forward slashes only and would
    // overlook "..\\x".
    std::replace(path.begin(), path.end(), '\\', '/');
    // Any ".." is refused, even one that would stay inside the build folder, as in "a/../b".
    if (is_absolute_recipe_path(path) || has_parent_component(path)) {
        errors.insert(fmt::format("artifact relative path is unsafe: {}", artifact.path));
        errors.insert(fmt::format("artifact path cannot be normalized: {}", artifact.path));
        return std::nullopt;
    }
    auto resolved = normalize_recipe_path(build, path);
    if (!resolved) {
        errors.insert(fmt::format("artifact path cannot be normalized: {}", artifact.path));
        return std::nullopt;
    }
    // Checked on the normalized result, independently of the test on the raw text above.
    if (!inside_build_path(*resolved, build)) {
        errors.insert(fmt::format("artifact escaped the build path: {}", *resolved));
        return std::nullopt;
    }
    return resolved;
}

}  // namespace

// These texts also enter the baseline hash of the capability check through the entries' JSON, so
// changing one changes the hash of inputs that use the role.
std::string_view recipe_artifact_role_text(RecipeArtifactRole role) {
    switch (role) {
        case RecipeArtifactRole::core_archive:
            return "core-archive";
        case RecipeArtifactRole::link_output:
            return "link-output";
        case RecipeArtifactRole::firmware_image:
            return "firmware-image";
        case RecipeArtifactRole::prebuild_auxiliary:
            return "prebuild-auxiliary";
        case RecipeArtifactRole::post_link_auxiliary:
            return "post-link-auxiliary";
        case RecipeArtifactRole::upload_plan:
            return "upload-plan";
    }
    return "";
}

RecipeArtifactManifest build_recipe_artifact_manifest(const platform_config::PlatformPropertyMap& properties,
                                                      std::string_view ccdb_text, std::string_view build_path,
                                                      const RecipeArtifactSet& set) {
    const auto build = normalize_recipe_path("", build_path);
    if (!build) {
        return {.entries = {}, .errors = {"build path is not a normalized absolute path"}, .complete = false};
    }
    if (!is_absolute_recipe_path(*build)) {
        return {.entries = {}, .errors = {"build path is not absolute"}, .complete = false};
    }
    // The slots get their full size here, while `items` grows by one per artifact in the loop
    // below.
    Binding binding{properties, {}, std::vector<Slot>(set.artifacts.size()), {}};
    auto& errors = binding.errors;
    // Recorded without returning, so the caller gets the remaining errors in the same run.
    if (set.schema_version != 1) {
        errors.insert(fmt::format("artifact manifest schema {} is unsupported", set.schema_version));
    }
    if (set.artifacts.empty()) {
        errors.insert("artifact manifest is empty");
    }
    const auto analysis = analyze_recipe_ccdb(ccdb_text, properties);
    if (!analysis) {
        errors.insert(fmt::format("CCDB cannot bind artifact roles: {}", analysis.error().message));
    } else if (analysis->sketch_entry_count != 1) {
        errors.insert(fmt::format("CCDB must contain exactly one sketch command, observed {}",
                                  analysis->sketch_entry_count));
    }
    // Compile outputs are consulted only when the CCDB was read and holds exactly one sketch
    // command.
    const bool usable = analysis && analysis->sketch_entry_count == 1;
    std::set<std::string> seen;
    for (const RecipeArtifactCandidate& artifact : set.artifacts) {
        auto resolved = resolve_item(artifact, *build, errors);
        if (resolved) {
            const std::string lower = ascii_lower(*resolved);
            // Paths that differ only in letter case count as duplicates. The second one keeps its
            // item, but the error already rules out a complete manifest.
            if (!seen.insert(lower).second) {
                errors.insert(fmt::format("artifact path is duplicated: {}", *resolved));
            }
            if (artifact.size == 0 || !hash::is_sha256_hex(artifact.sha256)) {
                errors.insert(fmt::format("artifact identity is invalid: {}", *resolved));
            }
            if (usable && analysis->outputs.contains(lower)) {
                errors.insert(fmt::format(
                    "artifact path is also a CCDB compile output and has no unique final role: {}",
                    *resolved));
            }
        }
        // Pushed even without a path, because the indices must stay in step with `slots` and the
        // artifact list.
        binding.items.push_back(std::move(resolved));
    }
    std::optional<std::size_t> primary;
    std::size_t primary_count = 0;
    for (std::size_t i = 0; i < set.artifacts.size(); ++i) {
        // Compares the texts as given, not the resolved paths: "./a.elf" does not identify an
        // entry "a.elf". Counting goes on after the first match so that the error can state the
        // number, while the first match is still used below.
        if (set.artifacts[i].path == set.primary) {
            ++primary_count;
            if (!primary)
                primary = i;
        }
    }
    if (primary_count != 1) {
        errors.insert(fmt::format("primary artifact must identify exactly one manifest entry, observed {}",
                                  primary_count));
    }
    for (std::size_t i = 0; i < set.artifacts.size(); ++i) {
        const auto& claim = set.artifacts[i].producer_claim;
        if (!claim || !binding.items[i])
            continue;
        // This error and the next do not prevent the binding below; they only keep the manifest
        // from being complete.
        if (!is_archive_recipe_key(*claim)) {
            errors.insert(fmt::format("authenticated producer property has no supported role: {}", *claim));
        }
        if (!recipe_uses_only_placeholders(properties, *claim, k_core_archive_placeholders)) {
            errors.insert(
                fmt::format("authenticated producer property is missing or not replayable: {}", *claim));
        }
        const auto value = properties.find(*claim);
        // A claim holds if the recipe names the resolved path or still contains the archive
        // placeholder, in which case the path itself need not appear in its text.
        if (recipe_names_path(properties, *claim, *binding.items[i]) ||
            (value != properties.end() && value->second.find("{archive_file_path}") != std::string::npos)) {
            binding.slots[i] = Slot{RecipeArtifactRole::core_archive, *claim};
        } else {
            errors.insert(
                fmt::format("authenticated producer {} neither names {} nor declares its output placeholder",
                            *claim, *binding.items[i]));
        }
    }
    // The primary must be named by exactly one combine recipe. With none or several its slot stays
    // unchanged. With one, the link role replaces whatever a claim had put there, though such a
    // claim has already been reported.
    if (primary && binding.items[*primary]) {
        const std::string& resolved = *binding.items[*primary];
        if (!binding.slots[*primary].producer.empty()) {
            errors.insert("primary link artifact cannot carry an intermediate producer claim");
        }
        const auto links =
            collect_recipe_consumers(properties, is_combine_recipe_key, k_link_placeholders, resolved);
        if (links.size() == 1) {
            binding.slots[*primary] = Slot{RecipeArtifactRole::link_output, links.front()};
        } else {
            errors.insert(
                fmt::format("primary artifact {} has {} concrete combine producers", resolved, links.size()));
        }
    }
    // Runs after the claims and the primary, so their artifacts already count as taken. Only
    // archive recipes may keep certain placeholders; the two passes below allow none.
    binding.assign_producers(keys_of_kind(properties, is_archive_recipe_key), k_core_archive_placeholders,
                             RecipeArtifactRole::core_archive, "archive");
    binding.assign_producers(list_prebuild_hook_recipes(properties), {},
                             RecipeArtifactRole::prebuild_auxiliary, "prebuild");
    binding.assign_producers(keys_of_kind(properties, is_post_link_recipe_key), {},
                             RecipeArtifactRole::post_link_auxiliary, "post-link");
    RecipeArtifactManifest manifest;
    for (std::size_t i = 0; i < set.artifacts.size(); ++i) {
        // The reason was recorded when the path failed to resolve.
        if (!binding.items[i])
            continue;
        const std::string& resolved = *binding.items[i];
        const Slot& slot = binding.slots[i];
        if (slot.producer.empty()) {
            errors.insert(fmt::format("artifact has no unique recipe-derived producer: {}", resolved));
            continue;
        }
        auto consumers =
            collect_recipe_consumers(properties, is_upload_recipe_key, k_upload_placeholders, resolved);
        // Read before `consumers` is moved into the entry.
        const bool upload = !consumers.empty();
        // A post-link file that an upload recipe uses becomes a firmware image. Other roles stay
        // as they are, even when an upload recipe names the artifact and `upload_required` is set.
        manifest.entries.push_back(RecipeArtifactEntry{
            .role = slot.role == RecipeArtifactRole::post_link_auxiliary && upload
                        ? RecipeArtifactRole::firmware_image
                        : slot.role,
            .path = resolved,
            .size = set.artifacts[i].size,
            .sha256 = set.artifacts[i].sha256,
            .producer_property = slot.producer,
            .consumer_properties = std::move(consumers),
            .upload_required = upload,
        });
    }
    std::stable_sort(manifest.entries.begin(), manifest.entries.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    manifest.errors.assign(errors.begin(), errors.end());
    // Skipped artifacts make the counts differ. An empty set would pass that comparison with 0 ==
    // 0, but has its own error from above.
    manifest.complete = manifest.errors.empty() && manifest.entries.size() == set.artifacts.size();
    return manifest;
}

}  // namespace zarn::engine::recipe_capability
