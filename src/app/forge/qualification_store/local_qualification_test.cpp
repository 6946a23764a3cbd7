/*
 * Writes complete qualification folders into a temporary toolchain root and checks which of them
 * the evaluation accepts. The fixture builds a candidate document, derives the report from it, and
 * ties both to an artifact manifest through hashes in a certificate. Tests damage either the
 * values before hashing, so that the chain still agrees with itself, or the finished files on
 * disk, so that the chain breaks. Accepted evidence is then passed to the route decision, where
 * one altered field at a time must give its own reason code. The identity in the documents and the
 * query the fixture asks with describe the same target, so they have to be changed together.
 */
#include "app/forge/qualification_store/local_qualification.hpp"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/forge/qualification_store/host_identity.hpp"
#include "app/forge/qualification_store/probe_stages.hpp"
#include "app/forge/qualification_store/qualification_documents.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "app/forge/route_decision/contract_identity.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "platform/fs/fake_disk.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;
using zarn::testing::write_tree_file;

// The fixture's folders name this test program, so the compile command's own entry point matches them.
const std::string k_production = current_production_executable_sha256().value_or(std::string(64, 'b'));
// Appears twice in the fixture: as the last part of the toolchain key and as
// toolchainContentSha256 in the identity. Both uses take this constant, so they cannot drift
// apart.
const std::string k_content = std::string(64, 'c');
// The candidate names this digest as its native baseline, and each native record repeats it as its
// compiler property digest.
const std::string k_baseline = std::string(64, 'd');
// These 12 bytes are the artifact on disk. Their size and hash are repeated in the manifest and in
// the records of both lanes, so changing the text here keeps all of them in step.
const std::string k_firmware = ":00000001FF\n";

// The elements of an initializer list are const, so each value is copied into the result, not
// moved. A document nested in another is therefore independent of the one it came from.
json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
    json::Object result;
    for (const auto& [name, value] : members) {
        result.set(std::string(name), value);
    }
    return json::Value(std::move(result));
}

// Returns a reference into the document, so assigning through it or calling set on it edits the
// document in place. The member must already exist, because the result of find is dereferenced
// directly; use set on the object to add a new one.
json::Value& at(json::Value& value, std::string_view name) {
    return *value.as_object().find(name);
}

// What a qualification run would have written for one A/B measurement; the edits make it wrong.
struct FixtureOptions {
    // Sets the number of trials in each lane and also the report's trialCountPerLane, so an
    // unusual count still gives documents that agree with each other.
    std::size_t trials = 5;
    // Base time to which the trial index is added: with 4000 and five trials the native lane
    // records 4000, 4001, 4002, 4003 and 4004 ms for every stage.
    std::uint64_t native_ms = 4000;
    std::uint64_t candidate_ms = 1000;
    // Written to the candidate, the report and the zarn records alike, as is the profile below, so
    // changing it here does not make the documents contradict each other.
    std::string operation = "compile";
    std::string profile = "quick-fast";
    // Runs before the key and the digest of the candidate are computed. The report and certificate
    // thus describe the edited document, and a rejection comes from the edited value and not from
    // a hash mismatch.
    std::function<void(json::Value&)> edit_candidate = [](json::Value&) {};
    // Runs after the report has taken its values from the candidate but before the report is
    // hashed. The certificate still matches the report's bytes, while the report may now disagree
    // with the candidate.
    std::function<void(json::Value&)> edit_report = [](json::Value&) {};
};

// Owns one temporary toolchain root for its lifetime. The write and evaluate methods are const
// because they change only the disk, so a const fixture can still be given more folders.
class QualificationFixture {
public:
    QualificationFixture()
        : m_toolchain_key("arduino|avr|1.8.6|" + k_content), m_root(m_scratch / "toolchain") {
        // The exact contents of this file and the configuration file matter: identity() hashes the
        // same two literals, so editing one side alone makes the recorded digests disagree with
        // the disk.
        write_tree_file(m_root / "bin" / "arduino-cli", "cli executable");
        write_file(m_root / "arduino-cli-fast.yaml", "directories: {}\n");
        fs::create_directories(m_root / "state" / "qualifications");
    }

