/*
 * Runs the folder writer on a temporary toolchain root and reads the result back through the
 * certificate lookup, so writer and reader are tested against each other. The fixture describes
 * one target twice, as the shape of the generated evidence and as the binding passed to the
 * writer, and the two have to agree for a run to qualify. Only the zarn time varies between runs,
 * which keeps them in the same folder.
 */
#include "tools/zarn_forge_qualify/qualification_folder.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/forge/qualification_store/host_identity.hpp"
#include "app/forge/qualification_store/native_relink_certificate.hpp"
#include "app/forge/qualification_store/native_relink_qualification_fixture.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/reader.hpp"
#include "engine/fqbn/forge_board_text.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::tools::forge_qualify {
namespace {

namespace fs = std::filesystem;
namespace forge = app::forge;
using zarn::testing::read_file;

// A toolchain root with a CLI, and a measured run of its Uno target by this program on this host.
class QualificationFolder : public ::testing::Test {
protected:
    QualificationFolder() : m_root(m_scratch / "toolchain") {
        // The file only has to exist with stable content, since the tests use its hash as the CLI
        // identity.
        zarn::testing::write_tree_file(m_root / "bin" / "arduino-cli", "#!/bin/sh\necho managed cli\n");
    }

    // The native time stays at 2100 ms, so `zarn_ms` alone decides the outcome: 900 leaves a gap
    // of 1200 ms, 1800 a gap of 300 ms.
    forge::testing::RunShape shape(double zarn_ms) const {
        return {.toolchain_root = m_root,
                .fqbn = "arduino:avr:uno",
                .core_version = "1.8.6",
                .cli_version = "1.4.1",
                .toolchain_key = "arduino|avr|1.8.6|" + std::string(64, 'c'),
                .host_identity = forge::compute_forge_host_identity(m_root),
                .trials = 5,
                .zarn_ms = zarn_ms,
                .native_ms = 2100};
    }

    forge::NativeRelinkBinding binding() const {
        // The time is irrelevant here because no binding field is taken from it; 0 is a filler.
        // Taking the target fields from shape() keeps binding and evidence in step.
        const forge::testing::RunShape run = shape(0);
        return {.fqbn = run.fqbn,
                .core_version = run.core_version,
                .toolchain_key = run.toolchain_key,
                .cli_version = run.cli_version,
                .cli_executable_sha256 = cli_sha256(),
                .host_identity_sha256 = run.host_identity,
                .production_executable_sha256 = forge::current_production_executable_sha256().value(),
                .sequence_sha256 = forge::compute_stage_sequence_digest(),
                .zarn_contract_id = forge::forge_engine_descriptor().contract_id,
                .native_relink_contract_id = "zarn-native-relink-avr-release-compile-only-v2"};
    }

    NativeRelinkRunOutcome write(double zarn_ms) const {
        const auto written = write_native_relink_qualification_folder(
            m_root, forge::testing::evidence_document(shape(zarn_ms), cli_sha256()), binding(),
            *forge::find_native_relink_adapter(*engine::fqbn::read_forge_board_text("arduino:avr:uno")));
        EXPECT_TRUE(written) << written.error().message;
        return *written;
    }

    // What a compile of the target reads from the toolchain root.
    std::optional<std::string> certificate() const {
        // Looks the target up with the same core, CLI and toolchain values the run was recorded
        // with. The test expects the evidence hash after a pass and nullopt after a miss.
        const forge::testing::RunShape run = shape(0);
        return forge::resolve_portable_native_relink_certificate(
            {m_root, *engine::fqbn::read_forge_board_text(run.fqbn), run.core_version, run.cli_version,
             run.toolchain_key},
            std::nullopt, std::nullopt);
    }

    // Hashes the file on disk at each call, so evidence and binding both carry the digest of the
    // CLI that is really in the root.
    std::string cli_sha256() const { return hash::sha256_hex(read_file(m_root / "bin" / "arduino-cli")); }
    const fs::path& root() const { return m_root; }

private:
    // Must stay declared before m_root, whose initializer uses it; members are initialized in
    // declaration order.
    zarn::testing::TempDir m_scratch;
    fs::path m_root;
};

TEST_F(QualificationFolder, APassingRunLeavesAFolderTheCompilePathAcceptsAndALaterMissTakesItBack) {
    // The passing run has to come first, so that the second one finds a certificate to remove.
    const NativeRelinkRunOutcome passed = write(900);
    EXPECT_TRUE(passed.qualified);
    EXPECT_EQ(passed.folder, root() / "state" / "qualifications" /
                                 forge::compute_native_relink_local_binding_digest(binding()));
    EXPECT_EQ(certificate(), hash::sha256_hex(read_file(passed.folder / "evidence.json")));

    // 1800 ms against 2100 ms misses the 500 ms gap: the same target's folder keeps its record and
    // report, loses the certificate and opens nothing.
    const NativeRelinkRunOutcome missed = write(1800);
    EXPECT_FALSE(missed.qualified);
    // Equal folders show that the second run hit the first one's files; otherwise the missing
    // certificate below would prove nothing.
    EXPECT_EQ(missed.folder, passed.folder);
    EXPECT_FALSE(fs::exists(missed.folder / "certificate.json"));
    EXPECT_EQ(certificate(), std::nullopt);
    const auto report = json::parse(read_file(missed.folder / "report.json"));
    // Stops the test on unreadable JSON, before the lines below dereference the report.
    ASSERT_TRUE(report);
    EXPECT_EQ(*forge::json_member(*report, "status"), json::Value("not-qualified"));
    // Entry 0 of the report is the second probe stage, because the writer skips the first.
    const json::Value& complex = forge::json_member(*report, "stages")->as_array()[0];
    EXPECT_EQ(*forge::json_member(complex, "qualified"), json::Value(false));
    // The medians come back as the times given to shape(), which shows that the samples of both
    // lanes reached the report and were not swapped.
    EXPECT_EQ(*forge::json_member(complex, "zarnMedianMs"), json::Value(1800.0));
    EXPECT_EQ(*forge::json_member(complex, "nativeMedianMs"), json::Value(2100.0));
}

}  // namespace
}  // namespace zarn::tools::forge_qualify
