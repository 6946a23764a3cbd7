/*
 * Checks the decisions a run makes before a tool starts: plain refusals that leave the build
 * alone, and what happens to a dirty marker that an earlier run left behind. The fixture lays out
 * a build folder and a metadata folder under one temporary directory and fills in enough inputs to
 * reach those decisions. Its services stay empty std::function objects, so a path that called one
 * would throw. Each test alters the inputs or the state files, calls run(), and looks at the
 * outcome's alternative and at which files survive.
 */
#include "engine/native_relink/samd/native_relink_run.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "base/hash/sha256.hpp"
#include "engine/native_relink/samd/baseline.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::samd {
namespace {

namespace fs = std::filesystem;
using Kind = SamdNativeRelinkErrorKind;

constexpr std::string_view k_sketch = "#include <Arduino.h>\n\nvoid setup() {}\n\nvoid loop() {}\n";

// The run's decisions before any tool starts, over state files in a temporary metadata folder.
class SamdRunDecisions : public ::testing::Test {
public:
    // The manifest and source backup are named here but not written, so a test starts without a
    // baseline. Both sit directly in state_root, because a run refuses state files placed
    // elsewhere with InvalidPath.
    SamdRunDecisions() {
        inputs.build_dir = temp / "builds" / "b1";
        inputs.managed_build_root = temp / "builds";
        fs::create_directories(inputs.build_dir / "core");
        testing::write_file(inputs.build_dir / "core" / "core.a", "!<arch>\n");
        fs::create_directories(temp / "metadata");
        inputs.state_root = temp / "metadata";
        inputs.manifest_path = temp / "metadata" / "native_relink_k_rel.json";
        inputs.source_backup_path = temp / "metadata" / "native_relink_source_k_rel.ino";
        inputs.profile = "release";
        inputs.compile_only = true;
        inputs.sketch_source = std::string(k_sketch);
        // The translation must equal the sketch byte for byte; one added newline is enough for the
        // proof to stop binding.
        inputs.translated_cpp = inputs.sketch_source;
        inputs.translation = prove_samd_translation(k_sketch).value();
    }

    SamdRunOutcome run() const {
        const std::atomic<bool> cancel{false};
        return run_samd_native_relink(inputs, services, cancel, build_services::BuildContext{});
    }