    const fs::path& root() const { return m_root; }
    fs::path qualifications() const { return m_root / "state" / "qualifications"; }
    const fs::path& scratch() const { return m_scratch.path(); }

    // Asks for the sketch of the first probe stage, the one identity() records as sketchSha256.
    // The versions, board and toolchain key must also stay equal to those in identity(), or a
    // sound folder stops matching.
    LocalQualificationQuery query() const {
        return {m_root,          *engine::fqbn::read_forge_board_text("arduino:avr:uno"),
                "1.8.6",         "1.4.1",
                m_toolchain_key, probe_stages().front().source_sha256};
    }

    std::optional<LocalPerformanceQualification> evaluate() const {
        return evaluate_local_performance_qualification(query(), k_production);
    }

    // Writes a folder and returns it (named by its qualification key unless `name` is given).
    fs::path write_folder(const FixtureOptions& options = {}, std::optional<std::string> name = {}) const {
        // The order of the steps follows the hashes: candidate, edit, candidate digest and key,
        // report, edit, report digest, manifest, certificate. Moving an edit below the digest that
        // covers it would turn a test of a value rule into a test of a broken hash.
        json::Value candidate = candidate_document(options);
        options.edit_candidate(candidate);
        // The serialized bytes are kept and written later exactly as hashed. Serializing again
        // with another layout would give a different digest for the same values.
        const std::string candidate_bytes = json::write(candidate, json::Layout::pretty);
        // An edit can leave a candidate from which no key can be computed. The fallback text lets
        // the folder be written anyway, so that the evaluation and not the fixture does the
        // rejecting.
        const std::string key = compute_qualification_key(candidate).value_or("no-key");
        json::Value report = report_document(candidate, options, hash::sha256_hex(candidate_bytes), key);
        options.edit_report(report);
        const std::string report_bytes = json::write(report, json::Layout::pretty);
        // Lists the artifact by its path relative to the qualification folder, with its size and
        // digest. The certificate hashes the manifest, which is how the artifact's own bytes
        // become covered by it.
        const std::string manifest_bytes = json::write(
            object({{"schemaId", "zarn.forge.qualification-artifact-set"},
                    {"schemaVersion", 1},
                    {"artifacts", json::Array{object({{"path", "artifacts/sketch.ino.hex"},
                                                      {"size", static_cast<std::uint64_t>(k_firmware.size())},
                                                      {"sha256", hash::sha256_hex(k_firmware)}})}}}));
        // Without an explicit name the folder is called by the key of the edited candidate. Two
        // calls that give the same key therefore write to the same folder, and the later files
        // replace the earlier ones.
        const fs::path folder = qualifications() / name.value_or(key);
        write_tree_file(folder / "artifacts" / "sketch.ino.hex", k_firmware);
        write_file(folder / "candidate.json", candidate_bytes);
        write_file(folder / "report.json", report_bytes);
        write_file(folder / "artifact-manifest.json", manifest_bytes);
        // Comes last in the chain because it holds the digests of the other three documents. It
        // uses the default layout of json::write, not the pretty one, and a later case searches
        // its text for a member without a space after the colon.
        write_file(folder / "certificate.json",
                   json::write(object({{"schemaId", "zarn.forge.local-performance-certificate"},
                                       {"schemaVersion", 2},
                                       {"candidateSha256", hash::sha256_hex(candidate_bytes)},
                                       {"reportSha256", hash::sha256_hex(report_bytes)},
                                       {"artifactManifestSha256", hash::sha256_hex(manifest_bytes)}})));
        return folder;
    }

private:
    // Both lanes carry this same object, and the report copies the zarn lane's one as its target.
    // The host identity is computed from the real root, so it fits only this fixture's folder on
    // this machine.
    json::Value identity() const {
        return object({{"fqbn", "arduino:avr:uno"},
                       {"corePackage", "arduino"},
                       {"coreArchitecture", "avr"},
                       {"coreVersion", "1.8.6"},
                       {"cliVersion", "1.4.1"},
                       {"toolchainKey", m_toolchain_key},
                       {"toolchainContentSha256", k_content},
                       {"sketchSha256", probe_stages().front().source_sha256},
                       {"cliExecutableSha256", hash::sha256_hex("cli executable")},
                       {"cliConfigSha256", hash::sha256_hex("directories: {}\n")},
                       {"hostIdentitySha256", compute_forge_host_identity(m_root)},
                       {"productionExecutableSha256", k_production}});
    }

