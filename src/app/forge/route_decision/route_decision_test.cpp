/*
 * These tests pin down when a board target is granted fast build profiles and which reason codes
 * it gets otherwise. They go from the parts to the whole: the digest check, the shipped matrix and
 * the limits on performance evidence first, then full decisions and the compile and warm-up
 * profiles drawn from them. Most decision tests start from a request that is granted and spoil one
 * field at a time, so the expected code can be traced to a single cause. Evidence and requests
 * share one host digest, and reason codes are compared as whole ordered lists, so an additional or
 * reordered code fails too.
 */
#include "app/forge/route_decision/route_decision.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/forge/route_decision/forge_digest.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "engine/toolchain_identity/mirror_core.hpp"

namespace zarn::app::forge {
namespace {

using enum ForgeStatus;

// Has the shape of a lower-case SHA-256 and stands for the current host. passing_evidence()
// carries the same text, so a request with this host identity matches it.
const std::string k_host(64, 'a');

// Blanks around the digest are dropped before the check, but upper-case digits are refused and not
// folded to lower case. The host identity case with 64 'A' further down depends on this.
TEST(ForgeDigest, ALowerCaseSha256IsReadTrimmed) {
    EXPECT_TRUE(is_forge_sha256_hex(" " + k_host + " "));
    EXPECT_FALSE(is_forge_sha256_hex(std::string(64, 'A')));
}

// A document with one bad entry yields no matrix at all; the loader does not drop the entry and
// keep the others.
TEST(BuiltinMatrix, TheShippedDocumentLoadsAndBrokenVariantsAreRefusedWhole) {
    const auto* matrix = builtin_qualification_matrix();
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->targets.size(), 15u);
    EXPECT_EQ(matrix->host_os, "windows");
    const std::string shipped(k_builtin_qualification_document);
    // Changes the first occurrence only. If the shipped document no longer holds `from`, find
    // gives npos and replace throws std::out_of_range, so the test fails and does not quietly
    // check an unchanged document.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = shipped;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each variant breaks one rule: the order of the board options, a board listed twice (nano
    // renamed to uno), a member the schema does not know, the schema version, and a toolchain key
    // whose version 1.8.7 disagrees with the row's core 1.8.6.
    const std::string broken[] = {
        replaced("FlashSize=16M,PartitionScheme=app3M_fat9M_16MB",
                 "PartitionScheme=app3M_fat9M_16MB,FlashSize=16M"),
        replaced("\"arduino:avr:nano\"", "\"arduino:avr:uno\""),
        replaced("\"canonical_fqbn\": \"arduino:avr:uno\"",
                 "\"note\": 1, \"canonical_fqbn\": \"arduino:avr:uno\""),
        replaced("\"schema_version\": 2", "\"schema_version\": 3"),
        replaced("arduino|avr|1.8.6|", "arduino|avr|1.8.7|"),
    };
    for (const std::string& text : broken) {
        EXPECT_FALSE(load_builtin_qualification_manifest(text));
    }
}

// The baseline the tests edit: a quick-fast compile measured on k_host. Several values sit exactly
// on a limit, so one step further is refused: 5 samples is the smallest count allowed, and a
// candidate median of 1500 ms against 2000 ms native is the slowest that still passes. Fields not
// set here keep their defaults.
ForgePerformanceEvidence passing_evidence() {
    ForgePerformanceEvidence e;
    e.operation = records::ForgePerformanceOperation::compile;
    e.candidate_profile = records::ForgePerformanceProfile::quick_fast;
    e.host_identity_sha256 = k_host;
    e.sample_set_sha256 = e.evidence_sha256 = e.artifact_set_sha256 = std::string(64, 'b');
    e.samples_per_lane = 5;
    e.native_fresh_median_ms = e.native_repeat_median_ms = 2'000;
    e.candidate_fresh_median_ms = e.candidate_repeat_median_ms = 1'500;
    e.native_fresh_p95_ms = e.native_repeat_p95_ms = 2'100;
    e.candidate_fresh_p95_ms = e.candidate_repeat_p95_ms = 1'600;
    e.artifact_equivalent = e.resource_equivalent = true;
    return e;
}

// The sample count is valid from 5 to 25, both included, which is why 4 and 26 are the refused
// neighbours.
TEST(BuiltinMatrix, EvidenceCountsOnlyWithinItsLimits) {
    EXPECT_TRUE(is_valid_forge_performance_evidence(passing_evidence()));
    // Every edit gets a new copy of the baseline, so a refusal comes from that edit alone.
    auto changed = [](auto edit) {
        ForgePerformanceEvidence e = passing_evidence();
        edit(e);
        return is_valid_forge_performance_evidence(e);
    };
    EXPECT_TRUE(changed([](auto& e) { e.samples_per_lane = 25; }));
    EXPECT_FALSE(changed([](auto& e) { e.samples_per_lane = 4; }));
    EXPECT_FALSE(changed([](auto& e) { e.samples_per_lane = 26; }));
    // One millisecond over the baseline's 1500 of 2000 ms, which is 75 percent; the gain has to
    // reach the limit in full, without rounding.
    EXPECT_FALSE(changed([](auto& e) { e.candidate_fresh_median_ms = 1'501; }));
    // The profile has to suit the operation: shared-fast is no valid candidate for a compile,
    // while the warm-up check below uses it with upload_ready and is granted.
    EXPECT_FALSE(
        changed([](auto& e) { e.candidate_profile = records::ForgePerformanceProfile::shared_fast; }));
    EXPECT_FALSE(changed([](auto& e) { e.resource_equivalent = false; }));
    // 2001 basis points are 20.01 percent, too much spread between the native samples even though
    // the medians are good.
    EXPECT_FALSE(changed([](auto& e) { e.native_fresh_cv_basis_points = 2'001; }));

    // The host is compared as exact text here. A leading blank, which is_forge_sha256_hex would
    // trim, leaves every flag unset.
    EXPECT_TRUE(builtin_performance_flags({passing_evidence()}, k_host).compile_quick_fast);
    EXPECT_FALSE(builtin_performance_flags({passing_evidence()}, " " + k_host).any());
}

// Each row is refused for exactly one reason. Whatever the reason, the target still builds, with
// the release profile, because force_platform is a fallback and not an error.
TEST(ForgeRouteDecision, TargetsWithoutCompleteEvidenceBuildWithThePlatform) {
    struct Case {
        std::string fqbn;
        std::optional<std::string> version;
        std::vector<ForgeStatus> codes;
    };
    // Near misses are kept apart: a blank version counts as missing while "1.8" counts as invalid,
    // a listed board with another core differs from a board not listed, and an option set that is
    // not listed gets a code of its own. "3.3.6-cn" and "3.3.6+build" do not pass as 3.3.6. The
    // blanks around the first FQBN do no harm.
    const Case cases[] = {
        {" esp32:esp32:esp32s3 ", "3.3.6", {builtin_performance_qualification_missing}},
        {"arduino:avr:uno:", "1.8.6", {malformed_fqbn}},
        {"arduino:avr:uno", std::nullopt, {missing_core_version}},
        {"arduino:avr:uno", " ", {missing_core_version}},
        {"arduino:avr:uno", "1.8", {invalid_core_version}},
        {"arduino:avr:nano", "1.8.5", {unverified_core_version}},
        {"arduino:avr:leonardo", "1.8.6", {unverified_board_target}},
        {"esp32:esp32:esp32c6:FlashSize=4M", "3.3.6", {unverified_board_configuration}},
        {"esp32:esp32:esp32", "3.3.6-cn", {unverified_core_version}},
        {"esp32:esp32:esp32", "3.3.6+build", {unverified_core_version}},
        {"rp2040:rp2040:pico", "3.3.6", {unknown_platform}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.fqbn);
        // No toolchain key is given, yet the first row expects only the missing performance
        // qualification, so that reason is reported ahead of an unavailable toolchain identity.
        const auto decision =
            decide_fast_build_contract({.fqbn = engine::fqbn::read_forge_board_text(row.fqbn),
                                        .core_version = row.version,
                                        .cli_version = "1.4.1",
                                        .host_identity = k_host});
        EXPECT_EQ(decision.reason_codes, row.codes);
        EXPECT_EQ(decision.decision, ForgeRouteDecision::force_platform);
        EXPECT_EQ(decision.source, ForgeDecisionSource::conservative_fallback);
        EXPECT_FALSE(decision.profiles.any());
        EXPECT_EQ(forge_compile_profile(decision).value(),
                  engine::build_services::CompileProfileKind::release);
        EXPECT_EQ(forge_warmup_profiles(decision).value(),
                  std::vector{engine::build_services::CompileProfileKind::release});
    }
    // A board text that cannot be read leaves the platform empty, but the core version is still
    // reported, trimmed from " 1.8.6 ".
    const auto malformed = decide_fast_build_contract(
        {.fqbn = engine::fqbn::read_forge_board_text("arduino:avr:uno:"), .core_version = " 1.8.6 "});
    EXPECT_FALSE(malformed.platform);
    EXPECT_EQ(malformed.core_version, "1.8.6");

    // The known mirror archive makes "3.3.6-cn" count as 3.3.6; the output keeps the text.
    const auto& known = engine::toolchain_identity::k_esp32_cn_core_archive;
    // Only the archive identity, digest and size, separates this request from the "3.3.6-cn" row
    // above. With it the decision gets past the version check and stops at the missing performance
    // evidence.
    const auto mirror =
        decide_fast_build_contract({.fqbn = engine::fqbn::read_forge_board_text("esp32:esp32:esp32"),
                                    .core_version = "3.3.6-cn",
                                    .host_identity = k_host},
                                   InstalledCoreArchiveIdentity{std::string(known.sha256), known.size});
    EXPECT_EQ(mirror.reason_codes, std::vector<ForgeStatus>{builtin_performance_qualification_missing});
    EXPECT_EQ(mirror.core_version, "3.3.6-cn");
}

// The core is 1.8.7, while the built-in uno row is for 1.8.6, so a grant here has to come from the
// local record.
TEST(ForgeRouteDecision, ALocalQualificationGrantsFastProfilesOnlyWhenItMatchesInEveryField) {
    const std::string key = "arduino|avr|1.8.7|" + std::string(64, 'c');
    LocalPerformanceQualification local{.canonical_fqbn = "arduino:avr:uno",
                                        .core_version = "1.8.7",
                                        .cli_version = "1.4.1",
                                        .toolchain_key = key,
                                        .contract_id = forge_engine_descriptor().contract_id,
                                        .evidence = {passing_evidence()}};
    // The request holds its own copy of `local`; later edits to `local` take effect only once it
    // is assigned again.
    FastBuildContractRequest request{.fqbn = engine::fqbn::read_forge_board_text("arduino:avr:uno"),
                                     .core_version = "1.8.7",
                                     .cli_version = "1.4.1",
                                     .toolchain_key = key,
                                     .host_identity = k_host,
                                     .local_qualification = local};
    const auto matched = decide_fast_build_contract(request);
    EXPECT_EQ(matched.decision, ForgeRouteDecision::allow_fast);
    EXPECT_EQ(matched.source, ForgeDecisionSource::local_qualification);
    EXPECT_EQ(matched.reason_codes, std::vector<ForgeStatus>{local_qualification_matched});
    EXPECT_EQ(matched.profiles, (QualifiedFastProfiles{.compile_quick_fast = true}));
    EXPECT_EQ(forge_compile_profile(matched).value(), engine::build_services::CompileProfileKind::quick_fast);

    // Two fields are spoiled at once to show that the reasons are collected and not cut off at the
    // first, with the CLI version ahead of the toolchain.
    request.cli_version = "1.4.0";
    request.toolchain_key.reset();
    EXPECT_EQ(
        decide_fast_build_contract(request).reason_codes,
        (std::vector<ForgeStatus>{qualification_cli_version_mismatch, qualification_toolchain_unavailable}));
    // Builds the request anew, which undoes both edits above. The host is a well-formed digest, so
    // it counts as a mismatch and not as unavailable.
    request = {.fqbn = engine::fqbn::read_forge_board_text("arduino:avr:uno"),
               .core_version = "1.8.7",
               .cli_version = "1.4.1",
               .toolchain_key = key,
               .host_identity = std::string(64, 'd'),
               .local_qualification = local};
    EXPECT_EQ(decide_fast_build_contract(request).reason_codes,
              std::vector<ForgeStatus>{qualification_host_identity_mismatch});
    // A second entry for the same operation and profile spoils the evidence, although each entry
    // alone is valid. The request still has the host of 'd's, yet the performance code is the only
    // one expected.
    local.evidence.push_back(passing_evidence());
    request.local_qualification = local;
    EXPECT_EQ(decide_fast_build_contract(request).reason_codes,
              std::vector<ForgeStatus>{qualification_performance_regression});
}

TEST(ForgeRouteDecision, ABuiltinRowWithPassingEvidenceForThisHostGrantsFastProfiles) {
    // A copy, because the shipped matrix is shared and has to stay as it is for other tests.
    BuiltinQualificationManifest matrix = *builtin_qualification_matrix();
    records::BuiltinQualificationTarget& uno = matrix.targets.at(7);
    // The row is picked by position, here and in `uploads` below. This stops the test if the
    // shipped rows are reordered, before another board's row is edited.
    ASSERT_EQ(uno.canonical_fqbn, "arduino:avr:uno");
    uno.performance_ab = {passing_evidence()};
    // Completes the chain for the edited row: its own toolchain key, its core version, the
    // qualified CLI in the long form of its version line, and the host the evidence was measured
    // on.
    FastBuildContractRequest request{.fqbn = engine::fqbn::read_forge_board_text("arduino:avr:uno"),
                                     .core_version = "1.8.6",
                                     .cli_version = "arduino-cli Version: 1.4.1",
                                     .toolchain_key = uno.toolchain_key,
                                     .host_identity = k_host};
    const auto granted = decide_fast_build_contract(request, {}, &matrix);
    EXPECT_EQ(granted.decision, ForgeRouteDecision::allow_fast);
    EXPECT_EQ(granted.source, ForgeDecisionSource::builtin_matrix);
    EXPECT_EQ(granted.reason_codes, std::vector<ForgeStatus>{builtin_platform_core_qualified});
    {
        // Warm-ups fill the compile's profile, and shared-fast only once uploads are certified for it.
        using enum engine::build_services::CompileProfileKind;
        EXPECT_EQ(forge_warmup_profiles(granted).value(), std::vector{quick_fast});
        // The upload evidence goes into a second copy, so `matrix` keeps only the compile evidence
        // for the cases further down.
        BuiltinQualificationManifest uploads = matrix;
        ForgePerformanceEvidence shared = passing_evidence();
        shared.operation = records::ForgePerformanceOperation::upload_ready;
        shared.candidate_profile = records::ForgePerformanceProfile::shared_fast;
        uploads.targets.at(7).performance_ab.push_back(shared);
        EXPECT_EQ(forge_warmup_profiles(decide_fast_build_contract(request, {}, &uploads)).value(),
                  (std::vector{quick_fast, shared_fast}));
        request.cli_version = "1.4.2";
        EXPECT_EQ(forge_warmup_profiles(decide_fast_build_contract(request, {}, &uploads)).value(),
                  std::vector{release})
            << "an unqualified target's shared-fast evidence grants nothing";
        // The cases below copy this request, so the qualified CLI version has to be back; with
        // 1.4.2 left in, the other rows would not isolate their own fault.
        request.cli_version = "arduino-cli Version: 1.4.1";
    }

    struct Case {
        std::function<void(FastBuildContractRequest&)> edit;
        ForgeStatus code;
    };
    // Each edit breaks one link of the granted request. The two host rows differ in form: 64 'f'
    // is a valid digest of another host, a mismatch, while 64 'A' is no valid digest and counts as
    // no identity at all.
    const Case cases[] = {
        {[](auto& r) { r.cli_version = "1.4.2"; }, unverified_cli_version},
        {[](auto& r) { r.toolchain_key.reset(); }, builtin_toolchain_identity_unavailable},
        {[](auto& r) { r.toolchain_key = "arduino|avr|1.8.6|" + std::string(64, 'e'); },
         builtin_toolchain_content_mismatch},
        {[](auto& r) { r.host_identity = std::string(64, 'f'); }, builtin_host_identity_mismatch},
        {[](auto& r) { r.host_identity = std::string(64, 'A'); }, builtin_host_identity_unavailable},
    };
    for (const Case& row : cases) {
        FastBuildContractRequest changed = request;
        row.edit(changed);
        // The matrix has to be passed explicitly; the default argument is the shipped one, without
        // the evidence added above.
        const auto decision = decide_fast_build_contract(changed, {}, &matrix);
        EXPECT_EQ(decision.reason_codes, std::vector<ForgeStatus>{row.code}) << forge_status_text(row.code);
        EXPECT_EQ(decision.decision, ForgeRouteDecision::force_platform);
    }
    // Changed last, since the cases above use the same matrix. The request is the fully matching
    // one again, so the operating system alone turns the grant into a refusal.
    matrix.host_os = "linux";
    EXPECT_EQ(decide_fast_build_contract(request, {}, &matrix).reason_codes,
              std::vector<ForgeStatus>{unverified_host_platform});
}

// The decision is put together by hand, so this covers only how a block is turned into an error.
// Unlike force_platform, it yields no profile, not even release.
TEST(ForgeRouteDecision, BlockedTargetsAreRefusedWithTheirReasons) {
    FastBuildContractDecision decision;
    decision.decision = ForgeRouteDecision::block;
    decision.reason_codes = {malformed_fqbn};
    const auto profile = forge_compile_profile(decision);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().message, R"(Zarn Forge blocked this target: ["malformed-fqbn"])");
    EXPECT_EQ(forge_warmup_profiles(decision).error().message, profile.error().message);
}

// The rule takes either a bare version or the text after a "Version:" label.
TEST(ForgeContract, CliVersionRuleReadsTheVersionLine) {
    struct Case {
        std::string text;
        bool matches;
    };
    // Additional blanks, a doubled colon and the commit and date after the number are accepted.
    // The number itself has to be exactly 1.4.1: a "v" before it, a dot after it or "-rc1" makes
    // it another version.
    const Case cases[] = {
        {" 1.4.1 ", true},
        {"arduino-cli  Version: 1.4.1 Commit: 0123abc Date: 2025-01-01", true},
        {"arduino-cli Version:: 1.4.1", true},
        {"v1.4.1", false},
        {"Version: 1.4.1.", false},
        {"Version: 1.4.1-rc1", false},
        {"Version: 1.4.0", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(matches_builtin_cli_version(row.text), row.matches);
    }
}

}  // namespace
}  // namespace zarn::app::forge
