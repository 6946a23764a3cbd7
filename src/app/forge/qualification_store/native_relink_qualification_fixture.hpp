/*
 * Builds the evidence, report and certificate of a qualification folder and writes them so that
 * their hashes agree with each other. Data flows one way: the run shape gives the binding digest
 * and the evidence, the evidence hash goes into the report, and the hashes of both texts go into
 * the certificate. A test can step in between these stages, and the point at which it does decides
 * whether later hashes cover its change or contradict it. Executable hash, sequence digest and
 * engine contract come from the running program, so the folder fits the test binary that wrote it.
 */
#pragma once

// Test fixture: a NativeRelink qualification folder as a passing qualification run leaves it, for a
// target and host the test names.

#include <filesystem>
#include <functional>
#include <string>

#include "app/forge/qualification_store/local_qualification.hpp"
#include "app/forge/qualification_store/native_relink_binding.hpp"
#include "app/forge/qualification_store/probe_stages.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "app/forge/route_decision/contract_identity.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::forge::testing {

inline json::Value object(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object result;
    // The elements of an initializer list are const, so each value is copied into the object.
    for (const auto& [key, value] : members) {
        result.set(key, value);
    }
    return json::Value(std::move(result));
}

// Hashes the text given by render_json_value_text. The hashes of the document files are taken over
// json::write output instead, so the two ways must not be swapped.
inline std::string digest_of(const json::Value& value) {
    return hash::sha256_hex(render_json_value_text(value));
}

// A measured A/B run as the qualification run writes it: every lane builds the same HEX, the
// NativeRelink lane in `zarn_ms` and the native lane in `native_ms` per timed stage.
struct RunShape {
    // Must hold bin/arduino-cli before the folder is written, because that file is read and
    // hashed.
    std::filesystem::path toolchain_root{};
    std::string fqbn{};
    std::string core_version{};
    std::string cli_version{};
    std::string toolchain_key{};
    std::string host_identity{};
    // Lanes trade places from trial to trial: 5 trials give three that start with zarn and two
    // that start with native.
    std::size_t trials = 5;
    // Applies to every stage except the one named simple, as does the native time below.
    double zarn_ms = 900;
    double native_ms = 2100;
};

// One stage result of one lane. Both lanes share the outcome flags, artifact and resource numbers;
// the zarn lane adds its build mode, route, CLI and toolchain.
inline json::Value stage_run(const RunShape& shape, const ProbeStage& stage, bool zarn, double wall_ms) {
    json::Array artifacts;
    // Nothing in this entry depends on the lane or the stage, which is what makes the HEX equal
    // across all runs.
    artifacts.emplace_back(object({{"name", "sketch.ino.hex"},
                                   {"role", "avr-application-hex"},
                                   {"bytes", 2048},
                                   {"sha256", std::string(64, 'a')},
                                   {"primaryApplication", true}}));
    json::Object run;
    run.set("success", true);
    run.set("compileOnly", true);
    run.set("uploadPerformed", false);
    run.set("exactUsed", false);
    run.set("artifactsVerified", true);
    run.set("codeSha256", stage.source_sha256);
    run.set("wallMs", wall_ms);
    // The array is copied here, not moved, because the next line still hashes it.
    run.set("artifacts", json::Value(artifacts));
    run.set("artifactSetSha256", digest_of(json::Value(artifacts)));
    run.set("resources", object({{"evidenceComplete", true}, {"flashUsedBytes", 924}, {"ramUsedBytes", 9}}));
    run.set("fqbn", shape.fqbn);
    if (zarn) {
        run.set("cliVersion", shape.cli_version);
        run.set("toolchainKey", shape.toolchain_key);
        run.set("buildMode", "native-relink-compile-only");
        run.set("route", object({{"coreVersion", shape.core_version},
                                 {"contractId", forge_engine_descriptor().contract_id}}));
    }
    json::Value value(std::move(run));
    // The digest is computed before the member is added, so it covers the run without itself. A
    // member set after this line would not be covered and the digest would no longer fit.
    value.as_object().set("evidenceSha256", digest_of(value));
    return value;
}

// One lane of a trial: an object with one run per probe stage under the stage's name. The zarn
// lane also records how its cache was cleared.
inline json::Value lane(bool zarn, const RunShape& shape) {
    json::Object lane;
    if (zarn) {
        lane.set("cacheClear", object({{"reset_scope", "first-project-full-fqbn"},
                                       {"force_rebuild_pending", false},
                                       {"ccache_store_preserved", true}}));
    }
    for (const ProbeStage& stage : probe_stages()) {
        // The simple stage takes 3000 ms in both lanes, so neither wins it. With the default shape
        // every other stage takes 900 ms in the zarn lane and 2100 ms in the native one.
        lane.set(std::string(stage.name), stage_run(shape, stage, zarn,
                                                    stage.name == "simple" ? 3000
                                                    : zarn                 ? shape.zarn_ms
                                                                           : shape.native_ms));
    }
    return json::Value(std::move(lane));
}