    // The first list holds statements that must be true and the second those that must be false.
    // One case sets serialPortAccessed to true in the report alone and expects the folder to be
    // refused.
    static json::Value controls() {
        json::Object result;
        for (const char* name :
             {"compileOnly", "sameMachine", "freshBuildPathsVerified", "sameBuildPathWithinLaneVerified",
              "stageSourceHashesVerified", "exactReuseDenied", "routeGatePassed",
              "recipeCapabilityGatePassed", "globalCachesSharedEqually", "noConcurrentCompiles",
              "laneBoundaryIdleGatePassed", "compilePropertyDeltaDeclared", "dependencyClosureGatePassed",
              "artifactGatePassed", "resourceGatePassed"}) {
            result.set(name, true);
        }
        for (const char* name : {"uploadPerformed", "physicalFlashWritten", "serialPortAccessed"}) {
            result.set(name, false);
        }
        return json::Value(std::move(result));
    }

    // Makes the record of one compile, for one lane, stage and trial. Both lanes report the same
    // artifact and resources; they differ in time, build path and the members added at the end.
    static json::Value record(const FixtureOptions& options, const ProbeStage& stage, bool zarn,
                              std::size_t trial) {
        // The digest of the artifact set below is taken over the rendered text of an array holding
        // this object, so adding or reordering members here changes that digest too.
        const json::Value artifact = object({{"name", "sketch.ino.hex"},
                                             {"bytes", static_cast<std::uint64_t>(k_firmware.size())},
                                             {"sha256", hash::sha256_hex(k_firmware)},
                                             {"primaryApplication", true},
                                             {"role", "avr-application-hex"}});
        // The build path digest depends on the lane and the trial but not on the stage. All stages
        // of zarn trial 1 share the hash of "zarn-1", while trial 0 and the native lane have
        // others. The wall time is the lane's base plus the trial index, so zarn trial 3 takes
        // 1000 + 3 = 1003 ms by default.
        json::Value result =
            object({{"success", true},
                    {"artifactsVerified", true},
                    {"resourceGatePassed", true},
                    {"exactUsed", false},
                    {"artifactSetSha256",
                     hash::sha256_hex(render_json_value_text(json::Value(json::Array{artifact})))},
                    {"evidenceSha256", std::string(64, 'e')},
                    {"codeSha256", stage.source_sha256},
                    {"buildPathIdentitySha256",
                     hash::sha256_hex((zarn ? "zarn-" : "native-") + std::to_string(trial))},
                    {"resources", object({{"evidenceComplete", true},
                                          {"flashUsedBytes", 924},
                                          {"ramUsedBytes", 9},
                                          {"warningCount", 0}})},
                    {"wallMs", (zarn ? options.candidate_ms : options.native_ms) + trial},
                    {"artifacts", json::Array{artifact}},
                    {"profile", options.profile}});
        // Only the candidate lane says which route and recipe capabilities it used. The native
        // lane instead gets the baseline digest that the candidate document names.
        if (zarn) {
            json::Object& members = result.as_object();
            members.set("qualificationOperation", options.operation);
            members.set("qualificationProfile", options.profile);
            members.set("zarnContractId", forge_engine_descriptor().contract_id);
            members.set("recipeCapability",
                        object({{"schemaVersion", 2},
                                {"observationOnly", true},
                                {"capabilityGatePassed", true},
                                {"baselineSha256", std::string(64, 'f')},
                                {"requiredCapabilities", json::Array{"recipe.c.o.pattern"}},
                                {"missingCapabilities", json::Array{}}}));
            members.set("candidateRoute", "qualification-token-probe");
            members.set("fallbackUsed", false);
            // Only the first stage, simple, is a full build; the later ones relink in the same
            // build path. Marking a later stage as a full build makes the folder unusable, which
            // one case checks.
            members.set("buildMode", stage.name == "simple" ? "full-build" : "fast-relink");
        } else {
            result.as_object().set("compilerPropertyDeltaSha256", k_baseline);
        }
        return result;
    }