    testing::TempDir temp;
    SamdReleaseInputs inputs;
    SamdRunServices services;
};

TEST_F(SamdRunDecisions, RefusalsBeforeTheTransactionChangeNothing) {
    struct Case {
        std::string name;
        std::function<void(SamdReleaseInputs&)> change;
        SamdNativeRelinkError error;
    };
    // Each case spoils one input of an otherwise acceptable request, so the exact error tells
    // which check answered. No manifest exists yet, so these answers also show that the checks
    // come before the missing file is reported.
    const std::vector<Case> cases{
        {"an upload's build",
         [](auto& in) { in.compile_only = false; },
         {Kind::IntentDenied, "SAMD NativeRelink accepts only CompileOnly"}},
        {"a profile differing in case only",
         [](auto& in) { in.profile = "Release"; },
         {Kind::ProfileDenied, "SAMD NativeRelink Phase 1 accepts only native Release"}},
        {"a cache reset without state files",
         [](auto& in) { in.cache_reset = true; },
         {Kind::ResetRequired, "force/cache reset invalidated the SAMD NativeRelink baseline"}},
        {"a source backup outside the state folder",
         [&](auto& in) { in.source_backup_path = temp / "native_relink_source_k_rel.ino"; },
         {Kind::InvalidPath, "state files must be direct children of the managed state root"}},
        {"a retry",
         [](auto& in) { in.attempt_index = 1; },
         {Kind::ResetRequired, "fallback attempts remain on native Arduino CLI"}},
        {"a translation of other bytes",
         [](auto& in) { in.translated_cpp += "\n"; },
         {Kind::TranslationUnsupported, "SAMD translation proof does not bind this sketch source"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The change edits the fixture's own inputs, so they are copied first and put back at the
        // end of the pass; otherwise one case's refusal would mask the next.
        const SamdReleaseInputs saved = inputs;
        c.change(inputs);
        const SamdRunOutcome outcome = run();
        const auto* rejected = std::get_if<SamdRejected>(&outcome);
        ASSERT_NE(rejected, nullptr);
        EXPECT_EQ(rejected->error, c.error);
        inputs = saved;
    }
    // With untouched inputs the request passes every check above and stops at the state files,
    // which were not written.
    const SamdRunOutcome missing = run();
    ASSERT_TRUE(std::holds_alternative<SamdRejected>(missing));
    EXPECT_EQ(std::get<SamdRejected>(missing).error.kind, Kind::MissingFile);
    EXPECT_TRUE(fs::exists(inputs.build_dir / "core" / "core.a"));
}

std::string marker_text(std::string_view contract, std::string_view manifest_sha) {
    // Doubled braces are fmt escapes for literal ones. The remaining fields are fixed, so two
    // markers differ just in their contract and manifest hash.
    return fmt::format(
        "{{\n  \"schemaVersion\": 1,\n  \"engineContract\": \"{}\",\n  \"runId\": \"1-2-3\",\n"
        "  \"previousManifestSha256\": \"{}\",\n  \"stage\": \"link\",\n  \"startedUnixMs\": 5\n}}",
        contract, manifest_sha);
}

TEST_F(SamdRunDecisions, ARetainedMarkerIsTrustedOnlyWhenBoundToTheManifest) {
    // This need not be a full manifest: the marker is bound to the SHA-256 of the file's bytes,
    // and the accepted case below reaches its reset with this text in place.
    const std::string manifest = "{\"committed\": true}";
    testing::write_file(inputs.manifest_path, manifest);
    testing::write_file(inputs.source_backup_path, k_sketch);
    const fs::path marker = inputs.manifest_path.string() + ".dirty";
    const std::string contract = "zarn-native-relink-samd-release-compile-only-phase1-v1";
    // The first marker has the right hash but a foreign contract, the second the right contract
    // but another hash, and the third fails on its shape.
    const std::vector<std::pair<std::string, std::string>> untrusted{
        {"another contract",
         marker_text("zarn-native-relink-avr-release-compile-only-v2", hash::sha256_hex(manifest))},
        {"another manifest", marker_text(contract, std::string(64, '0'))},
        {"an unknown key", "{\"schemaVersion\": 1, \"extra\": 1}"},
    };
    for (const auto& [name, text] : untrusted) {
        SCOPED_TRACE(name);
        testing::write_file(marker, text);
        const SamdRunOutcome outcome = run();
        ASSERT_TRUE(std::holds_alternative<SamdUntrustedMarker>(outcome));
        EXPECT_EQ(std::get<SamdUntrustedMarker>(outcome).error.kind, Kind::InvalidManifest);
        // A marker that cannot be tied to this manifest gives no right to delete, so the build and
        // its state stay, and the next pass only has to overwrite the marker.
        for (const fs::path& kept :
             {marker, inputs.manifest_path, inputs.source_backup_path, inputs.build_dir}) {
            EXPECT_TRUE(fs::exists(kept)) << kept;
        }
    }

    // Contract and hash now both match, so the marker proves an interrupted run of this very
    // baseline, and the run removes the build folder together with its state.
    testing::write_file(marker, marker_text(contract, hash::sha256_hex(manifest)));
    const SamdRunOutcome outcome = run();
    const auto* dirty = std::get_if<SamdDirtyFailure>(&outcome);
    ASSERT_NE(dirty, nullptr);
    EXPECT_EQ(dirty->error, (SamdNativeRelinkError{Kind::DirtyBuild,
                                                   "an incomplete SAMD NativeRelink transaction was found"}));
    EXPECT_TRUE(dirty->cleaned);
    for (const fs::path& gone : {marker, inputs.manifest_path, inputs.source_backup_path, inputs.build_dir}) {
        EXPECT_FALSE(fs::exists(gone)) << gone;
    }
}

}  // namespace
}  // namespace zarn::engine::native_relink::samd
