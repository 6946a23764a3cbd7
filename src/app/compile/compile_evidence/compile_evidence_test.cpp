#include "app/compile/compile_evidence/compile_evidence.hpp"

#include <gtest/gtest.h>

#include "base/json/writer.hpp"

namespace zarn::app::compile {
namespace {

using Texts = std::vector<std::string>;

const std::string k_hex(64, 'a');

// The valid record with one member text replaced, or with extra members appended.
std::string evidence_payload(std::string_view from = "", std::string_view to = "",
                             std::string_view extra = "") {
    std::string payload =
        R"({"schemaVersion":1,"evidenceContract":"zarn-esp32-library-relink-evidence-v4","manifestSchemaVersion":4,)"
        R"("manifestSha256":")" +
        k_hex + R"(","propertyContractSha256":")" + k_hex + R"(","commandGraphSha256":")" + k_hex +
        R"(","libraryTreeSha256":")" + k_hex +
        R"(","libraryRootCount":2,"libraryFileCount":10,"libraryTotalBytes":4096,)"
        R"("orderedLinkInputsSha256":")" +
        k_hex + R"(","nativeLinkArgvSha256":")" + k_hex + R"(","nativeLinkExecutableSha256":")" + k_hex +
        R"(","nativeLinkResponseGraphSha256":")" + k_hex + R"(","nativeLinkResponseFileCount":1)" +
        std::string(extra) + "}";
    if (!from.empty()) {
        payload.replace(payload.find(from), from.size(), to);
    }
    return payload;
}

std::string marker(std::string_view payload) {
    return "[DIAG] ESP32 library NativeRelink evidence: " + std::string(payload) + "\n";
}

json::Value evidence(std::string_view collected, std::string_view outcome = "") {
    return extract_compile_evidence(collected, outcome, CompileEvidenceInputs{});
}

const json::Value& at(const json::Value& value, std::initializer_list<std::string_view> keys) {
    const json::Value* current = &value;
    for (const std::string_view key : keys) {
        current = current->as_object().find(key);
        EXPECT_NE(current, nullptr) << key;
    }
    return *current;
}

std::string build_mode(std::string_view collected, std::string_view outcome = "") {
    return at(evidence(collected, outcome), {"buildMode"}).as_string();
}

TEST(CompileEvidence, RouteCodeTakesTheFirstRuleThatApplies) {
    struct Case {
        std::string_view collected;
        std::string_view outcome;
        std::string_view mode;
    };
    const std::vector<Case> cases = {
        {"Cached build (Exact Match)\n[ZARN_BUILD_MODE] native-relink-compile-only\n", "", "exact-match"},
        {"  [ZARN_BUILD_MODE] native-relink-compile-only \n", "", "native-relink-compile-only"},
        {"12:00 [ZARN_BUILD_MODE] native-relink-compile-only\n", "", "unknown"},
        {"", "[ZARN_BUILD_MODE] native-relink-graph-transition", "native-relink-graph-transition"},
        {"Fast Relink path: x\n", "[ZARN_BUILD_MODE] arduino-cli-core-seeded\n", "arduino-cli-core-seeded"},
        {"Fast Relink path: x\n", "", "fast-relink"},
        {"Fast Relink path: x\n", "Cached build (Exact Match)", "exact-match"},
        {"[INFO] Build cache directory detected: /b\n", "", "arduino-cli-incremental"},
        {"Fast Relink bypassed, falling back to arduino-cli compile\n[DIAG] Compile route evidence: "
         "arduino-cli-incremental\n",
         "", "arduino-cli-incremental-fallback"},
        {"Fast Relink fallback: ccdb\n[INFO] Full Build: retained structured evidence\n", "",
         "arduino-cli-full-fallback"},
        {"[INFO] Full Build: retained structured evidence\n", "Fast Relink fallback: ccdb\n", "full-build"},
        {"[INFO] Full Build: First-time compilation, building all dependencies (3)\n", "", "full-build"},
        {"", "[INFO] Full Build: retained structured evidence\n", "unknown"},
        {"", "", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.collected) + "|" + std::string(c.outcome));
        EXPECT_EQ(build_mode(c.collected, c.outcome), c.mode);
    }
}