    // Builds the two lanes side by side, so trial n has the same id in both and the lanes always
    // have equal length.
    json::Value candidate_document(const FixtureOptions& options) const {
        json::Array stages;
        for (const ProbeStage& stage : probe_stages()) {
            stages.push_back(object({{"id", stage.name}, {"sourceSha256", stage.source_sha256}}));
        }
        json::Array zarn_trials;
        json::Array native_trials;
        json::Array order;
        for (std::size_t trial = 0; trial < options.trials; ++trial) {
            json::Object zarn;
            json::Object native;
            zarn.set("id", "trial-" + std::to_string(trial));
            native.set("id", "trial-" + std::to_string(trial));
            for (const ProbeStage& stage : probe_stages()) {
                zarn.set(std::string(stage.name), record(options, stage, true, trial));
                native.set(std::string(stage.name), record(options, stage, false, trial));
            }
            zarn_trials.emplace_back(std::move(zarn));
            native_trials.emplace_back(std::move(native));
            // Alternates which lane goes first. Five trials give zarn-native, native-zarn,
            // zarn-native, native-zarn, zarn-native; a list with a single order is refused even
            // when its length is right.
            order.emplace_back(trial % 2 == 0 ? "zarn-native" : "native-zarn");
        }
        // Must be computed before the return statement, which moves the stages into the document.
        // The hash covers the ids and source digests in their order, so swapping two stages
        // changes it.
        const std::string sequence = hash::sha256_hex(render_json_value_text(json::Value(stages)));
        return object(
            {{"schemaId", "zarn.forge.performance-ab-candidate"},
             {"schemaVersion", 4},
             {"operation", options.operation},
             {"candidateProfile", options.profile},
             {"artifactEquivalencePolicyId", "compile-only-shared-primary-application-exact-v1"},
             {"measurementSequence", "portable-edit"},
             {"sequenceSha256", sequence},
             {"stages", std::move(stages)},
             {"nativeBaselineCompilerPropertiesSha256", k_baseline},
             {"zarnContractId", forge_engine_descriptor().contract_id},
             {"compilePropertyDelta", "compiler.optimization_flags=-O1"},
             {"controls", controls()},
             {"captureOrder", std::move(order)},
             {"lanes", object({{"zarn", object({{"identity", identity()}, {"trials", zarn_trials}})},
                               {"native", object({{"identity", identity()}, {"trials", native_trials}})}})}});
    }

    // The candidate is taken by non-const reference only because at() returns a mutable one;
    // nothing in it is changed. It must be the edited candidate, so that the report repeats the
    // edited values.
    static json::Value report_document(json::Value& candidate, const FixtureOptions& options,
                                       const std::string& candidate_sha256, const std::string& key) {
        json::Array stages;
        for (const ProbeStage& stage : probe_stages()) {
            stages.push_back(object({{"stage", stage.name},
                                     {"qualified", true},
                                     {"checks", json::Array{object({{"passed", true}})}}}));
        }
        json::Value report =
            object({{"schemaId", "zarn.forge.performance-qualification-report"},
                    {"schemaVersion", 4},
                    {"inputSha256", candidate_sha256},
                    {"sampleSetSha256", candidate_sha256},
                    {"qualifiedFast", true},
                    {"status", "qualified-fast"},
                    {"recommendedRoute", "zarn-fast"},
                    {"policy", object({{"id", "zarn-forge-portable-edit-no-regression-v3"}})},
                    {"compileOnly", true},
                    {"uploadPerformed", false},
                    {"hardwareTested", false},
                    {"stages", std::move(stages)},
                    {"operation", options.operation},
                    {"candidateProfile", options.profile},
                    {"target", at(at(at(candidate, "lanes"), "zarn"), "identity")},
                    {"trialCountPerLane", static_cast<std::uint64_t>(options.trials)},
                    {"qualificationKey", key}});
        // Copying these members keeps the report in agreement with an edited candidate. When a
        // case replaces captureOrder, for instance, the report carries the replaced list as well,
        // and the disagreement of the two documents cannot be the cause of the refusal. Every name
        // listed has to exist in the candidate.
        for (const char* shared : {"artifactEquivalencePolicyId", "measurementSequence", "sequenceSha256",
                                   "nativeBaselineCompilerPropertiesSha256", "zarnContractId",
                                   "compilePropertyDelta", "controls", "captureOrder"}) {
            report.as_object().set(shared, at(candidate, shared));
        }
        report.as_object().set("hostIdentitySha256",
                               at(at(at(at(candidate, "lanes"), "zarn"), "identity"), "hostIdentitySha256"));
        return report;
    }

