/*
 * Decides whether a candidate document and its performance report describe the same passed
 * qualification, and derives a key from the candidate. One function selects an artifact
 * equivalence policy; candidate_and_report_agree takes such an id and requires both documents to
 * carry it. Identity members are compared with a binding separately, and stage names with the
 * probe stage table. Nothing is stored between calls, and a refusal comes back as false or an
 * empty optional without a reason.
 */
#include "app/forge/qualification_store/qualification_documents.hpp"

#include <algorithm>
#include <array>

#include "app/forge/qualification_store/candidate_filter.hpp"
#include "app/forge/qualification_store/document_rules.hpp"
#include "app/forge/qualification_store/probe_stages.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "app/forge/route_decision/contract_identity.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::forge {
namespace {

using Profile = ForgePerformanceProfile;

// Used in two places: report_verdict requires this id in the report, and compute_qualification_key
// writes it into the key. Changing it refuses reports that carry the old id and gives the same
// candidate a different key.
constexpr std::string_view k_performance_policy = "zarn-forge-portable-edit-no-regression-v3";
constexpr std::string_view k_proof_member = "portableFastEspApplicationBinRecipeProof";

// An absent text compares unequal to the expected one, so a missing member fails here without a
// separate test.
bool exact_text(const json::Value& object, std::string_view name, std::string_view expected) {
    return json_text(object, name) == expected;
}

// The proof must have exactly 11 members, and the conditions below name 11, so an extra member is
// refused. Package and version are tested for presence before they are compared with the identity;
// two absent values would otherwise count as equal. The offset is given twice and both must hold:
// 0xb0 in the argument text is 11 * 16 = 176 in the number.
bool recipe_proof_valid(const json::Value& proof, const json::Value& identity) {
    const auto package = json_text(proof, "corePackage");
    const auto version = json_text(proof, "coreVersion");
    const auto source = json_text(proof, "recipeSource");
    return proof.kind() == json::Kind::object && proof.as_object().size() == 11 &&
           integer_member(proof, "schemaVersion") == 1U &&
           exact_text(proof, "kind", "esp32-platform-recipe-elf-sha256-offset-v1") && package &&
           is_package_token(*package) && package == json_text(identity, "corePackage") &&
           exact_text(proof, "coreArchitecture", "esp32") &&
           json_text(identity, "coreArchitecture") == "esp32" && version && is_package_token(*version) &&
           version == json_text(identity, "coreVersion") &&
           exact_text(proof, "recipeProperty", "recipe.objcopy.bin.pattern_args") && source &&
           (*source == "platform.txt" || *source == "platform.local.txt") &&
           digest_member(proof, "recipeSourceSha256") && digest_member(proof, "recipeValueSha256") &&
           exact_text(proof, "elfSha256OffsetArgument", "--elf-sha256-offset 0xb0") &&
           integer_member(proof, "elfSha256Offset") == 176U;
}

// Both inputSha256 and sampleSetSha256 must equal the digest of the one candidate, which ties the
// report to it. That digest is supplied by the caller and not computed here. The verdict is stated
// by three members, and all three must say fast. The policy pointer is tested before it is
// dereferenced.
bool report_verdict(const json::Value& report, std::string_view candidate_sha256,
                    std::string_view host_identity_sha256) {
    const json::Value* policy = json_member(report, "policy");
    return text_member_is(report, "schemaId", "zarn.forge.performance-qualification-report") &&
           integer_member(report, "schemaVersion") == 4U &&
           text_member_is(report, "inputSha256", candidate_sha256) &&
           text_member_is(report, "sampleSetSha256", candidate_sha256) &&
           text_member_is(report, "hostIdentitySha256", host_identity_sha256) &&
           bool_member_is(report, "qualifiedFast", true) &&
           text_member_is(report, "status", "qualified-fast") &&
           text_member_is(report, "recommendedRoute", "zarn-fast") && policy != nullptr &&
           text_member_is(*policy, "id", k_performance_policy);
}

// The policy id and measurement sequence are compared with fixed values as well as between the
// documents, so two documents that agree on a wrong value still fail. sequenceSha256 has no
// expected value here, hence the separate test that the candidate has it.
bool shared_members_agree(const json::Value& candidate, const json::Value& report, std::string_view policy) {
    const auto sequence = [](const json::Value& document) { return json_member(document, "sequenceSha256"); };
    return text_member_is(candidate, "artifactEquivalencePolicyId", policy) &&
           documents_agree(candidate, report, "artifactEquivalencePolicyId") &&
           documents_agree(candidate, report, k_proof_member) &&
           text_member_is(report, "measurementSequence", "portable-edit") &&
           documents_agree(candidate, report, "measurementSequence") && sequence(candidate) != nullptr &&
           documents_agree(candidate, report, "sequenceSha256") &&
           digest_member(candidate, "nativeBaselineCompilerPropertiesSha256") &&
           documents_agree(candidate, report, "nativeBaselineCompilerPropertiesSha256");
}

// The report has to declare a compile-only run with no upload and no hardware test, besides
// carrying stages that report_stages_passed accepts.
bool report_flags(const json::Value& report) {
    const json::Value* stages = json_member(report, "stages");
    return bool_member_is(report, "compileOnly", true) && bool_member_is(report, "uploadPerformed", false) &&
           bool_member_is(report, "hardwareTested", false) && stages != nullptr &&
           report_stages_passed(*stages);
}

// Both documents are held against the contract id of the running engine, so a pair made under
// another contract is refused even if it agrees with itself. The two controls objects must each
// pass and also be in agreement. captureOrder is only compared between the documents; no
// particular order is demanded here.
bool selection_echo_and_controls(const json::Value& candidate, const json::Value& report) {
    const std::string& contract = forge_engine_descriptor().contract_id;
    const json::Value* candidate_controls = json_member(candidate, "controls");
    const json::Value* report_controls = json_member(report, "controls");
    return documents_agree(candidate, report, "operation") && json_member(report, "operation") != nullptr &&
           documents_agree(candidate, report, "candidateProfile") &&
           json_member(report, "candidateProfile") != nullptr &&
           text_member_is(candidate, "zarnContractId", contract) &&
           text_member_is(report, "zarnContractId", contract) &&
           json_trimmed_text(candidate, "compilePropertyDelta") &&
           documents_agree(candidate, report, "compilePropertyDelta") && candidate_controls != nullptr &&
           report_controls != nullptr && controls_passed(*candidate_controls) &&
           controls_passed(*report_controls) && documents_agree(candidate, report, "controls") &&
           documents_agree(candidate, report, "captureOrder");
}

}  // namespace

