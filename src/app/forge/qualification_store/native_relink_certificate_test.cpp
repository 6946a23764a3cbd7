#include "app/forge/qualification_store/native_relink_certificate.hpp"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/forge/qualification_store/host_identity.hpp"
#include "app/forge/qualification_store/local_qualification.hpp"
#include "app/forge/qualification_store/native_ab_run.hpp"
#include "app/forge/qualification_store/native_relink_binding.hpp"
#include "app/forge/qualification_store/portable_roots.hpp"
#include "app/forge/qualification_store/probe_stages.hpp"
#include "app/forge/qualification_store/store_files.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/writer.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;
using zarn::testing::write_tree_file;

constexpr std::string_view k_fqbn = "arduino:avr:uno";
constexpr std::string_view k_core = "1.8.6";
constexpr std::string_view k_cli = "1.4.1";
const std::string k_hex_sha256(64, 'a');

std::string toolchain_key() {
    return "arduino|avr|1.8.6|" + std::string(64, 'c');
}

json::Value object(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object result;
    for (const auto& [key, value] : members) {
        result.set(key, value);
    }
    return json::Value(std::move(result));
}

std::string digest_of(const json::Value& value) {
    return hash::sha256_hex(render_json_value_text(value));
}

// A measured A/B run as the qualification run writes it: every lane builds the same HEX, the
// NativeRelink lane in `zarn_ms` and the native lane in `native_ms` per timed stage.
struct RunShape {
    std::string host_identity;
    std::size_t trials = 5;
    double zarn_ms = 900;
    double native_ms = 2100;
};

json::Value stage_run(const ProbeStage& stage, bool zarn, double wall_ms) {
    json::Array artifacts;
    artifacts.emplace_back(object({{"name", "sketch.ino.hex"},
                                   {"role", "avr-application-hex"},
                                   {"bytes", 2048},
                                   {"sha256", k_hex_sha256},
                                   {"primaryApplication", true}}));
    json::Object run;
    run.set("success", true);
    run.set("compileOnly", true);
    run.set("uploadPerformed", false);
    run.set("exactUsed", false);
    run.set("artifactsVerified", true);
    run.set("codeSha256", stage.source_sha256);
    run.set("wallMs", wall_ms);
    run.set("artifacts", json::Value(artifacts));
    run.set("artifactSetSha256", digest_of(json::Value(artifacts)));
    run.set("resources", object({{"evidenceComplete", true}, {"flashUsedBytes", 924}, {"ramUsedBytes", 9}}));
    run.set("fqbn", std::string(k_fqbn));
    if (zarn) {
        run.set("cliVersion", std::string(k_cli));
        run.set("toolchainKey", toolchain_key());
        run.set("buildMode", "native-relink-compile-only");
        run.set("route", object({{"coreVersion", std::string(k_core)},
                                 {"contractId", forge_engine_descriptor().contract_id}}));
    }
    json::Value value(std::move(run));
    value.as_object().set("evidenceSha256", digest_of(value));
    return value;
}

json::Value lane(bool zarn, const RunShape& shape) {
    json::Object lane;
    if (zarn) {
        lane.set("cacheClear", object({{"reset_scope", "first-project-full-fqbn"},
                                       {"force_rebuild_pending", false},
                                       {"ccache_store_preserved", true}}));
    }
    for (const ProbeStage& stage : probe_stages()) {
        lane.set(std::string(stage.name), stage_run(stage, zarn,
                                                    stage.name == "simple" ? 3000
                                                    : zarn                 ? shape.zarn_ms
                                                                           : shape.native_ms));
    }
    return json::Value(std::move(lane));
}