// Every trial has the same numbers, so the trial count changes the length of the document but not
// its timings. The identity block repeats the values that also go into the binding digest and the
// report's target; all of them come from the same shape.
inline json::Value evidence_document(const RunShape& shape, const std::string& cli_sha256) {
    // This one hash fills the before, after and identity members, in agreement with the flag that
    // the executable was unchanged.
    const std::string production = current_production_executable_sha256().value();
    json::Object controls;
    // Conditions recorded as kept during the run. The list after it holds those recorded as not
    // having happened, so a name moved between the two reverses its meaning.
    for (const char* name :
         {"compileOnly", "sameMachine", "sameBundledCli", "sameCliConfig", "sameCoreAndCompleteFqbn",
          "sameSourceBytes", "sameParallelJobs", "globalCachesSharedEqually", "externalShortBuildPaths",
          "sequentialNoConcurrentCompiles", "zarnQualificationMode", "sameBuildPathWithinLane",
          "qualificationTokenBound"}) {
        controls.set(name, true);
    }
    for (const char* name : {"uploadPerformed", "physicalFlashWritten", "serialPortAccessed", "exactAllowed",
                             "exactCountedAsFresh"}) {
        controls.set(name, false);
    }
    controls.set("measurementSequence", "portable-edit");
    controls.set("requiredZarnMode", "native-relink-compile-only");
    // The adapter, contract and equivalence ids appear again as literals in the report, and the
    // contract id also in the binding. A change to one must be made in all of them, or the folder
    // contradicts itself.
    controls.set("nativeRelinkAdapterId", "arduino-avr-native-relink-v1");
    controls.set("nativeRelinkEngineContractId", "zarn-native-relink-avr-release-compile-only-v2");
    controls.set("artifactEquivalencePolicyId", "arduino-avr-hex-required-eeprom-optional-exact-v2");
    json::Array trials;
    json::Array order;
    for (std::size_t index = 0; index < shape.trials; ++index) {
        // An even index starts with zarn: trial-1 is zarn-native, trial-2 is native-zarn. The same
        // text goes into the trial and into the capture order, so the two lists stay in step.
        const std::string direction = index % 2 == 0 ? "zarn-native" : "native-zarn";
        order.emplace_back(direction);
        trials.emplace_back(object({{"id", "trial-" + std::to_string(index + 1)},
                                    {"order", direction},
                                    {"zarn", lane(true, shape)},
                                    {"native", lane(false, shape)}}));
    }
    return object({
        {"schemaId", "zarn.forge.native-ab-run"},
        {"schemaVersion", 2},
        {"measurementStatus", "passed"},
        {"failures", json::Value(json::Array{})},
        {"runner", object({{"unchanged", true}})},
        {"productionExecutable", object({{"unchanged", true},
                                         {"before", object({{"executableSha256", production}})},
                                         {"after", object({{"executableSha256", production}})}})},
        {"checks", json::Value(json::Array{object({{"name", "equal-hex"}, {"passed", true}})})},
        {"controls", json::Value(std::move(controls))},
        {"identity", object({{"fqbn", shape.fqbn},
                             {"coreArchitecture", "avr"},
                             {"coreVersion", shape.core_version},
                             {"cliVersion", shape.cli_version},
                             {"cliExecutableSha256", cli_sha256},
                             {"hostIdentitySha256", shape.host_identity},
                             {"runnerSha256", std::string(64, 'e')},
                             {"productionExecutableSha256", production},
                             {"sequenceSha256", compute_stage_sequence_digest()}})},
        {"stages", probe_stage_list()},
        {"trials", json::Value(std::move(trials))},
        {"captureOrder", json::Value(std::move(order))},
    });
}

// Takes the binding and the evidence hash as arguments, so both must be final before the report is
// built. The schema, operation, profile, policy and adapter ids and the four target texts are what
// read_native_relink_hint_key reads; changing one of the fixed ids can keep the folder from
// yielding a key.
inline json::Value report_document(const std::string& binding, const std::string& evidence_sha256,
                                   const RunShape& shape, const std::string& cli_sha256) {
    json::Array stages;
    // Each listed stage is marked as qualified without looking at the shape's times. A test that
    // makes zarn slower must edit the report too if the verdict is to follow.
    for (const char* id : {"complex", "medium", "simple-return"}) {
        stages.emplace_back(object({{"id", id}, {"qualified", true}}));
    }
    return object({
        {"schemaId", "zarn.forge.native-relink-local-qualification-report"},
        {"schemaVersion", 1},
        {"evidenceSha256", evidence_sha256},
        {"qualificationKey", binding},
        {"operation", "compile"},
        {"candidateProfile", "native-relink-compile-only"},
        {"status", "qualified-native-relink"},
        {"recommendedRoute", "native-relink-compile-only"},
        {"qualified", true},
        {"coldSimpleRequiredToWin", false},
        {"trialCountPerLane", static_cast<std::uint64_t>(shape.trials)},
        {"zarnContractId", forge_engine_descriptor().contract_id},
        {"nativeRelinkContractId", "zarn-native-relink-avr-release-compile-only-v2"},
        {"nativeRelinkAdapterId", "arduino-avr-native-relink-v1"},
        {"artifactEquivalencePolicyId", "arduino-avr-hex-required-eeprom-optional-exact-v2"},
        {"policy", object({{"id", "zarn-forge-portable-edit-performance-v3"}})},
        {"target", object({{"fqbn", shape.fqbn},
                           {"coreVersion", shape.core_version},
                           {"toolchainKey", shape.toolchain_key},
                           {"cliVersion", shape.cli_version},
                           {"cliExecutableSha256", cli_sha256},
                           {"hostIdentitySha256", shape.host_identity},
                           {"productionExecutableSha256", current_production_executable_sha256().value()},
                           {"sequenceSha256", compute_stage_sequence_digest()}})},
        {"stages", json::Value(std::move(stages))},
    });
}

