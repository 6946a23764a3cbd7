/*
 * Runs the upload gate, the later revalidation and the cache probe against small build folders on
 * disk. The fixture lays out an AVR build that passes the firmware check; the tests then change,
 * remove or replace its files and look at the result and at the manifest file. The log text passed
 * to the gate selects between sealing and verifying.
 */
#include <gtest/gtest.h>

#include "app/compile/artifact_check/artifact_check.hpp"
#include "app/upload/artifact_gate/artifact_gate.hpp"
#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::upload {
namespace {

namespace fs = std::filesystem;

// The board a test names, decoded as the command edge does.
engine::fqbn::BoardTarget target(std::string_view text) {
    return engine::fqbn::BoardTarget::decode(text).value();
}
using testing::read_file;
using testing::write_file;
using testing::write_tree_file;

// Gives success a text of its own, so a comparison with an expected error prints something
// readable when the call unexpectedly succeeds.
std::string error_of(const Result<void>& result) {
    return result ? std::string("<success>") : result.error().message;
}

// Each test gets its own temporary folder with a minimal AVR build. `m_temp` must be declared
// before the two paths, because members are initialized in that order and the paths are derived
// from it.
class UploadArtifactGate : public ::testing::Test {
protected:
    void SetUp() override {
        write_tree_file(m_build / "build.options.json", R"({"fqbn":"arduino:avr:uno"})");
        // The end-of-file record of the Intel HEX format, enough content for the firmware check to
        // accept the file.
        write_file(m_build / "Blink.ino.hex", ":00000001FF\n");
    }