// An empty result means that no policy fits, not that a default applies. For example,
// portable_fast without a proof gets the generic policy, whereas portable_fast with a proof that
// fails validation gets none, unless the operation is upload_ready. The returned views refer to
// string literals and stay valid after the call.
std::optional<std::string_view> expected_artifact_equivalence_policy(const json::Value& candidate,
                                                                     ForgePerformanceOperation operation,
                                                                     ForgePerformanceProfile profile) {
    const json::Value* proof = json_member(candidate, k_proof_member);
    // This comes before the operation is looked at, so a proof under another profile is refused
    // for upload_ready too.
    if (profile != Profile::portable_fast && proof != nullptr) {
        return std::nullopt;
    }
    // The operation outranks the profile: quick_fast with upload_ready gets the generic policy,
    // not the compile-only one below.
    if (operation == ForgePerformanceOperation::upload_ready) {
        return "generic-required-role-content-exact-v1";
    }
    if (profile == Profile::quick_fast) {
        return "compile-only-shared-primary-application-exact-v1";
    }
    if (proof == nullptr) {
        return "generic-required-role-content-exact-v1";
    }
    const json::Value* identity = lane_identity(candidate, "zarn");
    // A proof that is present must hold. Falling back to the generic policy here would hide a bad
    // proof.
    if (identity == nullptr || !recipe_proof_valid(*proof, *identity)) {
        return std::nullopt;
    }
    return "portable-fast-esp-application-bin-elf-sha256-offset-flash-args-normalized-v2";
}

// The content digest is taken from the binding's toolchain key and compared as a field of its own,
// so the identity must carry both the key and the digest that belongs to it. A key that yields no
// digest is refused at once.
bool identity_matches_target(const json::Value& identity, const QualificationBinding& binding) {
    const auto content = toolchain_content_digest(binding.toolchain_key);
    if (!content) {
        return false;
    }
    // The array holds views into the binding and the local digest, so it must not outlive this
    // call.
    const std::array<std::pair<std::string_view, std::string_view>, 10> fields{{
        {"fqbn", binding.board.canonical},
        {"coreVersion", binding.core_version},
        {"cliVersion", binding.cli_version},
        {"toolchainKey", binding.toolchain_key},
        {"toolchainContentSha256", *content},
        {"hostIdentitySha256", binding.host_identity_sha256},
        {"sketchSha256", binding.sketch_sha256},
        {"cliExecutableSha256", binding.cli_executable_sha256},
        {"cliConfigSha256", binding.cli_config_sha256},
        {"productionExecutableSha256", binding.production_executable_sha256},
    }};
    return std::ranges::all_of(fields, [&identity](const auto& field) {
        return text_member_is(identity, field.first, field.second);
    });
}

