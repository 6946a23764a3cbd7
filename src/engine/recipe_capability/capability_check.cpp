/*
 * Judges which recipe capabilities the gathered evidence proves, then measures them against what
 * an intent needs. The judges run in order of dependency and add blocker texts to one shared
 * `Judgement`; a capability is proven when it has none. The result also carries a hash of the
 * inputs, which ties it to the evidence it was drawn from. recipe_capability_flags picks the
 * requirements of an intent and explains the unmet ones, and candidate_json writes that out.
 */
#include "engine/recipe_capability/capability_check.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "engine/recipe_capability/recipe_properties.hpp"
#include "engine/recipe_capability/recipe_text.hpp"

namespace zarn::engine::recipe_capability {
namespace {

// Indexed by the value of `Capability`, so the order must follow the enumerators. The same
// spellings serve as blocker keys and are repeated as literals in recipe_capability_flags; a name
// changed only here would count as missing there.
constexpr std::array<std::string_view, k_capability_count> k_names{
    "sketch_compile", "library_graph_transition", "core_archive_reuse", "direct_link", "post_link_artifacts",
    "upload_ready",   "response_files",           "prebuild_hooks"};
// Must keep the order of `k_names`. Only the "capabilities" object of the JSON uses these
// spellings; the required, missing and blocker names there keep the form of `k_names`.
constexpr std::array<std::string_view, k_capability_count> k_keys{
    "sketchCompile", "libraryGraphTransition", "coreArchiveReuse", "directLink", "postLinkArtifacts",
    "uploadReady",   "responseFiles",          "prebuildHooks"};
constexpr std::string_view k_entries_missing = "complete artifact-role evidence is missing";

// Collects the reasons against each capability. No reason means proven, so a capability that has
// not been judged yet also looks proven: a judge may ask only about those that ran before it.
struct Judgement {
    Blockers blockers;