json::Value evidence_document(const RunShape& shape, const std::string& cli_sha256) {
    const std::string production = current_production_executable_sha256().value();
    json::Object controls;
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
    controls.set("nativeRelinkAdapterId", "arduino-avr-native-relink-v1");
    controls.set("nativeRelinkEngineContractId", "zarn-native-relink-avr-release-compile-only-v2");
    controls.set("artifactEquivalencePolicyId", "arduino-avr-hex-required-eeprom-optional-exact-v2");
    json::Array trials;
    json::Array order;
    for (std::size_t index = 0; index < shape.trials; ++index) {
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
        {"identity", object({{"fqbn", std::string(k_fqbn)},
                             {"coreArchitecture", "avr"},
                             {"coreVersion", std::string(k_core)},
                             {"cliVersion", std::string(k_cli)},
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

json::Value report_document(const std::string& binding, const std::string& evidence_sha256,
                            const RunShape& shape, const std::string& cli_sha256) {
    json::Array stages;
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
        {"target", object({{"fqbn", std::string(k_fqbn)},
                           {"coreVersion", std::string(k_core)},
                           {"toolchainKey", toolchain_key()},
                           {"cliVersion", std::string(k_cli)},
                           {"cliExecutableSha256", cli_sha256},
                           {"hostIdentitySha256", shape.host_identity},
                           {"productionExecutableSha256", current_production_executable_sha256().value()},
                           {"sequenceSha256", compute_stage_sequence_digest()}})},
        {"stages", json::Value(std::move(stages))},
    });
}

// What a test may change before the folder is written, and after.
struct FolderEdits {
    std::function<void(RunShape&)> shape = [](RunShape&) {};
    std::function<void(json::Value&)> evidence = [](json::Value&) {};
    std::function<void(json::Value&)> report = [](json::Value&) {};
    std::function<std::string(std::string)> certificate = [](std::string text) { return text; };
    std::function<std::string(std::string)> folder_name = [](std::string name) { return name; };
    std::function<void(const fs::path& folder)> after = [](const fs::path&) {};
};

class NativeRelinkChain : public ::testing::Test {
protected:
    NativeRelinkChain() : m_root(m_scratch / "toolchain") {
        write_tree_file(m_root / "bin" / "arduino-cli", "#!/bin/sh\necho managed cli\n");
    }

    const fs::path& root() const { return m_root; }
    fs::path scratch() const { return m_scratch.path(); }
    std::string cli_sha256() const {
        return hash::sha256_hex(zarn::testing::read_file(m_root / "bin" / "arduino-cli"));
    }

    NativeRelinkCertificateQuery query() const {
        return {m_root, std::string(k_fqbn), std::string(k_core), std::string(k_cli), toolchain_key()};
    }

    // One complete qualification folder below `qualifications`; the evidence hash its certificate holds.
    std::string write_folder(const fs::path& qualifications, const std::string& host_identity,
                             const FolderEdits& edits = {}) const {
        RunShape shape{.host_identity = host_identity};
        edits.shape(shape);
        const std::string binding = compute_native_relink_local_binding_digest(NativeRelinkBinding{
            .fqbn = std::string(k_fqbn),
            .core_version = std::string(k_core),
            .toolchain_key = toolchain_key(),
            .cli_version = std::string(k_cli),
            .cli_executable_sha256 = cli_sha256(),
            .host_identity_sha256 = host_identity,
            .production_executable_sha256 = current_production_executable_sha256().value(),
            .sequence_sha256 = compute_stage_sequence_digest(),
            .zarn_contract_id = forge_engine_descriptor().contract_id,
            .native_relink_contract_id = "zarn-native-relink-avr-release-compile-only-v2",
        });
        json::Value evidence = evidence_document(shape, cli_sha256());
        edits.evidence(evidence);
        const std::string evidence_text = json::write(evidence);
        const std::string evidence_sha256 = hash::sha256_hex(evidence_text);
        json::Value report = report_document(binding, evidence_sha256, shape, cli_sha256());
        edits.report(report);
        const std::string report_text = json::write(report);
        const fs::path folder = qualifications / edits.folder_name(binding);
        write_tree_file(folder / "evidence.json", evidence_text);
        write_file(folder / "report.json", report_text);
        write_file(
            folder / "certificate.json",
            edits.certificate(json::write(object({{"schemaId", "zarn.forge.local-performance-certificate"},
                                                  {"schemaVersion", 4},
                                                  {"candidateProfile", "native-relink-compile-only"},
                                                  {"evidenceSha256", evidence_sha256},
                                                  {"reportSha256", hash::sha256_hex(report_text)}}))));
        edits.after(folder);
        return evidence_sha256;
    }

    fs::path local_qualifications() const { return m_root / "state" / "qualifications"; }
    std::string this_host() const { return compute_forge_host_identity(m_root); }

private:
    TempDir m_scratch;
    fs::path m_root;
};

TEST_F(NativeRelinkChain, AQualifiedFolderOfThisHostGivesItsEvidenceHash) {
    const std::string evidence = write_folder(local_qualifications(), this_host());
    EXPECT_EQ(resolve_portable_native_relink_certificate(query(), std::nullopt, std::nullopt), evidence);
    NativeRelinkCertificateQuery padded = query();
    padded.core_version = " 1.8.6 ";
    EXPECT_EQ(find_portable_qualification(padded), evidence);
}

TEST_F(NativeRelinkChain, EveryDoubtfulFolderIsSilentlyNotUsed) {
    const auto one_more_byte = [](const fs::path& folder) {
        std::string text = zarn::testing::read_file(folder / "evidence.json");
        text[text.find("trial-1") + 6] = '9';
        write_file(folder / "evidence.json", text);
    };
    const struct {
        const char* name;
        FolderEdits edits;
    } cases[] = {
        {"one changed byte in evidence.json", {.after = one_more_byte}},
        {"four trials", {.shape = [](RunShape& s) { s.trials = 4; }}},
        {"twenty-six trials", {.shape = [](RunShape& s) { s.trials = 26; }}},
        {"certificate with an extra member",
         {.certificate = [](std::string text) { return text.insert(1, R"("extra":1,)"); }}},
        {"certificate schemaVersion 4.0",
         {.certificate =
              [](std::string text) {
                  const std::size_t at = text.find("\"schemaVersion\":4") + 17;
                  return text.insert(at, ".0");
              }}},
        {"upper-case binding folder name",
         {.folder_name =
              [](std::string name) {
                  for (char& c : name) {
                      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                  }
                  return name;
              }}},
        {"oversized evidence",
         {.evidence =
              [](json::Value& e) { e.as_object().set("padding", std::string(k_document_read_limit, ' ')); }}},
        // The report claims the qualification; the measured run does not bear it out.
        {"a claimed but slower run", {.shape = [](RunShape& s) { s.zarn_ms = 1800; }}},
        {"only one capture order",
         {.evidence =
              [](json::Value& e) {
                  for (json::Value& entry : e.as_object().find("captureOrder")->as_array()) {
                      entry = json::Value("zarn-native");
                  }
              }}},
        {"report with four stages",
         {.report =
              [](json::Value& r) {
                  r.as_object().find("stages")->as_array().push_back(
                      object({{"id", "simple"}, {"qualified", true}}));
              }}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(local_qualifications());
        write_folder(local_qualifications(), this_host(), c.edits);
        EXPECT_FALSE(resolve_portable_native_relink_certificate(query(), std::nullopt, std::nullopt));
    }
}

TEST_F(NativeRelinkChain, ALinkedQualificationsFolderIsNotUsed) {
    write_folder(scratch() / "elsewhere", this_host());
    fs::create_directories(local_qualifications().parent_path());
    fs::create_directory_symlink(scratch() / "elsewhere", local_qualifications());
    EXPECT_FALSE(find_portable_qualification(query()));
}

TEST_F(NativeRelinkChain, EvidenceOfAnotherToolchainRootIsNotUsedHere) {
    // Measured with a copy of this toolchain at another root: the host identity names that root.
    const fs::path other = scratch() / "other-toolchain";
    fs::create_directories(other / "bin");
    fs::copy_file(root() / "bin" / "arduino-cli", other / "bin" / "arduino-cli");
    write_folder(local_qualifications(), compute_forge_host_identity(other));
    EXPECT_FALSE(find_portable_qualification(query()));
}

TEST_F(NativeRelinkChain, APortableRootHoldsQualificationsOfAnotherHost) {
    const fs::path resources = scratch() / "resources";
    register_portable_qualification_roots(resources);
    const auto roots = registered_portable_qualification_roots();
    ASSERT_TRUE(roots);
    const std::string evidence = write_folder(roots->front(), std::string(64, '7'));
    EXPECT_EQ(find_portable_qualification(query()), evidence);
    // The same folder below the toolchain root is not this host's.
    fs::remove_all(roots->front());
    write_folder(local_qualifications(), std::string(64, '7'));
    EXPECT_FALSE(find_portable_qualification(query()));
}

TEST(NativeAbRun, MedianRulesHoldAtTheirLimits) {
    const std::vector<double> odd{3, 1, 2};
    const std::vector<double> even{4, 1, 3, 2};
    EXPECT_EQ(compute_median(odd), 2);
    EXPECT_EQ(compute_median(even), 2.5);
    std::vector<double> twenty(20);
    for (std::size_t i = 0; i < twenty.size(); ++i) {
        twenty[i] = static_cast<double>(i + 1);
    }
    EXPECT_EQ(compute_p95_nearest_rank(twenty), 19);
    EXPECT_FALSE(compute_median(std::vector<double>{1, 0}));
    EXPECT_FALSE(compute_p95_nearest_rank(std::vector<double>{}));
}

TEST(NativeAbRun, StageRunDigestBindsTheRunnerNanosecondsNotTheRoundedWallTime) {
    const ProbeStage& stage = probe_stages()[1];
    json::Value run = stage_run(stage, false, 1234.5);
    run.as_object().set("integritySchemaVersion", 2);
    run.as_object().set("rawTiming", object({{"runnerWallNs", "1234500000"}, {"note", "dropped"}}));
    json::Object without_digest;
    for (const json::Member& member : run.as_object()) {
        if (member.key != "evidenceSha256" && member.key != "wallMs" && member.key != "rawTiming") {
            without_digest.set(member.key, member.value);
        }
    }
    without_digest.set("rawTiming", object({{"runnerWallNs", "1234500000"}}));
    run.as_object().set("evidenceSha256", digest_of(json::Value(std::move(without_digest))));
    EXPECT_EQ(check_lane_stage_run(run, stage.source_sha256), 1234.5);
    run.as_object().set("wallMs", 1234.52);
    EXPECT_FALSE(check_lane_stage_run(run, stage.source_sha256));
    EXPECT_FALSE(check_lane_stage_run(run, probe_stages()[2].source_sha256));
}

TEST(NativeRelinkCertificateContext, MirrorKeyOnlyForTheCnCoreWithADigestKey) {
    const std::string key = "esp32|esp32|3.3.6|" + std::string(64, 'A');
    EXPECT_EQ(esp32_mirror_toolchain_key("esp32:esp32:esp32s3", "3.3.6-cn", true, key), key);
    EXPECT_FALSE(esp32_mirror_toolchain_key("esp32:esp32:esp32s3", "3.3.6-cn", true, key + "a"));
    EXPECT_FALSE(esp32_mirror_toolchain_key("esp32:esp32:esp32s3", "3.3.6-cn", true, key.substr(1)));
    EXPECT_FALSE(esp32_mirror_toolchain_key("esp32:esp32:esp32s3", "3.3.6-cn", false, key));
    EXPECT_FALSE(esp32_mirror_toolchain_key("esp32:esp32:esp32s3", "3.3.6", true, key));
    std::string bad = key;
    bad.back() = 'g';
    EXPECT_FALSE(esp32_mirror_toolchain_key("esp32:esp32:esp32s3", "3.3.6-cn", true, bad));
    EXPECT_EQ(normalize_forge_fqbn_alias(" arduino:avr:nano "), "arduino:avr:nano:cpu=atmega328");
}

}  // namespace
}  // namespace zarn::app::forge