    // Declared before the root path because members are initialized in declaration order and the
    // root is built from this folder. Moving it down would make the constructor read it before it
    // exists.
    TempDir m_scratch;
    std::string m_toolchain_key;
    fs::path m_root;
};

// Gives a request whose target fields all agree with the fixture's folder. Tests start from it and
// alter one field, so the reason they get back belongs to that field.
FastBuildContractRequest matching_request(const QualificationFixture& fixture,
                                          std::optional<LocalPerformanceQualification> local) {
    const LocalQualificationQuery query = fixture.query();
    return {query.fqbn,
            query.core_version,
            query.cli_version,
            query.toolchain_key,
            compute_forge_host_identity(fixture.root()),
            std::move(local)};
}

// With five trials the native times are 4000 to 4004 ms. The middle one, 4002, is the median, and
// the 95th percentile falls on the largest, 4004. The candidate's 1000 to 1004 ms give a median of
// 1002.
TEST(LocalPerformanceQualification, VerifiedFolderMatchesTheRouteDecision) {
    const QualificationFixture fixture;
    fixture.write_folder();
    const auto local = fixture.evaluate();
    ASSERT_TRUE(local.has_value());
    ASSERT_EQ(local->evidence.size(), 1U);
    const records::ForgePerformanceEvidence& evidence = local->evidence.front();
    EXPECT_EQ(evidence.samples_per_lane, 5U);
    EXPECT_EQ(evidence.native_fresh_median_ms, 4002U);
    EXPECT_EQ(evidence.candidate_fresh_median_ms, 1002U);
    EXPECT_EQ(evidence.native_fresh_p95_ms, 4004U);

    const auto decision = decide_fast_build_contract(matching_request(fixture, local));
    EXPECT_EQ(decision.decision, ForgeRouteDecision::allow_fast);
    EXPECT_EQ(decision.source, ForgeDecisionSource::local_qualification);
    EXPECT_EQ(decision.reason_codes, std::vector{ForgeStatus::local_qualification_matched});
    EXPECT_TRUE(decision.profiles.compile_quick_fast);

    // The evaluation only reads: nothing below the root changed.
    EXPECT_EQ(fixture.evaluate()->evidence, local->evidence);
}

