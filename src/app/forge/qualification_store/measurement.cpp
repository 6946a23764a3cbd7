/*
 * Checks a candidate's measured stage timings, held as JSON for a zarn lane and a native lane, and
 * reduces them to the figures that show how much faster the candidate is. verify_lane_trials pairs
 * the trials of both lanes, walks the probe stages of each pair and gives up at the first mismatch
 * in identity, route, resources, artifacts or build path. fresh_and_repeat_figures works on the
 * wall times alone: it summarizes each stage over all trials, applies the thresholds and picks one
 * repeat stage. Neither calls the other, so a caller that needs both guarantees has to call both.
 * No state is kept between calls, and a failed check comes back as false or an empty optional
 * without a reason.
 */
#include "app/forge/qualification_store/measurement.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/forge/qualification_store/artifact_sets.hpp"
#include "app/forge/qualification_store/document_rules.hpp"
#include "app/forge/qualification_store/lane_statistics.hpp"
#include "app/forge/qualification_store/probe_stages.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "app/forge/route_decision/contract_identity.hpp"
#include "base/hash/sha256.hpp"
#include "base/text/utf8.hpp"

namespace zarn::app::forge {
namespace {

using Profile = ForgePerformanceProfile;
// The ratio tests multiply two 64-bit millisecond figures, or one by 10000, and 128 bits hold any
// such product without wrapping.
__extension__ typedef unsigned __int128 uint128;

// Both limits are inclusive and apply to each lane.
constexpr std::uint32_t k_min_trials = 5;
constexpr std::uint32_t k_max_trials = 25;

// Only the presence of the three counts is tested, so a value of zero passes. A true result is
// also what lets same_resources dereference the member.
bool has_resources(const json::Value& record) {
    const json::Value* resources = json_member(record, "resources");
    return resources != nullptr && bool_member_is(*resources, "evidenceComplete", true) &&
           integer_member(*resources, "flashUsedBytes") && integer_member(*resources, "ramUsedBytes") &&
           integer_member(*resources, "warningCount");
}

// Both records must already have passed has_resources, since the member is dereferenced without a
// null test. In stage_pair_valid the calls to is_valid_stage_measurement see to that. Two absent
// counts would compare as equal, which is another reason for the earlier check.
bool same_resources(const json::Value& zarn_record, const json::Value& native_record) {
    const json::Value& a = *json_member(zarn_record, "resources");
    const json::Value& b = *json_member(native_record, "resources");
    return integer_member(a, "flashUsedBytes") == integer_member(b, "flashUsedBytes") &&
           integer_member(a, "ramUsedBytes") == integer_member(b, "ramUsedBytes") &&
           integer_member(a, "warningCount") == integer_member(b, "warningCount");
}

bool required_capabilities_valid(const json::Value* list) {
    if (list == nullptr || list->kind() != json::Kind::array || list->as_array().empty()) {
        return false;
    }
    // The insert fails on a repeat and so ends all_of with false. Entries are stored as written;
    // trimming serves only to refuse blank ones.
    std::set<std::string> seen;
    return std::ranges::all_of(list->as_array(), [&seen](const json::Value& entry) {
        return entry.kind() == json::Kind::string && !text::trim_white_space(entry.as_string()).empty() &&
               seen.insert(entry.as_string()).second;
    });
}

// An absent schema version fails as well, because an empty optional is unequal to 2.
bool recipe_capability_valid(const json::Value* capability, Profile profile) {
    if (capability == nullptr || integer_member(*capability, "schemaVersion") != 2U ||
        !bool_member_is(*capability, "observationOnly", true) ||
        !bool_member_is(*capability, "capabilityGatePassed", true) ||
        !digest_member(*capability, "baselineSha256") ||
        !required_capabilities_valid(json_member(*capability, "requiredCapabilities"))) {
        return false;
    }
    // The list has to be present and empty; leaving it out does not count as having nothing
    // missing.
    const json::Value* missing = json_member(*capability, "missingCapabilities");
    if (missing == nullptr || missing->kind() != json::Kind::array || !missing->as_array().empty()) {
        return false;
    }
    // Only portable_fast also ties the capability to an intent; the other profiles leave that
    // member unread.
    return profile != Profile::portable_fast || text_member_is(*capability, "intent", "native-recipe-cache");
}

// For portable_fast the stage plays no part. The other profiles must relink, except that the
// "simple" stage may also be a full build: quick_fast with "full-build" passes for "simple" and
// fails for each later stage.
bool build_mode_allowed(std::string_view mode, std::string_view stage, Profile profile) {
    if (profile == Profile::portable_fast) {
        return mode == "full-build" || mode == "arduino-cli-incremental" ||
               mode == "arduino-cli-core-seeded" || mode == "arduino-cli-full-fallback" ||
               mode == "arduino-cli-incremental-fallback";
    }
    return mode == "fast-relink" || (stage == "simple" && mode == "full-build");
}

// Samples keep the order of the trials. One missing or invalid record empties the whole result
// instead of shortening it, so no statistic is computed over a lane with gaps.
std::optional<std::vector<std::uint64_t>> lane_wall_times(const json::Value& candidate, std::string_view lane,
                                                          std::string_view stage) {
    const json::Array* trials = lane_trials(candidate, lane);
    if (trials == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> samples;
    for (const json::Value& trial : *trials) {
        const json::Value* record = json_member(trial, stage);
        const auto wall = record == nullptr ? std::nullopt : is_valid_stage_measurement(*record);
        if (!wall) {
            return std::nullopt;
        }
        samples.push_back(*wall);
    }
    return samples;
}

// A slower candidate yields 0. Plain unsigned subtraction would wrap, and native 1000 against
// candidate 1200 would then look like an enormous saving and pass the 500 ms test.
std::uint64_t saving(const StageLaneSummary& summary) {
    return summary.native_median_ms > summary.candidate_median_ms
               ? summary.native_median_ms - summary.candidate_median_ms
               : 0;
}

// The ratio is cross-multiplied to avoid division and rounding: the candidate may take at most 75%
// of the native time. Native 4000 and candidate 3000 give 30,000,000 on both sides and pass with
// 1000 ms saved, while 1600 and 1200 meet the ratio but save only 400 ms and fail. A variation of
// 2000 basis points is 20%. A zero candidate median would satisfy the ratio trivially, hence the
// first test.
bool passes_thresholds(const StageLaneSummary& summary) {
    return summary.candidate_median_ms > 0 && saving(summary) >= 500 &&
           uint128{summary.native_median_ms} * 7500 >= uint128{summary.candidate_median_ms} * 10000 &&
           summary.candidate_p95_ms <= summary.native_p95_ms && summary.native_cv_basis_points <= 2000 &&
           summary.candidate_cv_basis_points <= 2000;
}

// True when `a` is at least as unfavourable as `b`: a smaller native/candidate ratio, then a smaller
// saving; a later stage wins a full tie, so callers walk the stages in order.
bool not_more_favourable(const StageLaneSummary& a, const StageLaneSummary& b) {
    // Compares a.native/a.candidate with b.native/b.candidate without dividing. For a = 4000/3000
    // and b = 3000/2000 the products are 8,000,000 and 9,000,000, so a is the less favourable one.
    // With 4000/2000 against 2000/1000 the products tie, and the savings of 2000 and 1000 decide.
    const uint128 left = uint128{a.native_median_ms} * b.candidate_median_ms;
    const uint128 right = uint128{b.native_median_ms} * a.candidate_median_ms;
    return left != right ? left < right : saving(a) <= saving(b);
}

// Uniqueness and pairing both use this form, so ids that differ only in outer white space name the
// same trial.
std::optional<std::string> trimmed_id(const json::Value& trial) {
    return json_trimmed_text(trial, "id");
}

// The order list needs one entry per trial. The lambda below reads entries as strings without
// testing their kind, so capture_order_entries_valid has to come first.
bool capture_order_valid(const json::Value& candidate, std::size_t count) {
    const json::Value* order = json_member(candidate, "captureOrder");
    if (order == nullptr || order->kind() != json::Kind::array || order->as_array().size() != count ||
        !capture_order_entries_valid(order->as_array())) {
        return false;
    }
    const auto has = [order](std::string_view text) {
        return std::ranges::any_of(order->as_array(),
                                   [text](const json::Value& entry) { return entry.as_string() == text; });
    };
    // Each order must occur at least once, so that neither lane went first in every trial. No
    // balance beyond that is asked for: four of one and one of the other is enough.
    return has("zarn-native") && has("native-zarn");
}

// One stage of one trial in both lanes.
bool stage_pair_valid(const json::Value& zarn_record, const json::Value& native_record,
                      const ProbeStage& stage, const MeasuredSelection& selection,
                      std::string_view native_baseline) {
    // Both lanes must have built the source that the probe stage names. Recipe and route are asked
    // of the zarn record only. These checks come before the comparisons below, which rely on
    // members they prove to exist.
    if (!is_valid_stage_measurement(zarn_record) || !is_valid_stage_measurement(native_record) ||
        !text_member_is(zarn_record, "codeSha256", stage.source_sha256) ||
        !text_member_is(native_record, "codeSha256", stage.source_sha256) ||
        !stage_recipe_capability_matches(zarn_record, selection.operation, selection.profile) ||
        !stage_route_matches(zarn_record, stage.name, selection.profile)) {
        return false;
    }
    // Each native record is held to the candidate's single baseline digest, so all native trials
    // share one compiler configuration.
    return text_member_is(native_record, "profile", forge_profile_text(selection.profile)) &&
           text_member_is(native_record, "compilerPropertyDeltaSha256", native_baseline) &&
           same_resources(zarn_record, native_record) &&
           artifacts_equivalent(selection.policy, zarn_record, native_record);
}

// The four stages of one trial; the build path each lane used throughout it.
std::optional<std::pair<std::string, std::string>> trial_build_paths(const json::Value& zarn_trial,
                                                                     const json::Value& native_trial,
                                                                     const MeasuredSelection& selection,
                                                                     std::string_view native_baseline) {
    // Empty until the first stage sets them; from then on they are what each later stage must
    // repeat.
    std::optional<std::string> zarn_path;
    std::optional<std::string> native_path;
    for (const ProbeStage& stage : probe_stages()) {
        const json::Value* zarn_record = json_member(zarn_trial, stage.name);
        const json::Value* native_record = json_member(native_trial, stage.name);
        if (zarn_record == nullptr || native_record == nullptr ||
            !stage_pair_valid(*zarn_record, *native_record, stage, selection, native_baseline)) {
            return std::nullopt;
        }
        // stage_pair_valid has already required this digest in both records, so neither optional
        // is empty here and the dereferences after the loop have a value.
        const auto zarn_stage_path = digest_member(*zarn_record, "buildPathIdentitySha256");
        const auto native_stage_path = digest_member(*native_record, "buildPathIdentitySha256");
        // A lane that changes its build path between stages spoils the trial. The lanes are
        // tracked apart and are not compared with each other.
        if ((zarn_path && zarn_path != zarn_stage_path) ||
            (native_path && native_path != native_stage_path)) {
            return std::nullopt;
        }
        zarn_path = zarn_stage_path;
        native_path = native_stage_path;
    }
    return std::pair{*zarn_path, *native_path};
}

}  // namespace

// Records are matched against these texts, so changing one makes existing records fail. The same
// holds for the profile texts.
std::string_view forge_operation_text(ForgePerformanceOperation operation) {
    return operation == ForgePerformanceOperation::compile ? "compile" : "upload-ready";
}

// With no default label, compilers that warn about unhandled enumerators can point here when a
// profile is added. The last text also serves as the return for the end of the function.
std::string_view forge_profile_text(ForgePerformanceProfile profile) {
    switch (profile) {
        case Profile::portable_fast:
            return "portable-fast";
        case Profile::quick_fast:
            return "quick-fast";
        case Profile::shared_fast:
            return "shared-fast";
        case Profile::native_relink_compile_only:
            break;
    }
    return "native-relink-compile-only";
}

bool stage_sources_match(const json::Value& candidate) {
    const json::Value* stages = json_member(candidate, "stages");
    if (stages == nullptr || stages->kind() != json::Kind::array || stages->as_array().size() != 4 ||
        !text_member_is(candidate, "measurementSequence", "portable-edit")) {
        return false;
    }
    // Position matters: element i must describe probe stage i, so the same stages in another order
    // fail.
    for (std::size_t index = 0; index < 4; ++index) {
        const json::Value& element = stages->as_array()[index];
        const ProbeStage& stage = probe_stages()[index];
        // Once both named members match, a count of two rules out any extra member.
        if (!text_member_is(element, "id", stage.name) ||
            !text_member_is(element, "sourceSha256", stage.source_sha256) ||
            element.as_object().size() != 2) {
            return false;
        }
    }
    // The digest is recomputed from the document's own stages, which the loop has just tied to the
    // probe stages.
    const auto sequence = digest_member(candidate, "sequenceSha256");
    return sequence && *sequence == hash::sha256_hex(render_json_value_text(*stages));
}

// A wall time of zero is refused, so a caller that tests the optional also knows the value is
// positive. Success further proves that the resources and the build path digest are present, which
// stage_pair_valid and trial_build_paths depend on.
std::optional<std::uint64_t> is_valid_stage_measurement(const json::Value& record) {
    const auto wall = integer_member(record, "wallMs");
    if (!bool_member_is(record, "success", true) || !bool_member_is(record, "artifactsVerified", true) ||
        !bool_member_is(record, "resourceGatePassed", true) || !bool_member_is(record, "exactUsed", false) ||
        !digest_member(record, "evidenceSha256") || !digest_member(record, "codeSha256") ||
        !digest_member(record, "buildPathIdentitySha256") || !has_resources(record) || !wall || *wall == 0 ||
        !stage_artifact_multiset(record) || !stage_artifact_set_digest_matches(record)) {
        return std::nullopt;
    }
    return wall;
}

// The profile is stored under two names and both must agree. The contract id comes from the
// current engine descriptor, so records measured under another contract id stop matching once it
// changes.
bool stage_recipe_capability_matches(const json::Value& record, ForgePerformanceOperation operation,
                                     ForgePerformanceProfile profile) {
    const std::string_view profile_text = forge_profile_text(profile);
    return text_member_is(record, "profile", profile_text) &&
           text_member_is(record, "qualificationOperation", forge_operation_text(operation)) &&
           text_member_is(record, "qualificationProfile", profile_text) &&
           text_member_is(record, "zarnContractId", forge_engine_descriptor().contract_id) &&
           recipe_capability_valid(json_member(record, "recipeCapability"), profile);
}

// The fallback build modes that portable_fast allows are accepted only together with fallbackUsed
// being false. ccacheEnabled is required of portable_fast alone.
bool stage_route_matches(const json::Value& record, std::string_view stage, ForgePerformanceProfile profile) {
    const auto mode = json_trimmed_text(record, "buildMode");
    return text_member_is(record, "candidateRoute", "qualification-token-probe") &&
           bool_member_is(record, "fallbackUsed", false) &&
           (profile != Profile::portable_fast || bool_member_is(record, "ccacheEnabled", true)) && mode &&
           build_mode_allowed(*mode, stage, profile);
}

std::optional<StageLaneSummary> summarize_stage_lanes(const json::Value& candidate, std::string_view stage) {
    const auto zarn = lane_wall_times(candidate, "zarn", stage);
    // The native lane is read only when the zarn lane succeeded, so the single test below covers
    // both.
    const auto native = zarn ? lane_wall_times(candidate, "native", stage) : std::nullopt;
    if (!native) {
        return std::nullopt;
    }
    const auto native_median = median_bounds(*native);
    const auto candidate_median = median_bounds(*zarn);
    const auto native_p95 = p95_nearest_rank(*native);
    const auto candidate_p95 = p95_nearest_rank(*zarn);
    const auto native_cv = coefficient_of_variation_basis_points(*native);
    const auto candidate_cv = coefficient_of_variation_basis_points(*zarn);
    if (!native_median || !candidate_median || !native_p95 || !candidate_p95 || !native_cv || !candidate_cv) {
        return std::nullopt;
    }
    // The native lane gives the first of its median bounds and the candidate the second, so
    // exchanging them alters the figures whenever the two bounds differ.
    return StageLaneSummary{native_median->first, candidate_median->second,
                            *native_p95,          *candidate_p95,
                            *native_cv,           *candidate_cv};
}

// The fresh stage is held to the same limits as the repeat stages.
bool stage_summaries_pass_thresholds(const std::array<StageLaneSummary, 4>& summaries) {
    return std::ranges::all_of(summaries, passes_thresholds);
}

std::optional<std::uint32_t> verify_lane_trials(const json::Value& candidate, const json::Value& report,
                                                const MeasuredSelection& selection) {
    const json::Array* zarn = lane_trials(candidate, "zarn");
    const json::Array* native = lane_trials(candidate, "native");
    if (zarn == nullptr || native == nullptr) {
        return std::nullopt;
    }
    const std::size_t count = zarn->size();
    // A trial without an id is not inserted, so it leaves the set short just as a duplicate does:
    // five trials with one repeated id give four entries and fail the size test.
    std::set<std::string> ids;
    for (const json::Value& trial : *zarn) {
        if (const auto id = trimmed_id(trial)) {
            ids.insert(*id);
        }
    }
    if (count < k_min_trials || count > k_max_trials || native->size() != count || ids.size() != count ||
        !capture_order_valid(candidate, count)) {
        return std::nullopt;
    }
    // Trials pair by position, not by lookup: trial i must carry the same id in both lanes. The
    // equal sizes checked above keep the native index in range.
    for (std::size_t index = 0; index < count; ++index) {
        const auto native_id = trimmed_id((*native)[index]);
        if (!native_id || native_id != trimmed_id((*zarn)[index])) {
            return std::nullopt;
        }
    }
    const auto native_baseline = json_text(candidate, "nativeBaselineCompilerPropertiesSha256");
    // The report must state the number of trials actually found. The native_relink_compile_only
    // profile is refused here, before any stage is examined.
    if (integer_member(report, "trialCountPerLane") != count ||
        selection.profile == Profile::native_relink_compile_only || !native_baseline) {
        return std::nullopt;
    }
    // Each lane has its own set, so a path digest that returns in a later trial of the same lane
    // fails the insert. Five trials need five distinct digests per lane.
    std::set<std::string> zarn_paths;
    std::set<std::string> native_paths;
    for (std::size_t index = 0; index < count; ++index) {
        const auto paths = trial_build_paths((*zarn)[index], (*native)[index], selection,
                                             text::trim_white_space(*native_baseline));
        if (!paths || !zarn_paths.insert(paths->first).second || !native_paths.insert(paths->second).second) {
            return std::nullopt;
        }
    }
    // The upper trial limit keeps this conversion from losing anything.
    return static_cast<std::uint32_t>(count);
}

std::optional<FreshAndRepeat> fresh_and_repeat_figures(const json::Value& candidate) {
    std::array<StageLaneSummary, 4> summaries;
    for (std::size_t index = 0; index < 4; ++index) {
        const auto summary = summarize_stage_lanes(candidate, probe_stages()[index].name);
        if (!summary) {
            return std::nullopt;
        }
        summaries[index] = *summary;
    }
    // All four stages must pass before one is chosen, so the figures returned always meet the
    // thresholds.
    if (!stage_summaries_pass_thresholds(summaries)) {
        return std::nullopt;
    }
    // Index 0 is the fresh stage, so the search starts at 1 and walks upward. With medians
    // 4000/2000, 4000/3000 and 4000/3000 it moves to index 2 for the smaller ratio, then to index
    // 3 because a full tie goes to the later stage.
    const StageLaneSummary* repeat = &summaries[1];
    for (std::size_t index = 2; index < 4; ++index) {
        if (not_more_favourable(summaries[index], *repeat)) {
            repeat = &summaries[index];
        }
    }
    return FreshAndRepeat{summaries[0], *repeat};
}

}  // namespace zarn::app::forge