// What a test may change before the folder is written, and after.
struct FolderEdits {
    // Runs first, before anything is derived, so its change reaches the binding, the evidence and
    // the report alike and the folder stays consistent.
    std::function<void(RunShape&)> shape = [](RunShape&) {};
    // Runs before the evidence is hashed, so report and certificate hold the hash of the edited
    // text. The digests inside each stage run are already set and are not renewed.
    std::function<void(json::Value&)> evidence = [](json::Value&) {};
    // Runs before the report is hashed, so the certificate matches the edited report. The folder
    // name and the evidence keep the original values, which lets a test set the report against
    // them.
    std::function<void(json::Value&)> report = [](json::Value&) {};
    // Gets the finished text, not a JSON value, so a test can also return text that does not
    // parse. No other file holds a hash of it.
    std::function<std::string(std::string)> certificate = [](std::string text) { return text; };
    // Gets the binding digest, which is the default folder name. The qualificationKey in the
    // report keeps the digest whatever is returned here.
    std::function<std::string(std::string)> folder_name = [](std::string name) { return name; };
    // Runs once all three files exist. Nothing is hashed again afterwards, so changing a file here
    // makes it differ from its recorded hash.
    std::function<void(const std::filesystem::path& folder)> after = [](const std::filesystem::path&) {};
};

// One complete qualification folder below `qualifications` for the target of `base`, measured with the
// CLI below its toolchain root by the running program; the evidence hash its certificate holds.
inline std::string write_native_relink_qualification(const std::filesystem::path& qualifications,
                                                     const RunShape& base, const FolderEdits& edits = {}) {
    // A copy is edited, so the same base can serve several folders.
    RunShape shape = base;
    edits.shape(shape);
    const std::string cli_sha256 =
        hash::sha256_hex(zarn::testing::read_file(shape.toolchain_root / "bin" / "arduino-cli"));
    // Computed from the edited shape. Two calls that differ in, say, the core version get
    // different digests and so, by default, different folders.
    const std::string binding = compute_native_relink_local_binding_digest(NativeRelinkBinding{
        .fqbn = shape.fqbn,
        .core_version = shape.core_version,
        .toolchain_key = shape.toolchain_key,
        .cli_version = shape.cli_version,
        .cli_executable_sha256 = cli_sha256,
        .host_identity_sha256 = shape.host_identity,
        .production_executable_sha256 = current_production_executable_sha256().value(),
        .sequence_sha256 = compute_stage_sequence_digest(),
        .zarn_contract_id = forge_engine_descriptor().contract_id,
        .native_relink_contract_id = "zarn-native-relink-avr-release-compile-only-v2",
    });
    json::Value evidence = evidence_document(shape, cli_sha256);
    edits.evidence(evidence);
    // The text is produced once, then hashed and written from the same string, so the hash fits
    // the bytes handed to the file.
    const std::string evidence_text = json::write(evidence);
    const std::string evidence_sha256 = hash::sha256_hex(evidence_text);
    json::Value report = report_document(binding, evidence_sha256, shape, cli_sha256);
    edits.report(report);
    const std::string report_text = json::write(report);
    const std::filesystem::path folder = qualifications / edits.folder_name(binding);
    zarn::testing::write_tree_file(folder / "evidence.json", evidence_text);
    zarn::testing::write_file(folder / "report.json", report_text);
    // Written last because it holds the hashes of the two other files. Only its finished text
    // passes through the edit, so a test can alter a hash here without touching the report or the
    // evidence.
    zarn::testing::write_file(
        folder / "certificate.json",
        edits.certificate(json::write(object({{"schemaId", "zarn.forge.local-performance-certificate"},
                                              {"schemaVersion", 4},
                                              {"candidateProfile", "native-relink-compile-only"},
                                              {"evidenceSha256", evidence_sha256},
                                              {"reportSha256", hash::sha256_hex(report_text)}}))));
    edits.after(folder);
    // The hash dates from before the last edit, so it still names the original evidence if that
    // edit rewrote the file.
    return evidence_sha256;
}

}  // namespace zarn::app::forge::testing