    testing::TempDir m_temp;
    fs::path m_build = m_temp / "Blink";
    fs::path m_manifest = m_build / ".zarn-upload-artifacts.json";
};

TEST_F(UploadArtifactGate, AFreshBuildIsSealedAndFirmwareChangedAfterwardsIsRefusedBeforeTransport) {
    ASSERT_TRUE(gate_upload_artifacts(m_build, target("arduino:avr:uno"), "sig", "Compiling sketch...\n"));
    ASSERT_TRUE(fs::exists(m_manifest));
    EXPECT_TRUE(revalidate_upload_artifacts(m_build, target("arduino:avr:uno"), "sig"));

    // Changes one digit and keeps the length, so the difference shows in the hash and not in the
    // file size.
    write_file(m_build / "Blink.ino.hex", ":00000001FE\n");
    EXPECT_EQ(error_of(revalidate_upload_artifacts(m_build, target("arduino:avr:uno"), "sig")),
              "Upload blocked: artifact SHA-256 mismatch for Blink.ino.hex (avr-application) (manifest "
              "9e2df0a1190a1205c098889c455e5b76c4df18b5ccac2b7605da1575f05b64c5, current "
              "9cc2d05cda69f28e93cc392e7d602205eacfdcb571bdb1ebdff2169524e8a841)");
}

TEST_F(UploadArtifactGate, AnExactMatchReuseIsOnlyVerifiedNeverResealed) {
    ASSERT_TRUE(gate_upload_artifacts(m_build, target("arduino:avr:uno"), "sig", ""));
    // Keeps the sealed bytes to prove below that the refused reuse left the manifest as it was.
    const std::string sealed = read_file(m_manifest);
    write_file(m_build / "Blink.ino.hex", ":00000001FE\n");

    // The log line marks the build as reused, so the gate compares with the manifest. With a log
    // that lacks this line the changed file would be sealed as a fresh build.
    EXPECT_TRUE(error_of(gate_upload_artifacts(m_build, target("arduino:avr:uno"), "sig",
                                               "[INFO] Cached build (Exact Match)\n"))
                    .starts_with("Upload blocked: artifact SHA-256 mismatch for Blink.ino.hex"));
    EXPECT_EQ(read_file(m_manifest), sealed);
}

TEST_F(UploadArtifactGate, AnIncompleteFirmwareSetIsRefusedBeforeTheManifestIsConsulted) {
    // Seals a manifest first, so the errors below cannot come from a missing one. With the file
    // gone, the fresh build, the reused build and the revalidation must all report the same
    // missing artifact.
    ASSERT_TRUE(gate_upload_artifacts(m_build, target("arduino:avr:uno"), "sig", ""));
    fs::remove(m_build / "Blink.ino.hex");
    const std::string missing = "Upload blocked: missing *.hex firmware artifact in " + m_build.string();
    EXPECT_EQ(error_of(gate_upload_artifacts(m_build, target("arduino:avr:uno"), "sig", "")), missing);
    EXPECT_EQ(error_of(gate_upload_artifacts(m_build, target("arduino:avr:uno"), "sig",
                                             "Cached build (Exact Match)")),
              missing);
    EXPECT_EQ(error_of(revalidate_upload_artifacts(m_build, target("arduino:avr:uno"), "sig")), missing);
    // A board without a manifest goes through the same firmware check but gets a more general
    // message, as it is not tied to a *.hex file.
    EXPECT_EQ(error_of(gate_upload_artifacts(m_build, target("arduino:samd:zero"), "", "")),
              "Upload blocked: no firmware payload artifact found in " + m_build.string());
}

TEST_F(UploadArtifactGate, AManifestRecordedAfterTheCompileIsAcceptedAtUpload) {
    const auto recorded = compile::record_upload_artifact_manifest(m_build, target("arduino:avr:uno"), "sig", "");
    // The result holds an optional, so both layers are tested: the call succeeded and a manifest
    // was really recorded.
    ASSERT_TRUE(recorded && recorded->has_value());
    EXPECT_TRUE(gate_upload_artifacts(m_build, target("arduino:avr:uno"), "sig",
                                      "[INFO] Cached build (Exact Match)\n"));
    EXPECT_TRUE(revalidate_upload_artifacts(m_build, target("arduino:avr:uno"), "sig"));
    // The files are unchanged here; the different build signature alone is enough for a refusal.
    EXPECT_FALSE(revalidate_upload_artifacts(m_build, target("arduino:avr:uno"), "another signature"));
}

TEST_F(UploadArtifactGate, BoardsWithoutAManifestPass) {
    // Swaps the firmware for a UF2 file, which this board's check accepts. The missing manifest
    // file at the end shows that neither call sealed one.
    fs::remove(m_build / "Blink.ino.hex");
    write_file(m_build / "Blink.ino.uf2", "UF2");
    EXPECT_TRUE(gate_upload_artifacts(m_build, target("arduino:samd:zero"), "", ""));
    EXPECT_TRUE(revalidate_upload_artifacts(m_build, target("arduino:samd:zero"), ""));
    EXPECT_FALSE(fs::exists(m_manifest));
}

TEST(WarmUploadCache, ACoreBuiltForAnotherToolchainIsCold) {
    testing::TempDir temp;
    const fs::path folder = engine::pipeline::build_cache::build_folder_path(
        engine::pipeline::build_cache::build_cache_root(temp / "tmp"), target("arduino:avr:uno"),
        engine::build_services::CompileProfileKind::quick_fast);
    // Nothing has been created yet, so missing folders must count as cold and not as an error.
    EXPECT_FALSE(probe_warm_upload_cache(temp / "tmp", temp / "sysroot", target("arduino:avr:uno"),
                                         engine::build_services::CompileProfileKind::quick_fast));
    // Now the archive exists and only the identity beside it differs, so the second cold answer
    // comes from the identity comparison.
    write_tree_file(folder / "core" / "core.a", "!<arch>\n");
    write_file(folder / ".zarn-core-cache.json", R"({"schemaVersion":1,"toolchainIdentity":"another"})");
    EXPECT_FALSE(probe_warm_upload_cache(temp / "tmp", temp / "sysroot", target("arduino:avr:uno"),
                                         engine::build_services::CompileProfileKind::quick_fast));
}

}  // namespace
}  // namespace zarn::app::upload
