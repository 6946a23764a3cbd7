#include "app/forge/qualification_store/native_relink_binding.hpp"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/forge/qualification_store/probe_stages.hpp"
#include "base/hash/sha256.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::forge {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;

NativeRelinkBinding sample_binding() {
    return {"arduino:avr:uno",
            "1.8.6",
            "arduino|avr|1.8.6|" + std::string(64, 'c'),
            "1.4.1",
            std::string(64, '1'),
            std::string(64, '2'),
            std::string(64, '3'),
            std::string(64, '4'),
            "contract-v9",
            "zarn-native-relink-avr-release-compile-only-v2"};
}

TEST(NativeRelinkBinding, DigestIsTheCanonicalBindingDocument) {
    const NativeRelinkBinding binding = sample_binding();
    const std::string document =
        R"({"cliExecutableSha256":")" + binding.cli_executable_sha256 +
        R"(","cliVersion":"1.4.1","coreVersion":"1.8.6",)"
        R"("fqbn":"arduino:avr:uno","hostIdentitySha256":")" +
        binding.host_identity_sha256 +
        R"(","nativeRelinkContractId":"zarn-native-relink-avr-release-compile-only-v2",)"
        R"("performancePolicyId":"zarn-forge-portable-edit-performance-v3","productionExecutableSha256":")" +
        binding.production_executable_sha256 +
        R"(","profile":"native-relink-compile-only","schemaId":"zarn.forge.native-relink-local-binding",)"
        R"("schemaVersion":3,"sequenceSha256":")" +
        binding.sequence_sha256 + R"(","toolchainKey":")" + binding.toolchain_key +
        R"(","zarnContractId":"contract-v9"})";
    EXPECT_EQ(compute_native_relink_local_binding_digest(binding), hash::sha256_hex(document));

    const std::function<void(NativeRelinkBinding&)> edits[] = {
        [](auto& b) { b.fqbn += "x"; },
        [](auto& b) { b.core_version += "x"; },
        [](auto& b) { b.toolchain_key += "x"; },
        [](auto& b) { b.cli_version += "x"; },
        [](auto& b) { b.cli_executable_sha256 += "x"; },
        [](auto& b) { b.host_identity_sha256 += "x"; },
        [](auto& b) { b.production_executable_sha256 += "x"; },
        [](auto& b) { b.sequence_sha256 += "x"; },
        [](auto& b) { b.zarn_contract_id += "x"; },
        [](auto& b) { b.native_relink_contract_id += "x"; },
    };
    for (const auto& edit : edits) {
        NativeRelinkBinding changed = binding;
        edit(changed);
        EXPECT_NE(compute_native_relink_local_binding_digest(changed),
                  compute_native_relink_local_binding_digest(binding));
    }
}

TEST(NativeRelinkBinding, StageSequenceNamesTheFourProbeStages) {
    const auto& stages = probe_stages();
    std::string list = "[";
    for (const ProbeStage& stage : stages) {
        list += std::string(list.size() > 1 ? "," : "") + R"({"id":")" + std::string(stage.name) +
                R"(","sourceSha256":")" + stage.source_sha256 + R"("})";
    }
    EXPECT_EQ(compute_stage_sequence_digest(), hash::sha256_hex(list + "]"));
    EXPECT_EQ(stages[3].source_sha256, stages[0].source_sha256);
    EXPECT_NE(stages[1].source_sha256, stages[2].source_sha256);
}

TEST(NativeRelinkBinding, FolderOpensOnlyAsARealDirectoryNamedByTheDigest) {
    const TempDir scratch;
    const fs::path root = scratch / "qualifications";
    const std::string digest = compute_native_relink_local_binding_digest(sample_binding());
    fs::create_directories(root / digest);
    const fs::path canonical_root = fs::canonical(root);
    EXPECT_EQ(open_native_relink_binding_folder(root, canonical_root, digest), canonical_root / digest);

    std::string upper = digest;
    upper[upper.find_first_of("abcdef")] -= 32;
    fs::create_directories(root / upper);
    EXPECT_FALSE(open_native_relink_binding_folder(root, canonical_root, upper));

    const std::string other = std::string(64, 'a');
    fs::create_directories(scratch / "elsewhere");
    fs::create_directory_symlink(scratch / "elsewhere", root / other);
    EXPECT_FALSE(open_native_relink_binding_folder(root, canonical_root, other));
    EXPECT_FALSE(open_native_relink_binding_folder(root, canonical_root, std::string(64, 'b')));
}

TEST(NativeRelinkBinding, CertificateNamesItsDocumentsByteForByte) {
    const std::string evidence = R"({"schemaId":"run"})";
    const std::string report = R"({"schemaId":"report"})";
    const auto certificate = [&](std::string_view version, std::string_view evidence_digest,
                                 std::string_view extra) {
        return R"({"schemaId":"zarn.forge.local-performance-certificate","schemaVersion":)" +
               std::string(version) +
               R"(,"candidateProfile":"native-relink-compile-only","evidenceSha256":")" +
               std::string(evidence_digest) + R"(","reportSha256":")" + hash::sha256_hex(report) + "\"" +
               std::string(extra) + "}";
    };
    struct Case {
        std::string name;
        std::string certificate;
        bool accepted;
    };
    const std::string good = certificate("4", hash::sha256_hex(evidence), "");
    const Case cases[] = {
        {"valid", good, true},
        {"padded to 16 KiB", good + std::string(16384 - good.size(), ' '), true},
        {"above 16 KiB", good + std::string(16385 - good.size(), ' '), false},
        {"schema version 4.0", certificate("4.0", hash::sha256_hex(evidence), ""), false},
        {"performance certificate version", certificate("2", hash::sha256_hex(evidence), ""), false},
        {"extra member", certificate("4", hash::sha256_hex(evidence), R"(,"note":"x")"), false},
        {"digest with a trailing blank", certificate("4", hash::sha256_hex(evidence) + " ", ""), false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const TempDir folder;
        write_file(folder / "certificate.json", row.certificate);
        write_file(folder / "evidence.json", evidence);
        write_file(folder / "report.json", report);
        const auto documents = read_native_relink_certified_documents(folder.path());
        ASSERT_EQ(documents.has_value(), row.accepted);
        if (documents) {
            EXPECT_EQ(documents->evidence_bytes, evidence);
            EXPECT_EQ(documents->report_bytes, report);
        }
    }
}

}  // namespace
}  // namespace zarn::app::forge