    void add(Capability capability, std::string text) {
        blockers[std::string(capability_name(capability))].push_back(std::move(text));
    }
    bool proven(Capability capability) const {
        return !blockers.contains(std::string(capability_name(capability)));
    }
};

// Demands an absolute path, which fits the manifest builder: its entries hold resolved paths, not
// the relative ones of the candidates.
bool artifact_identity_is_valid(const RecipeArtifactEntry& entry) {
    return entry.size > 0 && hash::is_sha256_hex(entry.sha256) && is_absolute_recipe_path(entry.path) &&
           normalize_recipe_path("", entry.path).has_value() && !is_blank(entry.producer_property);
}

// The pointers lead into `entries` and hold only while that vector lives unchanged.
std::vector<const RecipeArtifactEntry*> with_roles(const std::vector<RecipeArtifactEntry>& entries,
                                                   std::initializer_list<RecipeArtifactRole> roles) {
    std::vector<const RecipeArtifactEntry*> found;
    for (const RecipeArtifactEntry& entry : entries) {
        if (std::find(roles.begin(), roles.end(), entry.role) != roles.end())
            found.push_back(&entry);
    }
    return found;
}

void judge_core_archive(const RecipeCapabilityInput& input, Judgement& judgement) {
    constexpr Capability c = Capability::core_archive_reuse;
    if (!input.artifact_entries) {
        judgement.add(c, std::string(k_entries_missing));
        return;
    }
    const auto archives = with_roles(*input.artifact_entries, {RecipeArtifactRole::core_archive});
    // None or several leaves no single entry to examine, so the judge stops. The checks after this
    // point are independent, and one bad archive can collect several blockers.
    if (archives.size() != 1) {
        judgement.add(c, fmt::format("expected exactly one Core archive role, observed {}", archives.size()));
        return;
    }
    const RecipeArtifactEntry& entry = *archives.front();
    if (!artifact_identity_is_valid(entry))
        judgement.add(c, "Core archive identity is missing, empty, or malformed");
    if (!is_archive_recipe_key(entry.producer_property)) {
        judgement.add(c, "Core archive producer is not an Arduino archive recipe");
    }
    if (!recipe_uses_only_placeholders(input.properties, entry.producer_property,
                                       k_core_archive_placeholders)) {
        judgement.add(c, "Core archive recipe is missing or contains unsupported placeholders");
    }
}

// Relies on the sketch and Core archive verdicts, so both must be settled before. Their failure
// adds a blocker but does not end the examination, which lets the caller see problems of the link
// itself as well.
void judge_direct_link(const RecipeCapabilityInput& input, Judgement& judgement) {
    constexpr Capability c = Capability::direct_link;
    if (!judgement.proven(Capability::sketch_compile))
        judgement.add(c, "a concrete sketch compile command is required");
    if (!judgement.proven(Capability::core_archive_reuse))
        judgement.add(c, "a verified reusable Core archive is required");
    if (!input.artifact_entries) {
        judgement.add(c, std::string(k_entries_missing));
        return;
    }
    const auto links = with_roles(*input.artifact_entries, {RecipeArtifactRole::link_output});
    if (links.size() != 1) {
        judgement.add(c, fmt::format("expected exactly one link output role, observed {}", links.size()));
        // Only an empty list ends here, since `front()` needs an element. With two link outputs
        // the count is reported and the first one is still examined.
        if (links.empty())
            return;
    }
    const RecipeArtifactEntry& entry = *links.front();
    if (!artifact_identity_is_valid(entry))
        judgement.add(c, "link output identity is missing, empty, or malformed");
    if (!is_combine_recipe_key(entry.producer_property))
        judgement.add(c, "link output producer is not recipe.c.combine.pattern");
    if (!recipe_uses_only_placeholders(input.properties, entry.producer_property, k_link_placeholders)) {
        judgement.add(c, "link recipe is missing or contains unsupported placeholders");
    }
    // Ties the recipe to this very file: a well-formed combine recipe that writes elsewhere proves
    // nothing about the captured output.
    if (!recipe_names_path(input.properties, entry.producer_property, entry.path)) {
        judgement.add(c, "link recipe does not name the captured link output");
    }
}

// Looks for a change of library sources between the previous CCDB and the current one. Both must
// be readable, otherwise there is nothing to compare and the judge returns early.
void judge_library_graph(const RecipeCapabilityInput& input, const Result<CcdbAnalysis>& analysis,
                         Judgement& judgement) {
    constexpr Capability c = Capability::library_graph_transition;
    if (!judgement.proven(Capability::sketch_compile))
        judgement.add(c, "the current CCDB lacks a concrete sketch command");
    if (!judgement.proven(Capability::core_archive_reuse)) {
        judgement.add(c, "a verified archive recipe and Core archive are required");
    }
    if (!analysis) {
        judgement.add(c, "the current CCDB is invalid");
        return;
    }
    if (!input.previous_ccdb) {
        judgement.add(c, "a previous native CCDB is required");
        return;
    }
    // The previous CCDB is read with the current properties; no older property set is part of the
    // comparison.
    const auto previous = analyze_recipe_ccdb(*input.previous_ccdb, input.properties);
    if (!previous) {
        judgement.add(c, fmt::format("previous CCDB is invalid: {}", previous.error().message));
        return;
    }
    // Does not return, so a wrong sketch count and an unchanged library graph can both be
    // reported.
    if (previous->sketch_entry_count != 1)
        judgement.add(c, "the previous CCDB lacks exactly one concrete sketch command");
    // Equal sources are the failure here: two CCDBs of the same graph show no transition.
    if (previous->library_sources == analysis->library_sources) {
        judgement.add(c, "the two native CCDBs do not prove a library graph transition");
    }
}

// Needs the verdict on direct linking and, through it, those on the sketch and the Core archive. A
// single faulty entry blocks the whole capability, because all of them add to the same list.
void judge_post_link(const RecipeCapabilityInput& input, Judgement& judgement) {
    constexpr Capability c = Capability::post_link_artifacts;
    if (!judgement.proven(Capability::direct_link))
        judgement.add(c, "verified direct-link evidence is required");
    if (!input.artifact_entries) {
        judgement.add(c, std::string(k_entries_missing));
        return;
    }
    const auto entries = with_roles(
        *input.artifact_entries, {RecipeArtifactRole::firmware_image, RecipeArtifactRole::post_link_auxiliary,
                                  RecipeArtifactRole::upload_plan});
    if (entries.empty())
        judgement.add(c, "no post-link artifact roles were captured");
    for (const RecipeArtifactEntry* entry : entries) {
        if (!artifact_identity_is_valid(*entry))
            judgement.add(c, fmt::format("post-link artifact {} has no valid identity", entry->path));
        if (!is_post_link_recipe_key(entry->producer_property)) {
            judgement.add(
                c, fmt::format("post-link artifact {} has an unsupported producer property", entry->path));
        }
        // The allowed set is empty, so one placeholder left in the recipe is enough to block.
        if (!recipe_uses_only_placeholders(input.properties, entry->producer_property, {})) {
            judgement.add(
                c, fmt::format("post-link producer {} is missing or unresolved", entry->producer_property));
        }
        if (!recipe_names_path(input.properties, entry->producer_property, entry->path)) {
            judgement.add(c, fmt::format("post-link producer {} does not name {}", entry->producer_property,
                                         entry->path));
        }
    }
}

// Last link of the chain: a missing Core archive blocks direct linking, that blocks the post-link
// artifacts, and those block the upload.
void judge_upload(const RecipeCapabilityInput& input, Judgement& judgement) {
    constexpr Capability c = Capability::upload_ready;
    if (!judgement.proven(Capability::post_link_artifacts))
        judgement.add(c, "verified post-link artifacts are required");
    if (!input.artifact_entries) {
        judgement.add(c, std::string(k_entries_missing));
        return;
    }
    bool any = false;
    for (const RecipeArtifactEntry& entry : *input.artifact_entries) {
        if (!entry.upload_required)
            continue;
        any = true;
        if (!artifact_identity_is_valid(entry))
            judgement.add(c, fmt::format("upload artifact {} has no valid identity", entry.path));
        std::vector<std::string> consumers;
        // Keys that are not upload recipes are ignored, not reported. They matter only when no
        // upload recipe remains.
        std::copy_if(entry.consumer_properties.begin(), entry.consumer_properties.end(),
                     std::back_inserter(consumers),
                     [](const std::string& key) { return is_upload_recipe_key(key); });
        if (consumers.empty())
            judgement.add(c, fmt::format("upload artifact {} has no upload recipe consumer", entry.path));
        for (const std::string& consumer : consumers) {
            if (!recipe_uses_only_placeholders(input.properties, consumer, k_upload_placeholders)) {
                judgement.add(c, fmt::format("upload consumer {} is missing or unresolved", consumer));
            }
            if (!recipe_names_path(input.properties, consumer, entry.path)) {
                judgement.add(c, fmt::format("upload consumer {} does not name {}", consumer, entry.path));
            }
        }
    }
    // Without this an empty selection would pass, since the loop would have found nothing to
    // object to.
    if (!any)
        judgement.add(c, "the complete artifact manifest declares no upload-required role");
}

// The length keeps neighbouring fields apart. "ab" then "c" is hashed as 2, "ab", 1, "c", whereas
// "a" then "bc" gives 1, "a", 2, "bc"; joined without lengths, both would be "abc".
void hash_length_prefixed(hash::Sha256& state, std::string_view bytes) {
    state.update_u64_le(bytes.size());
    state.update(bytes);
}

json::Value text_array(const std::vector<std::string>& texts) {
    json::Array array;
    for (const std::string& text : texts)
        array.emplace_back(text);
    return array;
}

// Takes a copy in order to sort it, so entries with distinct paths give the same text in whatever
// order they arrive. The text is hashed, which makes the field names and the order of the `set`
// calls part of the baseline.
std::string entries_json(std::vector<RecipeArtifactEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    json::Array array;
    for (const RecipeArtifactEntry& entry : entries) {
        json::Object object;
        object.set("role", recipe_artifact_role_text(entry.role));
        object.set("path", entry.path);
        object.set("size", entry.size);
        object.set("sha256", entry.sha256);
        object.set("producerProperty", entry.producer_property);
        object.set("consumerProperties", text_array(entry.consumer_properties));
        object.set("uploadRequired", entry.upload_required);
        array.emplace_back(std::move(object));
    }
    return json::write(array);
}

// Sorted for the same reason as the entries. The full contents go in beside the stated digest, so
// a changed text changes the baseline even if its `sha256` field was left alone.
std::string evidence_json(std::vector<ResponseFileEvidence> evidence) {
    std::stable_sort(evidence.begin(), evidence.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    json::Array array;
    for (const ResponseFileEvidence& item : evidence) {
        json::Object object;
        object.set("path", item.path);
        object.set("contents", item.text);
        object.set("sha256", item.sha256);
        array.emplace_back(std::move(object));
    }
    return json::write(array);
}

// Fingerprint of everything the check reads. The order of the fields is part of the format, and
// reordering or adding one gives different hashes for the same input.
std::string baseline_hash(const RecipeCapabilityInput& input) {
    hash::Sha256 state;
    // The length is given because the tag ends in a NUL: 34 characters and the NUL make 35. Built
    // from the literal alone, the view would stop before it.
    state.update(std::string_view("zarn-recipe-capability-baseline-v1\0", 35));
    // Views into `input.properties`, sorted so that the map's own iteration order cannot change
    // the hash.
    std::vector<std::pair<std::string_view, std::string_view>> properties(input.properties.begin(),
                                                                          input.properties.end());
    std::sort(properties.begin(), properties.end());
    for (const auto& [key, value] : properties) {
        hash_length_prefixed(state, key);
        hash_length_prefixed(state, value);
    }
    hash_length_prefixed(state, input.current_ccdb);
    hash_length_prefixed(state, input.previous_ccdb.value_or(""));
    // A missing list is hashed as a fixed text and an empty one as a JSON array, so the two cases
    // stay distinct.
    hash_length_prefixed(
        state, input.artifact_entries ? entries_json(*input.artifact_entries) : "<artifact-roles-missing>");
    hash_length_prefixed(
        state, input.response_files ? evidence_json(*input.response_files) : "<response-files-missing>");
    return state.finish_hex();
}

// Names come from the list of requirements. `k_artifact_roles_complete` has no place among the
// capabilities and is answered by the flag instead.
bool is_missing(std::string_view name, const RecipeCapabilityResult& result, bool roles_complete) {
    if (name == k_artifact_roles_complete) {
        return !roles_complete;
    }
    const auto found = std::find(k_names.begin(), k_names.end(), name);
    // An unknown name counts as missing. It has to be tested first, because its position would lie
    // past the end of the array.
    return found == k_names.end() || !result.capabilities[static_cast<std::size_t>(found - k_names.begin())];
}

}  // namespace

std::string_view capability_name(Capability capability) {
    // No range check: the value must be below `k_capability_count`.
    return k_names[static_cast<std::size_t>(capability)];
}

std::string_view candidate_intent_text(RecipeCapabilityCandidateIntent intent) {
    switch (intent) {
        case RecipeCapabilityCandidateIntent::native_recipe_cache:
            return "native-recipe-cache";
        case RecipeCapabilityCandidateIntent::compile:
            return "compile";
        case RecipeCapabilityCandidateIntent::upload_ready:
            return "upload-ready";
    }
    return "";
}

// The order of the judge calls matters. Sketch compilation is settled first, then the Core
// archive, then direct linking; later judges ask for these verdicts and would take an unsettled
// one as proven.
RecipeCapabilityResult check_recipe_capability(const RecipeCapabilityInput& input) {
    const auto analysis = analyze_recipe_ccdb(input.current_ccdb, input.properties);
    Judgement judgement;
    if (!analysis) {
        judgement.add(Capability::sketch_compile, analysis.error().message);
    } else if (analysis->sketch_entry_count != 1) {
        judgement.add(Capability::sketch_compile,
                      fmt::format("expected exactly one concrete sketch compile command, observed {}",
                                  analysis->sketch_entry_count));
    }
    judge_core_archive(input, judgement);
    judge_direct_link(input, judgement);
    judge_library_graph(input, analysis, judgement);
    judge_post_link(input, judgement);
    judge_upload(input, judgement);
    for (std::string& blocker : check_response_file_evidence(analysis, input.response_files)) {
        judgement.add(Capability::response_files, std::move(blocker));
    }
    const auto hooks = list_prebuild_hook_recipes(input.properties);
    // Without hooks the capability stays unproven. That does not hurt a candidate, because
    // recipe_capability_flags demands it only when hooks were observed.
    if (hooks.empty())
        judgement.add(Capability::prebuild_hooks, "no prebuild hook recipe was observed");
    for (const std::string& hook : hooks) {
        if (!recipe_uses_only_placeholders(input.properties, hook, {})) {
            judgement.add(Capability::prebuild_hooks,
                          fmt::format("prebuild hook {} contains unresolved placeholders", hook));
        }
    }
    RecipeCapabilityResult result;
    for (std::size_t i = 0; i < k_capability_count; ++i) {
        // Must come after the last `add` and before the blockers are moved into the result, as
        // `proven` reads that map.
        result.capabilities[i] = judgement.proven(static_cast<Capability>(i));
    }
    // False as well when the CCDB could not be analyzed, so it does not prove that there are no
    // response files.
    result.observed_response_files = analysis && !analysis->response_files.empty();
    result.observed_prebuild_hooks = !hooks.empty();
    result.blockers = std::move(judgement.blockers);
    result.baseline_sha256 = baseline_hash(input);
    return result;
}

// Selects what an intent needs and lists the part that is unmet. `native_recipe_cache` starts with
// two requirements, `compile` with four and `upload_ready` with six; observed response files or
// hooks can add to these. A library graph transition is not demanded by any of them.
RecipeCapabilityCandidate recipe_capability_flags(const RecipeCapabilityResult& result,
                                                  bool artifact_roles_complete,
                                                  RecipeCapabilityCandidateIntent intent) {
    using enum RecipeCapabilityCandidateIntent;
    std::vector<std::string> required{"sketch_compile"};
    if (intent != native_recipe_cache) {
        required.insert(required.end(), {"core_archive_reuse", "direct_link"});
    }
    required.emplace_back(k_artifact_roles_complete);
    if (intent == upload_ready) {
        required.insert(required.end(), {"post_link_artifacts", "upload_ready"});
    }
    // Demanded for every intent once observed, while hooks below are left out for the recipe
    // cache.
    if (result.observed_response_files)
        required.emplace_back("response_files");
    if (intent != native_recipe_cache && result.observed_prebuild_hooks)
        required.emplace_back("prebuild_hooks");
    RecipeCapabilityCandidate candidate{
        .baseline_sha256 = result.baseline_sha256,
        .intent = intent,
        .capabilities = result.capabilities,
        .observed_response_files = result.observed_response_files,
        .observed_prebuild_hooks = result.observed_prebuild_hooks,
        .artifact_roles_complete = artifact_roles_complete,
        .required = required,
        .missing = {},
        .blockers = {},
    };
    // Follows the order of `required`, so `missing` keeps it too.
    for (const std::string& name : required) {
        if (!is_missing(name, result, artifact_roles_complete))
            continue;
        candidate.missing.push_back(name);
        const auto found = result.blockers.find(name);
        // The completeness flag has a fixed text, since no judge writes blockers under that name.
        // Other names take over the judges' texts.
        if (name == k_artifact_roles_complete) {
            candidate.blockers[name] = {"artifact role adaptation is incomplete"};
        } else if (found != result.blockers.end()) {
            candidate.blockers[name] = found->second;
        } else {
            // Results of check_recipe_capability have a blocker for each unproven capability; this
            // covers a result that was put together without one.
            candidate.blockers[name] = {fmt::format("{} capability was not proven", name)};
        }
    }
    return candidate;
}

// Writes the candidate without judging again. The gate value is derived from `missing` and
// therefore cannot disagree with the list written beside it.
json::Value candidate_json(const RecipeCapabilityCandidate& candidate) {
    json::Object capabilities;
    for (std::size_t i = 0; i < k_capability_count; ++i) {
        capabilities.set(std::string(k_keys[i]), candidate.capabilities[i]);
    }
    json::Object blockers;
    for (const auto& [name, texts] : candidate.blockers) {
        blockers.set(name, text_array(texts));
    }
    json::Object object;
    object.set("schemaVersion", 2);
    object.set("baselineSha256", candidate.baseline_sha256);
    object.set("intent", candidate_intent_text(candidate.intent));
    object.set("capabilities", std::move(capabilities));
    object.set("observedResponseFiles", candidate.observed_response_files);
    object.set("observedPrebuildHooks", candidate.observed_prebuild_hooks);
    object.set("artifactRolesComplete", candidate.artifact_roles_complete);
    object.set("capabilityGatePassed", candidate.missing.empty());
    object.set("requiredCapabilities", text_array(candidate.required));
    object.set("missingCapabilities", text_array(candidate.missing));
    object.set("blockers", std::move(blockers));
    object.set("observationOnly", true);
    return object;
}

}  // namespace zarn::engine::recipe_capability