TEST(CompileEvidence, TimingMissReasonsFallbackCodeAndDiagnostics) {
    std::string collected =
        "[Timing DIAG] Runtime tool preflight: 12ms\n"
        "[Timing DIAG] Runtime tool preflight: 15ms\n"
        "[Timing DIAG] Runtime tool preflight: 16 ms\n"
        "[Timing DIAG] Runtime tool preflight: 1.5ms\n"
        "[Timing DIAG] Post-build cache snapshot: ms\n"
        "Exact-match cache MISS: old\n"
        "[INFO] Exact-match cache MISS: sketch_changed, , board_options_changed ,\n"
        "[ZARN_DIAG] fast_relink_fallback_code=compiler\n";
    for (int i = 0; i < 20; ++i) {
        collected += "  NativeRelink step " + std::to_string(i) + "\n";
    }
    const json::Value result = evidence(collected, "[ZARN_DIAG] fast_relink_fallback_code=ccdb\n");
    EXPECT_EQ(at(result, {"timing", "runtimeToolPreflightMs"}), json::Value(std::uint64_t{15}));
    EXPECT_TRUE(at(result, {"timing", "postBuildSnapshotMs"}).is_null());
    EXPECT_EQ(at(result, {"cache", "missReasons"}),
              json::Value(json::Array{"sketch_changed", "board_options_changed"}));
    EXPECT_EQ(at(result, {"cache", "fastRelinkFallbackCode"}), json::Value("ccdb"));
    const json::Array& diagnostics = at(result, {"cache", "nativeRelinkDiagnostics"}).as_array();
    ASSERT_EQ(diagnostics.size(), 16u);
    EXPECT_EQ(diagnostics.front(), json::Value("NativeRelink step 0"));
    EXPECT_EQ(diagnostics.back(), json::Value("NativeRelink step 15"));
    EXPECT_EQ(at(evidence(""), {"cache", "fastRelinkFallbackCode"}), json::Value("unknown"));
}