// The folder is verified once and the rows alter only the request in memory. This tests the route
// decision's own comparisons, apart from the checks on the files.
TEST(LocalPerformanceQualification, EachBrokenLinkOfTheChainHasItsReason) {
    const QualificationFixture fixture;
    fixture.write_folder();
    const auto local = fixture.evaluate();
    ASSERT_TRUE(local.has_value());
    using enum ForgeStatus;
    struct Case {
        std::string name;
        std::function<void(FastBuildContractRequest&)> edit;
        ForgeStatus code;
    };
    // Missing and different values have separate codes: a CLI version of one space counts as
    // unavailable, while 1.4.2 is a mismatch. In the last row 3900 ms is still below the native
    // median of 4002, yet it counts as a regression, so being slightly faster is not enough.
    const Case cases[] = {
        {"not passed", [](auto& r) { r.local_qualification->not_passed = true; }, qualification_not_passed},
        {"fqbn", [](auto& r) { r.local_qualification->canonical_fqbn = "arduino:avr:nano"; },
         qualification_fqbn_mismatch},
        {"core", [](auto& r) { r.core_version = "1.8.5"; }, qualification_core_version_mismatch},
        {"cli missing", [](auto& r) { r.cli_version = " "; }, qualification_cli_version_unavailable},
        {"cli", [](auto& r) { r.cli_version = "1.4.2"; }, qualification_cli_version_mismatch},
        {"contract", [](auto& r) { r.local_qualification->contract_id = "zarn-fast-build-contract-v8"; },
         qualification_contract_mismatch},
        {"toolchain missing", [](auto& r) { r.toolchain_key = ""; }, qualification_toolchain_unavailable},
        {"toolchain", [](auto& r) { r.toolchain_key = "arduino|avr|1.8.6|" + std::string(64, '0'); },
         qualification_toolchain_mismatch},
        {"host missing", [](auto& r) { r.host_identity.reset(); }, qualification_host_identity_unavailable},
        {"host", [](auto& r) { r.host_identity = std::string(64, '0'); },
         qualification_host_identity_mismatch},
        {"no evidence", [](auto& r) { r.local_qualification->evidence.clear(); },
         qualification_performance_unavailable},
        {"regression",
         [](auto& r) { r.local_qualification->evidence.front().candidate_fresh_median_ms = 3900; },
         qualification_performance_regression},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A new request is built for each row, with its own copy of the qualification. Reusing one
        // would let edits add up, and a row could then report the reason of an earlier one.
        FastBuildContractRequest request = matching_request(fixture, local);
        row.edit(request);
        const auto decision = decide_fast_build_contract(request);
        EXPECT_EQ(decision.decision, ForgeRouteDecision::force_platform);
        // Compares the whole vector, so a row also fails if its edit brings up a second reason
        // besides the expected one.
        EXPECT_EQ(decision.reason_codes, std::vector{row.code});
    }
}

