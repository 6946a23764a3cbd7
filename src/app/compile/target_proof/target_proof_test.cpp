#include "app/compile/target_proof/target_proof.hpp"

#include <gtest/gtest.h>

#include "engine/toolchain_identity/persistent.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/toolchain_trees.hpp"

namespace zarn::app::compile {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

TEST(TargetProof, InstalledCoreVersionIsTheHighestByVersionOrder) {
    TempDir temp;
    for (const char* version : {"1.8.6", "1.8.10", "1.8.9"}) {
        stdfs::create_directories(temp / "packages/arduino/hardware/avr" / version);
    }
    EXPECT_EQ(installed_core_version_for_fqbn(temp.path(), "arduino:avr:uno"), "1.8.10");
    EXPECT_EQ(installed_core_version_for_fqbn(temp.path(), "  arduino : avr :uno:cpu=x "), "1.8.10");
    EXPECT_EQ(installed_core_version_for_fqbn(temp.path(), ":avr:uno"), std::nullopt);
    EXPECT_EQ(installed_core_version_for_fqbn(temp.path(), "arduino"), std::nullopt);
    EXPECT_EQ(installed_core_version_for_fqbn(temp.path(), "esp32:esp32:esp32"), std::nullopt);
}

TEST(TargetProof, LeaseIsReusedUntilPackagesOrTheInstalledCoreChange) {
    TempDir temp;
    const stdfs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    engine::board_options::CompileTargetPreproofCache proofs;

    const auto first = start_target_toolchain_lease(proofs, root, "arduino:avr:uno");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_NE(first->source, k_target_preproof_source);
    EXPECT_EQ(first->source,
              engine::toolchain_identity::identity_source_display_name(first->lease.identity_source));

    const auto second = start_target_toolchain_lease(proofs, root, "arduino:avr:uno");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->source, k_target_preproof_source);
    EXPECT_EQ(second->lease, first->lease);

    // A proof that saw another Core version is passed over and replaced.
    auto proof = *proofs.lookup_compile_target_preproof(
        "arduino:avr:uno", engine::toolchain_identity::managed_package_generation());
    proof.core_version = "1.8.6";
    proofs.cache_compile_target_preproof("arduino:avr:uno", proof);
    EXPECT_NE(start_target_toolchain_lease(proofs, root, "arduino:avr:uno")->source,
              k_target_preproof_source);
    EXPECT_EQ(start_target_toolchain_lease(proofs, root, "arduino:avr:uno")->source,
              k_target_preproof_source);

    engine::toolchain_identity::bump_managed_package_generation();
    const auto after_install = start_target_toolchain_lease(proofs, root, "arduino:avr:uno");
    ASSERT_TRUE(after_install);
    EXPECT_NE(after_install->source, k_target_preproof_source);

    EXPECT_FALSE(start_target_toolchain_lease(proofs, temp / "missing", "arduino:avr:uno"));
}

TEST(TargetProof, MirrorIdentityOnlyForTheMirrorCore) {
    TempDir temp;
    testing::write_tree_file(
        temp / "packages/esp32/hardware/esp32/3.3.6-cn/installed.json",
        R"({"packages":[{"platforms":[{"name":"esp32","architecture":"ESP32","version":"3.3.6-cn",)"
        R"("checksum":" SHA-256:ABCDEF ","size":"+4096"}]}]})");
    const auto identity = read_esp32_cn_installed_identity(temp.path(), "esp32:esp32:esp32s3", " 3.3.6-cn ");
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->sha256, "abcdef");
    EXPECT_EQ(identity->size, 4096u);
    EXPECT_FALSE(read_esp32_cn_installed_identity(temp.path(), "esp32:esp32:esp32s3", "3.3.6"));
    EXPECT_FALSE(read_esp32_cn_installed_identity(temp.path(), "arduino:avr:uno", "3.3.6-cn"));
    EXPECT_FALSE(read_esp32_cn_installed_identity(temp / "none", "esp32:esp32:esp32", "3.3.6-cn"));
}

}  // namespace
}  // namespace zarn::app::compile
