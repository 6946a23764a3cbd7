/*
 * Turns one measured run into a qualification folder: the evidence JSON, a report derived from it
 * and, for a passing run, a certificate that ties the two together by hash. The pass decision
 * comes from the store's evaluation plus a match between its binding digest and the caller's; the
 * stage flags in the report are computed separately and do not feed into it. An earlier
 * certificate is removed before the new files are written and a new one comes last, so a run that
 * stops between those writes leaves the folder without one.
 */
#include "tools/zarn_forge_qualify/qualification_folder.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/forge/qualification_store/native_ab_run.hpp"
#include "app/forge/qualification_store/probe_stages.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "platform/fs/atomic_file.hpp"

namespace zarn::tools::forge_qualify {
namespace {

namespace fs = std::filesystem;
namespace forge = app::forge;

// The wall times of one stage and lane as the store reads them from the record.
std::vector<double> lane_samples(const json::Value& evidence, const forge::ProbeStage& stage,
                                 std::string_view lane) {
    std::vector<double> samples;
    const json::Value* trials = forge::json_member(evidence, "trials");
    if (trials == nullptr || trials->kind() != json::Kind::array) {
        return samples;
    }
    for (const json::Value& trial : trials->as_array()) {
        const json::Value* lane_runs = forge::json_member(trial, lane);
        const json::Value* run = lane_runs == nullptr ? nullptr : forge::json_member(*lane_runs, stage.name);
        // A trial without this lane or stage, or whose run fails the check, adds no sample. The
        // two lanes of a stage can therefore end up with lists of different lengths.
        if (const auto wall =
                run == nullptr ? std::nullopt : forge::check_lane_stage_run(*run, stage.source_sha256)) {
            samples.push_back(*wall);
        }
    }
    return samples;
}

// Each timed stage with its figures and the no-regression rule applied to them.
json::Value report_stages(const json::Value& evidence) {
    json::Array stages;
    // Starts at 1, so the first probe stage gets no entry and each report entry sits one index
    // below its probe stage.
    for (std::size_t index = 1; index < forge::probe_stages().size(); ++index) {
        const forge::ProbeStage& probe = forge::probe_stages()[index];
        const std::vector<double> zarn = lane_samples(evidence, probe, "zarn");
        const std::vector<double> native = lane_samples(evidence, probe, "native");
        json::Object stage;
        stage.set("id", probe.name);
        // This flag covers one stage only. The report's overall status can still be
        // "not-qualified" when it is true, for instance when the binding digests differ.
        stage.set("qualified", forge::stage_is_clearly_faster(zarn, native));
        // Writes JSON null when there is no value, so the key is present either way. The lambda
        // holds `stage` by reference and must not be called after the move below.
        const auto figure = [&stage](std::string_view name, std::optional<double> value) {
            stage.set(std::string(name), value ? json::Value(*value) : json::Value());
        };
        figure("zarnMedianMs", forge::compute_median(zarn));
        figure("nativeMedianMs", forge::compute_median(native));
        figure("zarnP95Ms", forge::compute_p95_nearest_rank(zarn));
        figure("nativeP95Ms", forge::compute_p95_nearest_rank(native));
        stages.emplace_back(std::move(stage));
    }
    return json::Value(std::move(stages));
}

// Counts the recorded trials, including those whose runs lane_samples leaves out; a missing or
// non-array "trials" gives 0.
std::uint64_t trial_count(const json::Value& evidence) {
    const json::Value* trials = forge::json_member(evidence, "trials");
    return trials != nullptr && trials->kind() == json::Kind::array ? trials->as_array().size() : 0;
}

}  // namespace

json::Value object(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object result;
    // The elements of an initializer_list are const, so keys and values cannot be moved out of it.
    for (const auto& [key, value] : members) {
        result.set(key, value);
    }
    return json::Value(std::move(result));
}

Result<NativeRelinkRunOutcome> write_native_relink_qualification_folder(
    const fs::path& toolchain_root, const json::Value& evidence, const forge::NativeRelinkBinding& binding,
    const forge::NativeRelinkAdapter& adapter) {
    // Serialized once: the digest in the report and certificate has to be that of the very bytes
    // written to evidence.json.
    const std::string evidence_text = json::write(evidence);
    const std::string evidence_sha256 = hash::sha256_hex(evidence_text);
    const std::string binding_digest = forge::compute_native_relink_local_binding_digest(binding);
    const auto summary = forge::evaluate_native_ab_run(evidence, evidence_sha256);
    // Both conditions matter. A record that the store accepts but that was measured under another
    // binding, say a different CLI executable, must not qualify this one. A failed evaluation is
    // not returned as an error; the run is still written, as not qualified.
    const bool qualified = summary.has_value() && summary->binding_digest == binding_digest;
    // May be null; the report then carries an empty array instead of dropping the key.
    const json::Value* failures = forge::json_member(evidence, "failures");
    const json::Value report = object({
        {"schemaId", "zarn.forge.native-relink-local-qualification-report"},
        {"schemaVersion", 1},
        {"evidenceSha256", evidence_sha256},
        {"qualificationKey", binding_digest},
        {"operation", "compile"},
        {"candidateProfile", "native-relink-compile-only"},
        {"status", qualified ? "qualified-native-relink" : "not-qualified"},
        {"recommendedRoute", qualified ? "native-relink-compile-only" : "release"},
        {"qualified", qualified},
        {"coldSimpleRequiredToWin", false},
        {"trialCountPerLane", trial_count(evidence)},
        {"zarnContractId", binding.zarn_contract_id},
        {"nativeRelinkContractId", adapter.engine_contract_id},
        {"nativeRelinkAdapterId", adapter.adapter_id},
        {"artifactEquivalencePolicyId", adapter.artifact_equivalence_policy_id},
        {"policy", object({{"id", "zarn-forge-portable-edit-performance-v3"}})},
        {"target", object({{"fqbn", binding.fqbn},
                           {"coreVersion", binding.core_version},
                           {"toolchainKey", binding.toolchain_key},
                           {"cliVersion", binding.cli_version},
                           {"cliExecutableSha256", binding.cli_executable_sha256},
                           {"hostIdentitySha256", binding.host_identity_sha256},
                           {"productionExecutableSha256", binding.production_executable_sha256},
                           {"sequenceSha256", binding.sequence_sha256}})},
        {"stages", report_stages(evidence)},
        {"failures", failures != nullptr ? *failures : json::Value(json::Array{})},
    });
    const std::string report_text = json::write(report);

    // The digest names the folder, so a rerun with the same binding replaces the files of the
    // earlier run, while a binding with another digest gets its own folder.
    const fs::path folder = toolchain_root / "state" / "qualifications" / binding_digest;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return fail(fmt::format("cannot create {}: {}", folder.string(), error.message()));
    }
    // A certificate of an earlier run never outlives a run that did not pass.
    fs::remove(folder / "certificate.json", error);
    // Removing a file that does not exist sets no error, so a first run passes here. On a real
    // failure the function returns before it touches the earlier record and report.
    if (error) {
        return fail(
            fmt::format("cannot remove the earlier certificate of {}: {}", folder.string(), error.message()));
    }
    ZARN_TRY(platform::fs::write_file_atomically(folder / "evidence.json", evidence_text));
    ZARN_TRY(platform::fs::write_file_atomically(folder / "report.json", report_text));
    if (qualified) {
        // Holds the hashes of both files, so a later change to either one no longer matches the
        // certificate.
        const json::Value certificate = object({{"schemaId", "zarn.forge.local-performance-certificate"},
                                                {"schemaVersion", 4},
                                                {"candidateProfile", "native-relink-compile-only"},
                                                {"evidenceSha256", evidence_sha256},
                                                {"reportSha256", hash::sha256_hex(report_text)}});
        ZARN_TRY(platform::fs::write_file_atomically(folder / "certificate.json", json::write(certificate)));
    }
    // A run that did not qualify is still a successful result with `qualified` false.
    return NativeRelinkRunOutcome{.qualified = qualified, .folder = folder};
}

}  // namespace zarn::tools::forge_qualify