TEST(CompileEvidence, MarkerVerdicts) {
    std::string five;
    for (int i = 0; i < 5; ++i) {
        five += marker(evidence_payload("", "", R"(,"x":)" + std::to_string(i)));
    }
    struct Case {
        std::string collected;
        std::string outcome;
        std::string verdict;  // compact JSON without the evidence record
    };
    const std::vector<Case> cases = {
        {"", "", R"({"status":"not-present","markerCount":0})"},
        {marker(evidence_payload()), marker(evidence_payload()), R"({"status":"valid","markerCount":2})"},
        {marker(evidence_payload()), marker("{ " + evidence_payload().substr(1)),
         R"({"status":"valid","markerCount":2})"},
        {five, "", R"({"status":"invalid","markerCount":5,"reasonCode":"too-many-distinct-markers"})"},
        {marker(evidence_payload()) + marker(std::string(4097, 'x')), "",
         R"({"status":"invalid","markerCount":2,"reasonCode":"marker-too-large"})"},
        {marker("{not json"), "",
         R"({"status":"invalid","markerCount":1,"reasonCode":"malformed-json-or-fields"})"},
        {marker(evidence_payload(R"("manifestSchemaVersion":4)", R"("manifestSchemaVersion":3)")), "",
         R"({"status":"invalid","markerCount":1,"reasonCode":"contract-mismatch"})"},
        {marker(evidence_payload(R"("manifestSha256":")" + k_hex,
                                 R"("manifestSha256":")" + std::string(64, 'A'))),
         "", R"({"status":"invalid","markerCount":1,"reasonCode":"malformed-sha256"})"},
        {marker(evidence_payload(R"("libraryRootCount":2)", R"("libraryRootCount":0)")), "",
         R"({"status":"invalid","markerCount":1,"reasonCode":"bounded-count-invalid"})"},
        {marker(evidence_payload(R"("libraryRootCount":2)", R"("libraryRootCount":17)")), "",
         R"({"status":"invalid","markerCount":1,"reasonCode":"bounded-count-invalid"})"},
        {marker(evidence_payload(R"("libraryFileCount":10)", R"("libraryFileCount":1)")), "",
         R"({"status":"invalid","markerCount":1,"reasonCode":"bounded-count-invalid"})"},
        {marker(evidence_payload()) +
             marker(evidence_payload(R"("libraryFileCount":10)", R"("libraryFileCount":11)")),
         "", R"({"status":"invalid","markerCount":2,"reasonCode":"conflicting-markers"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        json::Value verdict = at(evidence(c.collected, c.outcome), {"cache", "nativeRelinkEvidence"});
        const bool valid = verdict.as_object().find("evidence") != nullptr;
        json::Object without_record;
        for (const json::Member& member : verdict.as_object()) {
            if (member.key != "evidence") {
                without_record.set(member.key, member.value);
            }
        }
        EXPECT_EQ(json::write(json::Value(without_record)), c.verdict);
        EXPECT_EQ(valid, c.verdict.find("\"valid\"") != std::string::npos);
    }
}

TEST(CompileEvidence, SizesPreferTheOutcomeLogPerValue) {
    const json::Value result =
        evidence("Sketch uses 100 bytes\nGlobal variables use 9 bytes\n", "Sketch uses 200 bytes\n");
    EXPECT_EQ(json::write(at(result, {"resources"}), json::Layout::compact_sorted),
              R"({"evidenceComplete":false,"flashUsedBytes":200,"ramUsedBytes":9,"warningCount":null})");
    const json::Value complete = evidence(
        "Sketch uses 100 bytes\nGlobal variables use 9 bytes\n[DIAG] Compile evidence: warning_count=2\n");
    EXPECT_EQ(at(complete, {"resources", "evidenceComplete"}), json::Value(true));
}

TEST(CompileEvidence, DocumentShapeWithInputs) {
    CompileEvidenceInputs inputs;
    inputs.fqbn = "arduino:avr:uno";
    inputs.profile = "release";
    inputs.cli_version = "1.0.0";
    inputs.durations.total_ms = json::uint128{1} << 70;
    inputs.durations.lock_wait_ms = 7;
    inputs.include_headers = {"Servo.h"};
    inputs.engine = {"d1",           1, "2.0", "c1", "force-platform", "conservative-fallback", std::nullopt,
                     {"no-evidence"}};
    const std::string text =
        json::write(extract_compile_evidence("", "", inputs), json::Layout::compact_sorted);
    EXPECT_TRUE(text.starts_with(R"({"buildMode":"unknown","cache":{"ccacheEnabled":false,)")) << text;
    EXPECT_NE(
        text.find(R"("engine":{"contractId":"c1","coreVersion":null,"decision":"force-platform","id":"d1",)"
                  R"("productVersion":"2.0","reasonCodes":["no-evidence"],"schemaVersion":1,)"
                  R"("source":"conservative-fallback"})"),
        std::string::npos);
    EXPECT_NE(
        text.find(R"("environment":{"buildSignature":"","cliVersion":"1.0.0","includeHeaders":["Servo.h"],)"
                  R"("toolchainIdentitySource":"","toolchainKey":"","workspaceFingerprint":null})"),
        std::string::npos);
    EXPECT_NE(text.find(R"("lockWaitMs":7,)"), std::string::npos);
    EXPECT_NE(text.find(R"("totalMs":18446744073709551615})"), std::string::npos);
    EXPECT_TRUE(text.ends_with(
        R"("schemaVersion":1,"timing":{"arduinoCliChildWallMs":null,"buildMetaSnapshotMs":null,)"
        R"("cliCompileMs":0,"dependencyArtifactSealMs":null,"identityResolutionMs":0,)"
        R"("libraryResolutionMs":0,"lockWaitMs":7,"nativeRelinkBaselineCaptureCommitMs":null,)"
        R"("postBuildSnapshotMs":null,"precompileMs":0,"runtimeToolPreflightMs":null,)"
        R"("totalMs":18446744073709551615}})"))
        << text;
}

TEST(CompileEvidence, QualificationTraceOnlyWithBothFlags) {
    for (const auto& [mode, decision, attached] : std::vector<std::tuple<bool, bool, bool>>{
             {true, true, true}, {true, false, false}, {false, true, false}}) {
        json::Object result;
        result.set("qualificationDiagnosticTrace", "old");
        attach_qualification_diagnostic_trace(result, mode, decision, "trace");
        EXPECT_EQ(*result.find("qualificationDiagnosticTrace"), json::Value(attached ? "trace" : "old"));
    }
}

}  // namespace
}  // namespace zarn::app::compile
