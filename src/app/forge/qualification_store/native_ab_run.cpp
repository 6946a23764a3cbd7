/*
 * Judges a recorded comparison of zarn relinks with native builds and condenses a passing one into
 * a summary with a binding digest. evaluate_native_ab_run goes from the outside in: header,
 * controls, board and adapter, identity, then every trial and stage through stage_pair_passes,
 * stopping at the first failure. Toolchain keys, contract ids and wall times gather in local sets
 * and vectors across the trials and are judged after the last one. check_lane_stage_run is the
 * gate for a single run, and the comparisons after it dereference members it has proved to exist,
 * so it must come first. The "simple" stage is checked for content but not timed.
 */
#include "app/forge/qualification_store/native_ab_run.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "app/forge/qualification_store/document_rules.hpp"
#include "app/forge/qualification_store/native_relink_binding.hpp"
#include "app/forge/qualification_store/payload_witness.hpp"
#include "app/forge/qualification_store/probe_stages.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "app/forge/route_decision/forge_digest.hpp"
#include "app/forge/route_decision/native_relink_adapter.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "base/text/utf8.hpp"
#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {
namespace {

// Holds the runner's nanosecond count, which arrives as decimal text of up to 128 bits.
__extension__ typedef unsigned __int128 uint128;

// The trial limits are inclusive, and the artifact limit applies to each single run.
constexpr std::size_t k_min_trials = 5;
constexpr std::size_t k_max_trials = 25;
constexpr std::size_t k_max_artifacts = 64;

// These are member names looked up in the controls, so they must match the document letter for
// letter. The array size has to follow the list: with too large a size the spare slots become
// empty names, which would then be looked up as controls too.
constexpr std::array<std::string_view, 13> k_true_controls{"compileOnly",
                                                           "sameMachine",
                                                           "sameBundledCli",
                                                           "sameCliConfig",
                                                           "sameCoreAndCompleteFqbn",
                                                           "sameSourceBytes",
                                                           "sameParallelJobs",
                                                           "globalCachesSharedEqually",
                                                           "externalShortBuildPaths",
                                                           "sequentialNoConcurrentCompiles",
                                                           "zarnQualificationMode",
                                                           "sameBuildPathWithinLane",
                                                           "qualificationTokenBound"};
constexpr std::array<std::string_view, 5> k_false_controls{
    "uploadPerformed", "physicalFlashWritten", "serialPortAccessed", "exactAllowed", "exactCountedAsFresh"};

// Besides rejecting senseless times, this keeps NaN out of the sorts below, whose ordering it
// would break.
bool positive_finite(double value) {
    return std::isfinite(value) && value > 0;
}

// Accepts whichever numeric kind the parser chose, so 1200 and 1200.5 both work as a wall time.
// Integers above 2^53 may be rounded by the conversion. Other kinds, numeric strings among them,
// give nothing.
std::optional<double> number_value(const json::Value* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    switch (value->kind()) {
        case json::Kind::u64:
            return static_cast<double>(value->as_u64());
        case json::Kind::i64:
            return static_cast<double>(value->as_i64());
        case json::Kind::u128:
            return static_cast<double>(value->as_u128());
        case json::Kind::f64:
            return value->as_f64();
        default:
            return std::nullopt;
    }
}

// An unsigned 128-bit decimal, an optional "+" before it; nothing on overflow.
std::optional<uint128> parse_u128_decimal(std::string_view text) {
    // One sign at most is removed: "+12" reads as 12, "++12" fails at the digit test, and "+"
    // alone leaves an empty text and gives nothing.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint128 value = 0;
    const uint128 limit = ~uint128{0};
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<unsigned>(c - '0');
        // Tests for overflow before it happens, because unsigned arithmetic would wrap silently.
        // With a limit of 255 as an example, 25 followed by 5 passes since (255 - 5) / 10 is 25,
        // while 25 followed by 6 fails since (255 - 6) / 10 is 24.
        if (value > (limit - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool is_object(const json::Value* value) {
    return value != nullptr && value->kind() == json::Kind::object;
}

// The pointer refers into the document, so it holds only while the document lives and stays
// unchanged.
const json::Array* array_member(const json::Value& object, std::string_view name) {
    const json::Value* member = json_member(object, name);
    return member != nullptr && member->kind() == json::Kind::array ? &member->as_array() : nullptr;
}

// Each artifact is rebuilt from five members, with its texts trimmed, before hashing. Other
// members therefore do not affect the digest, but the order of the artifacts does. One malformed
// artifact voids the whole digest. An empty list still gets one, which is why check_lane_stage_run
// refuses empty lists itself.
std::optional<std::string> artifact_set_digest(const json::Array& artifacts) {
    json::Array entries;
    entries.reserve(artifacts.size());
    for (const json::Value& artifact : artifacts) {
        auto name = json_trimmed_text(artifact, "name");
        auto role = json_trimmed_text(artifact, "role");
        const auto bytes = integer_member(artifact, "bytes");
        auto sha256 = digest_member(artifact, "sha256");
        const json::Value* primary = json_member(artifact, "primaryApplication");
        // The kind of primaryApplication is tested here because as_bool is called on it below.
        if (!name || !role || !bytes || *bytes == 0 || !sha256 || primary == nullptr ||
            primary->kind() != json::Kind::boolean) {
            return std::nullopt;
        }
        json::Object entry;
        entry.reserve(5);
        entry.set("name", std::move(*name));
        entry.set("bytes", *bytes);
        entry.set("sha256", std::move(*sha256));
        entry.set("primaryApplication", primary->as_bool());
        entry.set("role", std::move(*role));
        entries.emplace_back(std::move(entry));
    }
    return hash::sha256_hex(render_json_value_text(json::Value(std::move(entries))));
}

// Gives a view into the stored string without copying it. A missing, non-string or blank role
// counts as none, and an empty optional never equals a role name in the comparisons below.
std::optional<std::string_view> trimmed_role(const json::Value& artifact) {
    const json::Value* role = json_member(artifact, "role");
    if (role == nullptr || role->kind() != json::Kind::string) {
        return std::nullopt;
    }
    const std::string_view trimmed = text::trim_white_space(role->as_string());
    return trimmed.empty() ? std::nullopt : std::optional(trimmed);
}

// Tells an absent role from a repeated one, which artifact_of_role reports alike as null.
std::size_t role_count(const json::Array& artifacts, std::string_view role) {
    return static_cast<std::size_t>(std::ranges::count_if(
        artifacts, [role](const json::Value& artifact) { return trimmed_role(artifact) == role; }));
}

// The only artifact of the role in a lane; null for none or several.
const json::Value* artifact_of_role(const json::Array& artifacts, std::string_view role) {
    const json::Value* found = nullptr;
    for (const json::Value& artifact : artifacts) {
        if (trimmed_role(artifact) == role) {
            if (found != nullptr) {
                return nullptr;
            }
            found = &artifact;
        }
    }
    return found;
}

std::optional<std::string_view> optional_digest(const json::Value& artifact) {
    return json_trimmed_view(artifact, "sha256");
}

// Absent members would compare as equal on both sides. Runs get here after check_lane_stage_run,
// whose artifact set digest requires a size and a digest of every artifact.
bool same_content(const json::Value& a, const json::Value& b) {
    return integer_member(a, "bytes") == integer_member(b, "bytes") &&
           optional_digest(a) == optional_digest(b);
}

// Each listed role must occur exactly once per lane with the same size and digest. A role missing
// from both lanes fails here, unlike in optional_roles_agree. An empty list of roles passes.
bool exact_roles_agree(const json::Array& zarn, const json::Array& native,
                       std::span<const std::string_view> roles) {
    return std::ranges::all_of(roles, [&](std::string_view role) {
        const json::Value* a = artifact_of_role(zarn, role);
        const json::Value* b = artifact_of_role(native, role);
        return a != nullptr && b != nullptr && same_content(*a, *b);
    });
}

// Only a primary application may be matched through a witness.
bool witness_artifact_usable(const json::Value& artifact) {
    return integer_member(artifact, "bytes") && bool_member_is(artifact, "primaryApplication", true) &&
           digest_member(artifact, "sha256");
}

bool witness_roles_agree(const json::Array& zarn, const json::Array& native,
                         std::span<const std::string_view> roles) {
    return std::ranges::all_of(roles, [&](std::string_view role) {
        const json::Value* a = artifact_of_role(zarn, role);
        const json::Value* b = artifact_of_role(native, role);
        // Sizes must agree even where the contents may differ, since a single size is used below
        // to read both witnesses.
        if (a == nullptr || b == nullptr || !witness_artifact_usable(*a) || !witness_artifact_usable(*b) ||
            integer_member(*a, "bytes") != integer_member(*b, "bytes")) {
            return false;
        }
        // Identical files need no witness, so one is read only when the digests differ.
        if (digest_member(*a, "sha256") == digest_member(*b, "sha256")) {
            return true;
        }
        const std::uint64_t bytes = *integer_member(*a, "bytes");
        const auto left = read_payload_equivalence_witness(*a, bytes);
        const auto right = read_payload_equivalence_witness(*b, bytes);
        // Both witnesses must be readable before they are compared; otherwise two unreadable ones
        // would count as equal.
        return left && right && *left == *right;
    });
}

// A role is either in neither lane or exactly once in both with the same content. Counts of 0 and
// 0 pass, 1 and 1 go on to the content comparison, and 1 and 0 or 2 and 2 fail. A count of one
// also guarantees that artifact_of_role returns an artifact to dereference.
bool optional_roles_agree(const json::Array& zarn, const json::Array& native,
                          std::span<const std::string_view> roles) {
    return std::ranges::all_of(roles, [&](std::string_view role) {
        const std::size_t in_zarn = role_count(zarn, role);
        const std::size_t in_native = role_count(native, role);
        if (in_zarn == 0 && in_native == 0) {
            return true;
        }
        return in_zarn == 1 && in_native == 1 &&
               same_content(*artifact_of_role(zarn, role), *artifact_of_role(native, role));
    });
}

// An artifact without a role cannot match and is passed over.
bool carries_any_role(const json::Array& artifacts, std::span<const std::string_view> roles) {
    return std::ranges::any_of(artifacts, [roles](const json::Value& artifact) {
        const auto role = trimmed_role(artifact);
        return role && std::ranges::find(roles, *role) != roles.end();
    });
}

// Absence on both sides counts as agreement, absence on one side as a difference. The null test
// comes before the values are dereferenced.
bool same_optional_member(const json::Value& a, const json::Value& b, std::string_view name) {
    const json::Value* left = json_member(a, name);
    const json::Value* right = json_member(b, name);
    return (left == nullptr) == (right == nullptr) && (left == nullptr || *left == *right);
}

// The parsed form is compared, so a run may spell its board differently as long as it reduces to
// the same canonical text.
bool canonical_fqbn_is(const json::Value& run, std::string_view canonical) {
    const auto parsed = json_forge_board(run, "fqbn");
    return parsed && parsed->canonical == canonical;
}

// The mode required here is the one that stage_pair_passes later demands as buildMode of each
// timed zarn run.
bool controls_pass(const json::Value& controls) {
    return std::ranges::all_of(k_true_controls,
                               [&](std::string_view name) { return bool_member_is(controls, name, true); }) &&
           std::ranges::all_of(
               k_false_controls,
               [&](std::string_view name) { return bool_member_is(controls, name, false); }) &&
           text_member_is(controls, "measurementSequence", "portable-edit") &&
           text_member_is(controls, "requiredZarnMode", "native-relink-compile-only");
}

// The failures list has to be present and empty, and the checks list present and not empty,
// because all_of is true for an empty list and would pass a run that checked nothing. Success also
// proves that productionExecutable exists for production_executable_unchanged.
bool header_passes(const json::Value& evidence) {
    const json::Value* failures = json_member(evidence, "failures");
    const json::Value* runner = json_member(evidence, "runner");
    const json::Value* production = json_member(evidence, "productionExecutable");
    const json::Array* checks = array_member(evidence, "checks");
    return text_member_is(evidence, "schemaId", "zarn.forge.native-ab-run") &&
           integer_member(evidence, "schemaVersion") == 2U &&
           text_member_is(evidence, "measurementStatus", "passed") && failures != nullptr &&
           failures->kind() == json::Kind::array && failures->as_array().empty() && runner != nullptr &&
           bool_member_is(*runner, "unchanged", true) && production != nullptr &&
           bool_member_is(*production, "unchanged", true) && checks != nullptr && !checks->empty() &&
           std::ranges::all_of(*checks, [](const json::Value& check) {
               return is_object(&check) && bool_member_is(check, "passed", true);
           });
}

// Must follow header_passes, since the member is dereferenced without a null test. The recorded
// "unchanged" flag is not enough by itself: the digests before and after must both equal the one
// given in the identity.
bool production_executable_unchanged(const json::Value& evidence, std::string_view digest) {
    const json::Value& production = *json_member(evidence, "productionExecutable");
    return std::ranges::all_of(std::array{"before", "after"}, [&](std::string_view side) {
        const json::Value* state = json_member(production, side);
        return is_object(state) && json_trimmed_view(*state, "executableSha256") == digest;
    });
}

// The whole value is compared, so an additional stage or a different order fails.
bool stages_are_probe_sequence(const json::Value& evidence) {
    const json::Value* stages = json_member(evidence, "stages");
    return stages != nullptr && *stages == probe_stage_list();
}

// Both orders must occur and together account for every entry. Of five entries, 3 and 2 pass, 5
// and 0 fail, and 3 and 1 with one unknown text fail because 4 is not 5. Success also means that
// every entry is a string, which the trial loop relies on when it reads them.
bool capture_order_passes(const json::Array& order, std::size_t trials) {
    if (order.size() != trials) {
        return false;
    }
    const auto count_of = [&order](std::string_view text) {
        return std::ranges::count_if(order, [text](const json::Value& entry) {
            return entry.kind() == json::Kind::string && entry.as_string() == text;
        });
    };
    const auto zarn_first = count_of("zarn-native");
    const auto native_first = count_of("native-zarn");
    return zarn_first > 0 && native_first > 0 &&
           static_cast<std::size_t>(zarn_first + native_first) == trials;
}

// The record sits beside the stage runs in the lane object, so it is checked once per trial and
// not once per stage.
bool cache_clear_passes(const json::Value& zarn_lane) {
    const json::Value* clear = json_member(zarn_lane, "cacheClear");
    return is_object(clear) && text_member_is(*clear, "reset_scope", "first-project-full-fqbn") &&
           bool_member_is(*clear, "force_rebuild_pending", false) &&
           bool_member_is(*clear, "ccache_store_preserved", true);
}

// What every run is compared with and what the summary later carries. read_identity leaves
// canonical_fqbn empty; evaluate_native_ab_run fills it in before the first trial.
struct Identity {
    std::string canonical_fqbn;
    std::string core_version;
    std::string cli_version;
    std::string cli_executable_sha256;
    std::string host_identity_sha256;
    std::string production_executable_sha256;
    std::string sequence_sha256;
};

std::optional<Identity> read_identity(const json::Value& identity) {
    const auto core_version = json_trimmed_text(identity, "coreVersion");
    const auto cli_version = json_trimmed_text(identity, "cliVersion");
    const auto cli = digest_member(identity, "cliExecutableSha256");
    const auto host = digest_member(identity, "hostIdentitySha256");
    const auto production = digest_member(identity, "productionExecutableSha256");
    const auto sequence = json_trimmed_text(identity, "sequenceSha256");
    // The sequence digest must equal the one computed from the built-in stages. The runner digest
    // has to be present but is not kept.
    if (!core_version || !cli_version || !cli || !host || !production || !sequence ||
        *sequence != compute_stage_sequence_digest() || !digest_member(identity, "runnerSha256")) {
        return std::nullopt;
    }
    // The values are assigned by position and are all strings, so reordering the fields of
    // Identity without changing this line would still compile and mix them up.
    return Identity{{}, *core_version, *cli_version, *cli, *host, *production, *sequence};
}

// Wall times in milliseconds, one per trial in each vector and added in pairs, so both lanes have
// the same number of samples.
struct StageSamples {
    std::vector<double> zarn;
    std::vector<double> native;
};

// Both lanes of one stage of one trial, adding the timed stages' wall times.
bool stage_pair_passes(const json::Value& zarn_run, const json::Value& native_run, const ProbeStage& stage,
                       const Identity& identity, const NativeRelinkAdapter& adapter,
                       std::set<std::string>& toolchain_keys, std::set<std::string>& contract_ids,
                       StageSamples& samples) {
    // These checks come first because they prove that resources and artifacts exist; both are
    // dereferenced further down.
    const auto zarn_wall = check_lane_stage_run(zarn_run, stage.source_sha256);
    const auto native_wall = check_lane_stage_run(native_run, stage.source_sha256);
    const json::Value* route = json_member(zarn_run, "route");
    if (!zarn_wall || !native_wall || !canonical_fqbn_is(zarn_run, identity.canonical_fqbn) ||
        !canonical_fqbn_is(native_run, identity.canonical_fqbn) ||
        json_trimmed_view(zarn_run, "cliVersion") != identity.cli_version || !is_object(route) ||
        json_trimmed_view(*route, "coreVersion") != identity.core_version) {
        return false;
    }
    const auto toolchain_key = json_trimmed_text(zarn_run, "toolchainKey");
    const auto contract_id = json_trimmed_text(*route, "contractId");
    if (!toolchain_key || !contract_id) {
        return false;
    }
    // Recorded for every stage, "simple" included, so the final test for a single value spans all
    // trials and stages. A failure after this point ends the whole evaluation, so a value left in
    // the sets does no harm.
    toolchain_keys.insert(*toolchain_key);
    contract_ids.insert(*contract_id);
    const json::Value& zarn_resources = *json_member(zarn_run, "resources");
    const json::Value& native_resources = *json_member(native_run, "resources");
    if (!same_optional_member(zarn_resources, native_resources, "flashUsedBytes") ||
        !same_optional_member(zarn_resources, native_resources, "ramUsedBytes")) {
        return false;
    }
    const json::Array& zarn = *array_member(zarn_run, "artifacts");
    const json::Array& native = *array_member(native_run, "artifacts");
    // The adapter sorts roles into classes: equal bytes, equal payload by witness, optional but
    // alike, and excluded. Excluded roles may appear in neither lane.
    if (!exact_roles_agree(zarn, native, adapter.exact_roles) ||
        !witness_roles_agree(zarn, native, adapter.witness_roles) ||
        !optional_roles_agree(zarn, native, adapter.optional_roles) ||
        carries_any_role(zarn, adapter.excluded_roles) || carries_any_role(native, adapter.excluded_roles)) {
        return false;
    }
    // The untimed stage ends here, before the bootloader and build mode rules and without adding
    // samples. Its slot stays empty, which is why the final comparison skips it.
    if (stage.name == "simple") {
        return true;
    }
    // From here on the zarn run must be a real relink. Without the mode test, a full build could
    // be timed as if it were one.
    if (carries_any_role(zarn, adapter.bootloader_roles) ||
        !text_member_is(zarn_run, "buildMode", "native-relink-compile-only")) {
        return false;
    }
    samples.zarn.push_back(*zarn_wall);
    samples.native.push_back(*native_wall);
    return true;
}

// Looks up the adapter from the board and then requires the three ids in the controls to name it,
// so a run recorded under another adapter, engine contract or equivalence policy is refused.
std::optional<NativeRelinkAdapter> run_adapter(const json::Value& controls, const json::Value& identity,
                                               const engine::fqbn::ForgeBoardText& board) {
    const json::Value* family_member = json_member(identity, "coreArchitecture");
    std::optional<std::string> family;
    // A missing architecture is allowed and leaves the lookup to the board alone. One that is
    // present but yields no text is an error and does not fall back to that lookup.
    if (family_member != nullptr) {
        family = json_trimmed_text(identity, "coreArchitecture");
        if (!family) {
            return std::nullopt;
        }
    }
    auto adapter = family ? find_native_relink_adapter(board, std::string_view(*family))
                          : find_native_relink_adapter(board);
    if (!adapter || json_trimmed_view(controls, "nativeRelinkAdapterId") != adapter->adapter_id ||
        json_trimmed_view(controls, "nativeRelinkEngineContractId") != adapter->engine_contract_id ||
        json_trimmed_view(controls, "artifactEquivalencePolicyId") !=
            adapter->artifact_equivalence_policy_id) {
        return std::nullopt;
    }
    return adapter;
}

}  // namespace

// The run as its evidence digest covers it: without the digest itself, and with integrity version 2
// without the rounded wall time, whose exact source is the runner's nanoseconds. Written from the run's
// own members instead of a copy of them: a record holds dozens of runs.
std::string stage_run_evidence_sha256(const json::Value& run) {
    const bool raw_timing_bound = integer_member(run, "integritySchemaVersion") == 2U;
    // Holds references to members of the run, so no run data is copied while the digest is
    // prepared.
    std::vector<json::MemberRef> covered;
    covered.reserve(run.as_object().size());
    for (const json::Member& member : run.as_object()) {
        // The digest cannot cover itself. With version 2, rawTiming is left out here as well,
        // because a reduced form of it is added below.
        if (member.key == "evidenceSha256" ||
            (raw_timing_bound && (member.key == "wallMs" || member.key == "rawTiming"))) {
            continue;
        }
        covered.push_back(json::MemberRef{member.key, &member.value});
    }
    // Declared outside the branch because the covered list keeps a pointer to it until the text is
    // written; inside the branch that pointer would dangle.
    json::Value timing{json::Object{}};
    if (raw_timing_bound) {
        const json::Value* raw = json_member(run, "rawTiming");
        // Only the nanoseconds are carried over, so other members of rawTiming stay outside the
        // digest. When they are missing the object stays empty; check_lane_stage_run has refused
        // such a run before it asks for the digest.
        if (const json::Value* nanoseconds = raw == nullptr ? nullptr : json_member(*raw, "runnerWallNs")) {
            timing.as_object().set("runnerWallNs", *nanoseconds);
        }
        covered.push_back(json::MemberRef{"rawTiming", &timing});
    }
    // Sorted output makes the result independent of the member order in the document and of
    // rawTiming having been appended last.
    return hash::sha256_hex(json::write_object(covered, json::Layout::compact_sorted));
}

// Shares its helper with check_lane_stage_run, so a digest made here is the one that check expects
// for the same artifacts.
std::optional<std::string> stage_artifact_set_sha256(const json::Array& artifacts) {
    return artifact_set_digest(artifacts);
}

// All three conditions must hold: 500 ms saved, at most 75% of the native median, and a 95th
// percentile no higher than native. Native 2000 against zarn 1500 just passes the first two.
// Native 4000 against 3200 saves 800 ms but fails the ratio, as 32,000,000 exceeds 30,000,000. The
// values are doubles, so a slower zarn lane gives a negative difference and not a wrapped one.
bool stage_is_clearly_faster(std::span<const double> zarn_samples, std::span<const double> native_samples) {
    const auto zarn_median = compute_median(zarn_samples);
    const auto native_median = compute_median(native_samples);
    const auto zarn_p95 = compute_p95_nearest_rank(zarn_samples);
    const auto native_p95 = compute_p95_nearest_rank(native_samples);
    return zarn_median && native_median && zarn_p95 && native_p95 && *native_median - *zarn_median >= 500 &&
           *zarn_median * 10000 <= *native_median * 7500 && *zarn_p95 <= *native_p95;
}

// One unusable sample voids the result, as does an empty list. The samples are sorted in a copy
// because the span is read-only.
std::optional<double> compute_median(std::span<const double> samples) {
    if (samples.empty() || !std::ranges::all_of(samples, positive_finite)) {
        return std::nullopt;
    }
    std::vector<double> sorted(samples.begin(), samples.end());
    std::ranges::sort(sorted);
    const std::size_t half = sorted.size() / 2;
    // An odd count has one middle sample: with five, half is 2, the third in order. An even count
    // takes the mean of the middle two, so 1000, 1200, 1400 and 1600 give 1300.
    return sorted.size() % 2 == 1 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
}

std::optional<double> compute_p95_nearest_rank(std::span<const double> samples) {
    if (samples.empty() || !std::ranges::all_of(samples, positive_finite)) {
        return std::nullopt;
    }
    std::vector<double> sorted(samples.begin(), samples.end());
    std::ranges::sort(sorted);
    // Integer form of 95% of the count, rounded up. Five samples give 574 / 100 = 5, twenty give
    // 1999 / 100 = 19 and twenty-five give 2474 / 100 = 24. Up to nineteen samples the result is
    // the largest one, so a single slow trial sets the tail. One sample gives rank 1, so the index
    // never drops below zero.
    const std::size_t rank = (sorted.size() * 95 + 99) / 100;
    return sorted[rank - 1];
}

// Returns the wall time in milliseconds, taken from the nanosecond count under integrity version 2
// and from wallMs otherwise. A value also promises a non-empty list of well-formed artifacts and
// complete resources, on which stage_pair_passes builds.
std::optional<double> check_lane_stage_run(const json::Value& run, std::string_view expected_source_sha256) {
    if (!is_object(&run) || !bool_member_is(run, "success", true) ||
        !bool_member_is(run, "compileOnly", true) || !bool_member_is(run, "uploadPerformed", false) ||
        !bool_member_is(run, "exactUsed", false) ||
        !text_member_is(run, "codeSha256", expected_source_sha256) ||
        !bool_member_is(run, "artifactsVerified", true)) {
        return std::nullopt;
    }
    const auto evidence_sha256 = digest_member(run, "evidenceSha256");
    // Required under either integrity version; with version 2 it serves only as a cross-check on
    // the exact timing.
    const auto wall_ms = number_value(json_member(run, "wallMs"));
    if (!evidence_sha256 || !wall_ms || !positive_finite(*wall_ms)) {
        return std::nullopt;
    }
    const bool raw_timing_bound = integer_member(run, "integritySchemaVersion") == 2U;
    double wall = *wall_ms;
    if (raw_timing_bound) {
        const json::Value* raw = json_member(run, "rawTiming");
        const auto nanoseconds_text = raw == nullptr ? std::nullopt : json_text(*raw, "runnerWallNs");
        const auto nanoseconds = nanoseconds_text ? parse_u128_decimal(*nanoseconds_text) : std::nullopt;
        if (!nanoseconds || *nanoseconds == 0) {
            return std::nullopt;
        }
        const double measured = static_cast<double>(*nanoseconds) / 1'000'000.0;
        // Leaves room for rounding to two decimals. 1234567890 ns is 1234.56789 ms, so a wallMs of
        // 1234.57 is about 0.002 away and passes, while 1234.6 is about 0.032 away and fails.
        if (!std::isfinite(measured) || std::fabs(*wall_ms - measured) > 0.01) {
            return std::nullopt;
        }
        // The evidence digest covers the nanoseconds and not wallMs in this version, so the
        // covered value is the one passed on.
        wall = measured;
    }
    // Ties the members read so far to the recorded digest; a change to any covered member after
    // recording ends here.
    if (stage_run_evidence_sha256(run) != *evidence_sha256) {
        return std::nullopt;
    }
    const json::Array* artifacts = array_member(run, "artifacts");
    const auto set_digest = artifacts == nullptr ? std::nullopt : artifact_set_digest(*artifacts);
    // The set digest is empty if any artifact lacks a required member, so passing this test also
    // means that each one has a name, role, size, digest and primary flag.
    if (artifacts == nullptr || artifacts->empty() || artifacts->size() > k_max_artifacts || !set_digest ||
        json_trimmed_view(run, "artifactSetSha256") != *set_digest) {
        return std::nullopt;
    }
    // The counts only need to be present, so zero is accepted. Whether the lanes agree on them is
    // left to stage_pair_passes.
    const json::Value* resources = json_member(run, "resources");
    if (!is_object(resources) || !bool_member_is(*resources, "evidenceComplete", true) ||
        !integer_member(*resources, "flashUsedBytes") || !integer_member(*resources, "ramUsedBytes")) {
        return std::nullopt;
    }
    return wall;
}

std::optional<NativeAbRunSummary> evaluate_native_ab_run(const json::Value& evidence,
                                                         std::string_view expected_evidence_hash) {
    if (!is_object(&evidence) || !is_forge_sha256_hex(expected_evidence_hash) || !header_passes(evidence)) {
        return std::nullopt;
    }
    const json::Value* controls = json_member(evidence, "controls");
    const json::Value* identity_object = json_member(evidence, "identity");
    if (!is_object(controls) || !controls_pass(*controls) || !is_object(identity_object)) {
        return std::nullopt;
    }
    // The identity must already spell the board in canonical form, apart from outer white space.
    // Single runs are treated more loosely, through canonical_fqbn_is.
    const auto parsed = json_forge_board(*identity_object, "fqbn");
    if (!parsed || parsed->canonical != parsed->trimmed) {
        return std::nullopt;
    }
    const auto adapter = run_adapter(*controls, *identity_object, *parsed);
    // Without an adapter the identity stays empty too, so the one test below covers both.
    auto identity = adapter ? read_identity(*identity_object) : std::nullopt;
    if (!identity || !production_executable_unchanged(evidence, identity->production_executable_sha256) ||
        !stages_are_probe_sequence(evidence)) {
        return std::nullopt;
    }
    // Has to be set before the loop, because stage_pair_passes compares the board of every run
    // with it.
    identity->canonical_fqbn = parsed->canonical;
    const json::Array* trials = array_member(evidence, "trials");
    const json::Array* order = array_member(evidence, "captureOrder");
    // The matching length that capture_order_passes demands is what keeps the index into the order
    // list valid in the loop.
    if (trials == nullptr || order == nullptr || trials->size() < k_min_trials ||
        trials->size() > k_max_trials || !capture_order_passes(*order, trials->size())) {
        return std::nullopt;
    }
    std::set<std::string> trial_ids;
    std::set<std::string> toolchain_keys;
    std::set<std::string> contract_ids;
    // One slot per probe stage, indexed like probe_stages, so the two have to keep the same length
    // and order.
    std::array<StageSamples, 4> samples;
    for (std::size_t index = 0; index < trials->size(); ++index) {
        const json::Value& trial = (*trials)[index];
        const auto id = json_trimmed_text(trial, "id");
        // Ids must be unique after trimming, and each trial must state the same lane order as the
        // entry at its position in captureOrder.
        if (!id || !trial_ids.insert(*id).second ||
            json_trimmed_view(trial, "order") != text::trim_white_space((*order)[index].as_string())) {
            return std::nullopt;
        }
        const json::Value* zarn = json_member(trial, "zarn");
        const json::Value* native = json_member(trial, "native");
        if (!is_object(zarn) || !is_object(native) || !cache_clear_passes(*zarn)) {
            return std::nullopt;
        }
        // The stages are looked up by name in each lane, so their order within the trial object
        // does not matter, but none may be missing.
        for (std::size_t stage = 0; stage < probe_stages().size(); ++stage) {
            const ProbeStage& probe = probe_stages()[stage];
            const json::Value* zarn_run = json_member(*zarn, probe.name);
            const json::Value* native_run = json_member(*native, probe.name);
            if (zarn_run == nullptr || native_run == nullptr ||
                !stage_pair_passes(*zarn_run, *native_run, probe, *identity, *adapter, toolchain_keys,
                                   contract_ids, samples[stage])) {
                return std::nullopt;
            }
        }
    }
    // Exactly one toolchain key and one contract id may have appeared in the entire run. The first
    // slot belongs to the untimed stage and holds no samples, which would fail the speed test, so
    // it is skipped. Each remaining stage must pass by itself; a strong one cannot make up for a
    // weak one.
    if (toolchain_keys.size() != 1 || contract_ids.size() != 1 ||
        !std::ranges::all_of(std::span(samples).subspan(1), [](const StageSamples& stage) {
            return stage_is_clearly_faster(stage.zarn, stage.native);
        })) {
        return std::nullopt;
    }
    // The two sets are known to hold exactly one element at this point, so reading the first is
    // valid and unambiguous. The binding digest stays empty until the other fields are in place.
    NativeAbRunSummary summary{
        .binding_digest = {},
        .canonical_fqbn = identity->canonical_fqbn,
        .core_version = identity->core_version,
        .cli_version = identity->cli_version,
        .cli_executable_sha256 = identity->cli_executable_sha256,
        .host_identity_sha256 = identity->host_identity_sha256,
        .production_executable_sha256 = identity->production_executable_sha256,
        .sequence_sha256 = identity->sequence_sha256,
        .toolchain_key = *toolchain_keys.begin(),
        .contract_id = *contract_ids.begin(),
        .adapter_id = adapter->adapter_id,
        .engine_contract_id = adapter->engine_contract_id,
        .artifact_equivalence_policy_id = adapter->artifact_equivalence_policy_id,
        .trial_count = static_cast<std::uint32_t>(trials->size()),
    };
    // Built from the summary's own fields, so the digest and the values reported beside it cannot
    // drift apart. The adapter id, the equivalence policy id and the trial count are not passed
    // in, so a difference in those alone leaves the input to the binding unchanged.
    summary.binding_digest = compute_native_relink_local_binding_digest(NativeRelinkBinding{
        .fqbn = summary.canonical_fqbn,
        .core_version = summary.core_version,
        .toolchain_key = summary.toolchain_key,
        .cli_version = summary.cli_version,
        .cli_executable_sha256 = summary.cli_executable_sha256,
        .host_identity_sha256 = summary.host_identity_sha256,
        .production_executable_sha256 = summary.production_executable_sha256,
        .sequence_sha256 = summary.sequence_sha256,
        .zarn_contract_id = summary.contract_id,
        .native_relink_contract_id = std::string(summary.engine_contract_id),
    });
    return summary;
}

}  // namespace zarn::app::forge