TEST(LocalPerformanceQualification, BadEvidenceIsSilentlyNotUsed) {
    // Makes an edit for the trial at index 1 of one lane, leaving the others sound. A single wrong
    // record must be enough to refuse the folder.
    const auto edit_lane_record = [](std::string_view lane, std::string_view stage, std::string_view member,
                                     json::Value value) {
        // Captures by copy because the returned function runs after this call has ended. The views
        // stay valid since the callers pass string literals.
        return [=](json::Value& candidate) {
            json::Value& trials = at(at(at(candidate, "lanes"), lane), "trials");
            at(trials.as_array()[1], stage).as_object().set(std::string(member), value);
        };
    };
    struct Case {
        std::string name;
        FixtureOptions options;
        std::function<void(const QualificationFixture&, const fs::path&)> after = [](auto&, auto&) {};
    };
    // The speed row gives native times of 2000 to 2004 ms and candidate times of 1501 to 1505.
    // Their medians are 2002 and 1503, and three quarters of 2002 is 1501.5, so the candidate
    // misses by a little. In the build path row, the complex stage of trial 1 takes the hash
    // already used by trial 0, which also sets it apart from the other stages of its own trial.
    const Case cases[] = {
        {"four trials", {.trials = 4}},
        {"twenty-six trials", {.trials = 26}},
        {"slower than three quarters", {.native_ms = 2000, .candidate_ms = 1501}},
        {"reused build path",
         {.edit_candidate =
              edit_lane_record("zarn", "complex", "buildPathIdentitySha256", hash::sha256_hex("zarn-0"))}},
        {"full build after the first stage",
         {.edit_candidate = edit_lane_record("zarn", "medium", "buildMode", "full-build")}},
        {"different resources",
         {.edit_candidate = edit_lane_record("native", "simple", "resources",
                                             object({{"evidenceComplete", true},
                                                     {"flashUsedBytes", 925},
                                                     {"ramUsedBytes", 9},
                                                     {"warningCount", 0}}))}},
        {"schema version as a float",
         {.edit_candidate = [](json::Value& c) { c.as_object().set("schemaVersion", 4.0); }}},
        {"one capture order only",
         {.edit_candidate =
              [](json::Value& c) {
                  // Five entries match the default number of trials, so the length is right and
                  // only the missing alternation is wrong.
                  c.as_object().set("captureOrder", json::Array(5, json::Value("zarn-native")));
              }}},
        {"report not qualified",
         {.edit_report = [](json::Value& r) { r.as_object().set("qualifiedFast", false); }}},
        {"control missing",
         {.edit_report =
              [](json::Value& r) { at(r, "controls").as_object().set("serialPortAccessed", true); }}},
        {"one changed byte in the candidate",
         {},
         [](auto&, const fs::path& folder) {
             // Changes one letter without changing the length, after the certificate was written.
             // The file is still well-formed JSON, but its digest no longer equals the recorded
             // one.
             std::string bytes = zarn::testing::read_file(folder / "candidate.json");
             bytes[bytes.find("portable-edit")] = 'P';
             write_file(folder / "candidate.json", bytes);
         }},
        {"certificate with an extra member",
         {},
         [](auto&, const fs::path& folder) {
             // Position 1 is just after the opening brace, so the result is still valid JSON with
             // the three digests untouched. Only the unexpected member can cause the refusal.
             std::string bytes = zarn::testing::read_file(folder / "certificate.json");
             bytes.insert(1, R"("comment":"x",)");
             write_file(folder / "certificate.json", bytes);
         }},
        {"certificate schema version 4.0",
         {},
         [](auto&, const fs::path& folder) {
             std::string bytes = zarn::testing::read_file(folder / "certificate.json");
             // Replaces exactly the 17 characters of the member with the number written as 2.0.
             // The value is equal, but it is no longer an integer in the text.
             bytes.replace(bytes.find("\"schemaVersion\":2"), 17, "\"schemaVersion\":2.0");
             write_file(folder / "certificate.json", bytes);
         }},
        {"upper-case folder name",
         {},
         [](auto& f, const fs::path& folder) {
             std::string name = folder.filename().string();
             for (char& c : name) {
                 // The cast to unsigned char is needed because std::toupper has undefined
                 // behaviour for negative values other than EOF.
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             fs::rename(folder, f.qualifications() / name);
         }},
        {"symlinked artifact",
         {},
         [](auto& f, const fs::path& folder) {
             // The link target has the same bytes as the artifact it replaces, so size and digest
             // still agree. What must be refused is the link itself.
             write_file(f.scratch() / "outside.hex", k_firmware);
             fs::remove(folder / "artifacts" / "sketch.ino.hex");
             fs::create_symlink(f.scratch() / "outside.hex", folder / "artifacts" / "sketch.ino.hex");
         }},
        {"oversized report",
         {.edit_report =
              [](json::Value& r) { r.as_object().set("padding", std::string(k_document_read_limit, ' ')); }}},
        {"symlinked qualifications folder",
         {},
         [](auto& f, const fs::path&) {
             // Every document can still be reached under the old path, but through a link; the
             // files themselves are unchanged.
             fs::rename(f.qualifications(), f.scratch() / "elsewhere");
             fs::create_directory_symlink(f.scratch() / "elsewhere", f.qualifications());
         }},
        {"moved to another toolchain root",
         {},
         [](auto& f, const fs::path&) {
             // The query keeps using the old root path, which now is a link to the renamed folder.
             fs::rename(f.root(), f.scratch() / "other-root");
             fs::create_directory_symlink(f.scratch() / "other-root", f.root());
         }},
        {"two folders for one selection",
         {},
         [](auto& f, const fs::path&) {
             // The second folder is complete and consistent in itself and differs only in its
             // compile property delta. Both describe the queried target, and since neither has
             // precedence, neither is used.
             f.write_folder({.edit_candidate = [](json::Value& c) {
                 c.as_object().set("compilePropertyDelta", "compiler.optimization_flags=-O2");
             }});
         }},
        {"sixty-five candidates",
         {},
         [](auto& f, const fs::path& folder) {
             // 64 extra folders and the sound one make 65, one above the limit. The extras hold
             // nothing but a certificate and could never verify, yet they count as candidates.
             for (int index = 0; index < 64; ++index) {
                 write_tree_file(f.qualifications() / ("extra-" + std::to_string(index)) / "certificate.json",
                                 zarn::testing::read_file(folder / "certificate.json"));
             }
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row gets its own root, because several of them rename or replace folders that a
        // later row would need.
        const QualificationFixture fixture;
        const fs::path folder = fixture.write_folder(row.options);
        row.after(fixture, folder);
        EXPECT_FALSE(fixture.evaluate().has_value());
    }
}

// The counterpart of the case with 65: 63 extras and the sound folder make 64, which is still
// allowed. The extras fail on their own without spoiling the one that verifies.
TEST(LocalPerformanceQualification, SixtyFourCandidatesStillVerifyTheGoodOne) {
    const QualificationFixture fixture;
    const fs::path folder = fixture.write_folder();
    for (int index = 0; index < 63; ++index) {
        write_tree_file(fixture.qualifications() / ("extra-" + std::to_string(index)) / "certificate.json",
                        zarn::testing::read_file(folder / "certificate.json"));
    }
    EXPECT_TRUE(fixture.evaluate().has_value());
}

// A listing cut short could hide candidates past the limit: a qualifications folder that cannot be
// listed to its end grants nothing, and is used once it can be again.
TEST(LocalPerformanceQualification, AFolderWhoseListingFailsPartWayIsNotUsed) {
    const QualificationFixture fixture;
    fixture.write_folder();
    platform::fs::testing::FakeDisk disk;
    // The failure is used up by the first evaluation. The second one lists the folder normally,
    // which also shows that the earlier refusal is not remembered.
    disk.fail_listing(fixture.qualifications(), EIO);
    EXPECT_FALSE(fixture.evaluate().has_value());
    EXPECT_TRUE(fixture.evaluate().has_value());
}

TEST(LocalPerformanceQualification, ProductionDigestAndQueryMustBeUsable) {
    const QualificationFixture fixture;
    fixture.write_folder();
    // An unknown program digest grants nothing, even though the folder is sound; it is not treated
    // as matching any program.
    EXPECT_FALSE(evaluate_local_performance_qualification(fixture.query(), std::nullopt));
    EXPECT_FALSE(evaluate_local_performance_qualification(fixture.query(), std::string(64, '0')));
    LocalQualificationQuery other_sketch = fixture.query();
    // The folder was measured with all the stages, but its identity names only the first sketch,
    // so asking for the second stage's sketch finds nothing.
    other_sketch.sketch_sha256 = probe_stages()[1].source_sha256;
    EXPECT_FALSE(evaluate_local_performance_qualification(other_sketch, k_production));
    LocalQualificationQuery options_order = fixture.query();
    // Only the spaces around the board text differ here. They do not take part in the comparison,
    // so the same folder is found.
    options_order.fqbn = *engine::fqbn::read_forge_board_text("  arduino:avr:uno ");
    EXPECT_TRUE(evaluate_local_performance_qualification(options_order, k_production));
}

TEST(LocalPerformanceQualification, OnlyACompileOfTheSimpleProbeSketchIsMatched) {
    const QualificationFixture fixture;
    fixture.write_folder();
    // The function tested here determines the program digest itself. If that failed, the fixture's
    // folders would carry the fallback digest and the checks below would fail for an unrelated
    // reason, so the test stops here.
    ASSERT_TRUE(current_production_executable_sha256().has_value());
    const LocalQualificationQuery query = fixture.query();
    const std::string simple(probe_stages().front().source);

    const auto probe = local_fast_build_contract_request(query.toolchain_root, query.fqbn, query.core_version,
                                                         query.cli_version, query.toolchain_key, simple);
    EXPECT_EQ(probe.host_identity, compute_forge_host_identity(fixture.root()));
    EXPECT_EQ(decide_fast_build_contract(probe).reason_codes,
              std::vector{ForgeStatus::local_qualification_matched});

    // One added space changes the digest of the sketch, so no qualification is attached, and the
    // route decision falls back to the platform.
    const auto edited =
        local_fast_build_contract_request(query.toolchain_root, query.fqbn, query.core_version,
                                          query.cli_version, query.toolchain_key, simple + " ");
    EXPECT_FALSE(edited.local_qualification.has_value());
    EXPECT_EQ(decide_fast_build_contract(edited).decision, ForgeRouteDecision::force_platform);

    // Without a core version the request carries no qualification, although the sketch and
    // everything else match the folder.
    const auto unknown_core = local_fast_build_contract_request(
        query.toolchain_root, query.fqbn, std::nullopt, query.cli_version, query.toolchain_key, simple);
    EXPECT_FALSE(unknown_core.local_qualification.has_value());
}

}  // namespace
}  // namespace zarn::app::forge