// Members outside the two lists are ignored. A name added to a list needs the array size raised
// with it; a size that is too large would leave empty names at the end, and those would be looked
// up as well.
bool controls_passed(const json::Value& controls) {
    constexpr std::array<std::string_view, 15> k_true{"compileOnly",
                                                      "sameMachine",
                                                      "freshBuildPathsVerified",
                                                      "sameBuildPathWithinLaneVerified",
                                                      "stageSourceHashesVerified",
                                                      "exactReuseDenied",
                                                      "routeGatePassed",
                                                      "recipeCapabilityGatePassed",
                                                      "globalCachesSharedEqually",
                                                      "noConcurrentCompiles",
                                                      "laneBoundaryIdleGatePassed",
                                                      "compilePropertyDeltaDeclared",
                                                      "dependencyClosureGatePassed",
                                                      "artifactGatePassed",
                                                      "resourceGatePassed"};
    // These controls record contact with a device, so here false is the passing value.
    constexpr std::array<std::string_view, 3> k_false{"uploadPerformed", "physicalFlashWritten",
                                                      "serialPortAccessed"};
    return std::ranges::all_of(k_true,
                               [&](std::string_view name) { return bool_member_is(controls, name, true); }) &&
           std::ranges::all_of(k_false,
                               [&](std::string_view name) { return bool_member_is(controls, name, false); });
}

// Stages are matched by position with probe_stages(): index 0 must be "simple" and index 3
// "simple-return". A report with "medium" before "complex" fails even if both stages qualified.
bool report_stages_passed(const json::Value& stages) {
    // Kind and size are settled first, which keeps the four indexed reads below within bounds.
    if (stages.kind() != json::Kind::array || stages.as_array().size() != 4) {
        return false;
    }
    for (std::size_t index = 0; index < 4; ++index) {
        const json::Value& stage = stages.as_array()[index];
        const json::Value* checks = json_member(stage, "checks");
        // An empty checks array is refused explicitly because all_of is true for an empty range,
        // and a stage without checks would otherwise pass.
        if (!text_member_is(stage, "stage", probe_stages()[index].name) ||
            !bool_member_is(stage, "qualified", true) || checks == nullptr ||
            checks->kind() != json::Kind::array || checks->as_array().empty() ||
            !std::ranges::all_of(checks->as_array(), [](const json::Value& check) {
                return bool_member_is(check, "passed", true);
            })) {
            return false;
        }
    }
    return true;
}

// The key covers 22 members: 12 from the identity of the "zarn" lane, 8 from the candidate and 2
// constants. If one of the 20 copied members is missing there is no key, so an incomplete
// candidate cannot share a key with a complete one.
std::optional<std::string> compute_qualification_key(const json::Value& candidate) {
    const json::Value* identity = lane_identity(candidate, "zarn");
    if (identity == nullptr) {
        return std::nullopt;
    }
    json::Object key;
    // Copies a member under its own name and reports whether it was there, which lets it serve as
    // the predicate of all_of below. Values are taken over as JSON without being checked or
    // normalised.
    const auto copy = [&key](const json::Value& from, std::string_view name) {
        const json::Value* member = json_member(from, name);
        if (member != nullptr) {
            key.set(std::string(name), *member);
        }
        return member != nullptr;
    };
    constexpr std::array<std::string_view, 12> k_identity_members{
        "fqbn",         "corePackage",         "coreArchitecture",
        "coreVersion",  "toolchainKey",        "toolchainContentSha256",
        "sketchSha256", "cliExecutableSha256", "cliConfigSha256",
        "cliVersion",   "hostIdentitySha256",  "productionExecutableSha256"};
    constexpr std::array<std::string_view, 8> k_candidate_members{"zarnContractId",
                                                                  "compilePropertyDelta",
                                                                  "nativeBaselineCompilerPropertiesSha256",
                                                                  "artifactEquivalencePolicyId",
                                                                  "operation",
                                                                  "candidateProfile",
                                                                  "measurementSequence",
                                                                  "sequenceSha256"};
    // all_of stops at the first missing member and leaves the object partly filled; the return
    // below discards it.
    const bool complete = std::ranges::all_of(k_identity_members,
                                              [&](std::string_view name) { return copy(*identity, name); }) &&
                          std::ranges::all_of(k_candidate_members,
                                              [&](std::string_view name) { return copy(candidate, name); });
    if (!complete) {
        return std::nullopt;
    }
    // These two values are set here and not read from the candidate, so a document cannot
    // influence them.
    key.set("performancePolicyId", std::string(k_performance_policy));
    key.set("candidateRoute", "qualification-token-probe");
    // The digest is of the rendered text, so a change to a member name, to the rendering or to a
    // value as rendered gives a different key for the same measurement.
    return hash::sha256_hex(render_json_value_text(json::Value(std::move(key))));
}

// The caller must pass the digest of this same candidate, because it is not recomputed here, and
// the policy id expected for its operation and profile. The conditions run from left to right and
// stop at the first failure, so the candidate's schema id and version are settled before its other
// members are compared.
bool candidate_and_report_agree(const json::Value& candidate, const json::Value& report,
                                std::string_view candidate_sha256, std::string_view host_identity_sha256,
                                std::string_view policy) {
    return text_member_is(candidate, "schemaId", "zarn.forge.performance-ab-candidate") &&
           integer_member(candidate, "schemaVersion") == 4U &&
           report_verdict(report, candidate_sha256, host_identity_sha256) &&
           shared_members_agree(candidate, report, policy) && stage_sources_match(candidate) &&
           report_flags(report) && selection_echo_and_controls(candidate, report);
}

}  // namespace zarn::app::forge
