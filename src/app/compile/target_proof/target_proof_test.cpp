/*
 * Exercises the target checks on temporary trees: choosing the newest Core, reusing or replacing
 * leases, proving toolchains ahead of time, board package scopes and the mirror Core's recorded
 * archive. Many lease tests judge by the reported source, which tells whether an identity was
 * computed from content, read from kept metadata, found in process memory or taken from a stored
 * proof. Process caches outlive a single test, so tests that expect a particular computed source
 * reset them first.
 */
#include "app/compile/target_proof/target_proof.hpp"

#include <gtest/gtest.h>

#include "app/projects/history/kept_stores.hpp"
#include "app/quality/content/package_content.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"
#include "engine/toolchain_identity/persistent.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/toolchain_trees.hpp"

namespace zarn::app::compile {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// For text that must decode; a malformed board is tested through `decode` directly.
engine::fqbn::BoardTarget board(std::string_view text) {
    return engine::fqbn::BoardTarget::decode(text).value();
}

// Compared as plain text, "1.8.9" would come out above "1.8.10", so these folders tell version
// order from text order.
TEST(TargetProof, InstalledCoreVersionIsTheHighestByVersionOrder) {
    TempDir temp;
    for (const char* version : {"1.8.6", "1.8.10", "1.8.9"}) {
        // Empty folders are enough, as the versions are read from the folder names.
        stdfs::create_directories(temp / "packages/arduino/hardware/avr" / version);
    }
    EXPECT_EQ(installed_core_version_for_fqbn(temp.path(), board("arduino:avr:uno")), "1.8.10");
    // Spaces around the parts and a menu option do not change which Core is looked up.
    EXPECT_EQ(installed_core_version_for_fqbn(temp.path(), board("  arduino : avr :uno:cpu=x ")), "1.8.10");
    EXPECT_EQ(installed_core_version_for_fqbn(temp.path(), board("esp32:esp32:esp32")), std::nullopt);
}

// Covers each way a stored proof stops serving except a replaced tool file, which the next test
// handles.
TEST(TargetProof, LeaseIsReusedUntilPackagesOrTheInstalledCoreChange) {
    TempDir temp;
    const stdfs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    engine::board_options::CompileTargetPreproofCache proofs;

    const auto first = start_target_toolchain_lease(proofs, root, board("arduino:avr:uno"));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_NE(first->source, k_target_preproof_source);
    // A newly started lease reports the display name of its own identity source. Which one it is
    // depends on what ran earlier in the process, so no fixed name is expected.
    EXPECT_EQ(first->source,
              engine::toolchain_identity::identity_source_display_name(first->lease.identity_source));

    const auto second = start_target_toolchain_lease(proofs, root, board("arduino:avr:uno"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->source, k_target_preproof_source);
    EXPECT_EQ(second->lease, first->lease);

    // A proof that saw another Core version is passed over and replaced.
    auto proof = *proofs.lookup_compile_target_preproof(
        "arduino:avr:uno", engine::toolchain_identity::managed_package_generation());
    // The altered proof keeps the current generation and a valid lease, so the version comparison
    // alone has to reject it.
    proof.core_version = "1.8.6";
    proofs.cache_compile_target_preproof("arduino:avr:uno", proof);
    EXPECT_NE(start_target_toolchain_lease(proofs, root, board("arduino:avr:uno"))->source,
              k_target_preproof_source);
    // The call before stored a fresh proof over the altered one, so reuse works again.
    EXPECT_EQ(start_target_toolchain_lease(proofs, root, board("arduino:avr:uno"))->source,
              k_target_preproof_source);

    // Stands for a package installation: the files stay the same, yet the old proof is no longer
    // found under the new generation.
    engine::toolchain_identity::bump_managed_package_generation();
    const auto after_install = start_target_toolchain_lease(proofs, root, board("arduino:avr:uno"));
    ASSERT_TRUE(after_install);
    EXPECT_NE(after_install->source, k_target_preproof_source);

    // The cache holds a current proof for this very text at this point. The call still fails
    // because the lease on the missing root is started before the proof is considered.
    EXPECT_FALSE(start_target_toolchain_lease(proofs, temp / "missing", board("arduino:avr:uno")));
}

// Follows two boards that share tools through a first computation, a simulated restart and a
// compiler swap, checking both the source and the identity at each step.
TEST(TargetProof, BoardsOnOneToolchainShareItsIdentityAcrossARestartAndAReplacedCompilerEndsIt) {
    TempDir temp;
    const stdfs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    testing::toolchain_trees::add_nano_board(root);
    // A failed lease is recorded and turned into empty strings, so the comparisons after it fail
    // instead of reading a missing value.
    const auto source_of = [&](engine::board_options::CompileTargetPreproofCache& proofs,
                               std::string_view fqbn) {
        const auto lease = start_target_toolchain_lease(proofs, root, board(fqbn));
        EXPECT_TRUE(lease) << lease.error().message;
        return lease ? std::pair(lease->source, lease->lease.toolchain_identity)
                     : std::pair(std::string(), std::string());
    };
    // Without this, an identity left by an earlier test could answer the first lease and the
    // source would not be "strong-content".
    projects::history::reset_process_caches();
    engine::board_options::CompileTargetPreproofCache proofs;
    const auto [uno_source, uno] = source_of(proofs, "arduino:avr:uno");
    EXPECT_EQ(uno_source, "strong-content");
    const auto [nano_source, nano] = source_of(proofs, "arduino:avr:nano");
    // The proof cache has no entry for the Nano's text; the speed-up comes from the tool identity
    // the Uno's lease left in the process.
    EXPECT_EQ(nano_source, "process-memory");
    // Sharing tools does not make the identities equal: each board has its own.
    EXPECT_NE(nano, uno);

    // A restart keeps only the identity files, which hold the Uno's.
    projects::history::reset_process_caches();
    // An empty proof cache goes with the reset, as neither survives the end of a process.
    engine::board_options::CompileTargetPreproofCache restarted;
    // The Nano goes first on purpose: it must be served by files written for the Uno and still
    // arrive at the identity it had before.
    EXPECT_EQ(source_of(restarted, "arduino:avr:nano"), std::pair(std::string("persistent-metadata"), nano));
    EXPECT_EQ(source_of(restarted, "arduino:avr:uno"), std::pair(std::string("process-memory"), uno));
    // The call just before stored a proof for the Uno, so the source moves from process memory to
    // the stored proof.
    EXPECT_EQ(source_of(restarted, "arduino:avr:uno"), std::pair(std::string(k_target_preproof_source), uno));

    // Another compiler moved into place: the next lease of each board, proven before or not, has a new
    // identity.
    const stdfs::path compiler = root / testing::toolchain_trees::k_avr_gcc / "bin" / "avr-gcc";
    testing::write_tree_file(temp / "new-gcc", "gcc PROGRAM");
    // Renaming over the old compiler swaps it without touching the package generation, so the
    // change can be noticed only through the toolchain itself.
    stdfs::rename(temp / "new-gcc", compiler);
    // `restarted` still holds a proof for the Uno with matching version and generation; the
    // differing identity is what rejects it.
    const auto [uno_replaced_source, uno_replaced] = source_of(restarted, "arduino:avr:uno");
    EXPECT_EQ(uno_replaced_source, "strong-content");
    EXPECT_NE(uno_replaced, uno);
    const auto [nano_replaced_source, nano_replaced] = source_of(restarted, "arduino:avr:nano");
    // The Uno's lease has just computed the new tools' identity, so the Nano finds it in memory
    // although its own stored proof no longer matches.
    EXPECT_EQ(nano_replaced_source, "process-memory");
    EXPECT_NE(nano_replaced, nano);
}

// Checks that proving ahead changes where an identity comes from but not its value.
TEST(TargetProof, ToolchainsProvenAtStartServeTheFirstLeaseOfTheirBoardsUntilTheToolchainChanges) {
    TempDir temp;
    const stdfs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    testing::toolchain_trees::add_nano_board(root);
    const stdfs::path compiler = root / testing::toolchain_trees::k_avr_gcc / "bin" / "avr-gcc";
    // What a compile of the Uno in a process that proved nothing at its start leases.
    const auto unproven_lease = [&] {
        projects::history::reset_process_caches();
        stdfs::remove_all(root / "cache");
        engine::board_options::CompileTargetPreproofCache proofs;
        return start_target_toolchain_lease(proofs, root, board("arduino:avr:uno"))->lease.toolchain_identity;
    };
    struct Row {
        const char* name;
        bool compiler_replaced_after_start;
        const char* refused;  // the board the resolution refuses
        const char* uno_source;
    };
    // In the first row the Nano is proven for the whole platform, so the Uno finds its tools in
    // memory but has no proof of its own. In the second the swapped compiler forces a new
    // computation. In the third the Nano is refused, so the Uno itself is proven and its stored
    // proof is taken.
    for (const Row row : {Row{"unchanged", false, "", "process-memory"},
                          Row{"compiler replaced after the start", true, "", "strong-content"},
                          Row{"the Nano's resolution refused", false, "nano", k_target_preproof_source.data()}}) {
        SCOPED_TRACE(row.name);
        // Each row starts without kept identities, or the one before it would decide the source. A
        // compiler replaced by the second row stays for the third, which does no harm as the
        // reference is computed on the same tree.
        projects::history::reset_process_caches();
        stdfs::remove_all(root / "cache");
        engine::board_options::CompileTargetPreproofCache proofs;
        // As the managed CLI lists them, the Nano first; a board whose tools keep no identity is passed over.
        prove_installed_toolchains(
            proofs, root, {board("arduino:avr:leonardo"), board("arduino:avr:nano"), board("arduino:avr:uno")},
            [&row](const engine::fqbn::BoardTarget& target) -> Result<engine::fqbn::BoardTarget> {
                // An empty `refused` matches none of the listed boards.
                if (target.board_id() == row.refused) {
                    return fail("unknown board");
                }
                return target;
            });
        // The swap has to happen after the proving and before the lease, the gap this row is
        // about.
        if (row.compiler_replaced_after_start) {
            testing::write_tree_file(temp / "new-gcc", "gcc PROGRAM of another build");
            stdfs::rename(temp / "new-gcc", compiler);
        }
        const auto lease = start_target_toolchain_lease(proofs, root, board("arduino:avr:uno"));
        ASSERT_TRUE(lease) << lease.error().message;
        EXPECT_EQ(lease->source, row.uno_source);
        // Evaluated last because computing the reference wipes the caches the lease above depended
        // on.
        EXPECT_EQ(lease->lease.toolchain_identity, unproven_lease());
    }
}

// No roots are passed in any row, so a well-formed package id is refused as not certified, while
// plain boards do not need roots at all.
TEST(TargetProof, BoardPackageIdentityGivesTheScopeOrRefusesTheBuild) {
    // `outcome` holds either the expected scope or the expected error message, whichever the row
    // should produce.
    const struct {
        std::string fqbn;
        std::optional<std::string> package;
        std::string outcome;
    } rows[] = {
        {"arduino:avr:uno", std::nullopt, "arduino_avr_uno"},
        {"arduino:avr:uno:cpu=atmega328", " arduino:avr:uno ", "arduino_avr_uno"},
        {"arduino:avr:nano", "  ", "arduino_avr_nano"},
        {"arduino:avr", std::nullopt,
         "Invalid board scope 'arduino:avr': expected package:architecture:board with optional FQBN menu "
         "options."},
        {"arduino:avr:uno", "vendor.board", "板卡包身份包含不安全字符，已阻止构建。"},
        {"arduino:avr:uno", "my board", "板卡包身份包含不安全字符，已阻止构建。"},
        {"arduino:avr:uno", " lab-board_2 ",
         "板卡包 lab-board_2 缺失、认证失效、内容已变化或 Core 环境未就绪，已阻止构建。"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fqbn + " " + row.package.value_or("-"));
        // The lambda gives `ZARN_TRY` a function to return from, so a board that does not decode,
        // such as "arduino:avr", ends up in the same result as a refusal by the check.
        const auto scope = [&]() -> Result<std::string> {
            return check_board_package_identity(ZARN_TRY(engine::fqbn::BoardTarget::decode(row.fqbn)),
                                                row.package, std::nullopt);
        }();
        EXPECT_EQ(scope ? *scope : scope.error().message, row.outcome);
    }
}

// Builds a certified package step by step, then adds an unreported library and finally certifies
// that as well.
TEST(TargetProof, ACertifiedBoardPackageIsTheScopeWhileItsLibrariesHoldPassingReports) {
    TempDir temp;
    const quality::BoardPackageRoots roots{temp / "desktop", temp / "data"};
    // This local hides the `board` helper, which is why the calls below write `compile::board`.
    const stdfs::path board = temp / "desktop/Zarn/boards/lab-board";
    testing::write_tree_file(board / "board.json",
                             R"({"id":"lab-board","fqbn_base":"arduino:avr:uno",)"
                             R"("arduino_core":{"package":"arduino:avr","tested_versions":["1.8.7"]}})");
    // The package declares 1.8.7 as its tested Core version, so a matching Core folder is put in
    // place.
    stdfs::create_directories(roots.data_root / "packages/arduino/hardware/avr/1.8.7");
    // The report records a hash of the folder's content, so the files must be written before this
    // is called. An `ASSERT_TRUE` inside the lambda ends the lambda, not the test.
    const auto certify = [](const stdfs::path& folder, std::string_view kind, std::string_view id) {
        auto report = quality::new_package_quality_report(kind);
        report.package_id = std::string(id);
        report.source_content_sha256 = quality::compute_package_content_sha256(folder).value();
        quality::finalize_quality_status(report);
        ASSERT_TRUE(quality::write_quality_report(folder, report).has_value());
    };
    certify(board, "board", "lab-board");
    // The menu option is not part of the base, so the target still matches the declared
    // "arduino:avr:uno".
    EXPECT_EQ(
        check_board_package_identity(compile::board("arduino:avr:uno:cpu=x"), "lab-board", roots).value(),
        "lab-board");
    // The package is certified for the Uno's base, so the same id is refused for another board.
    EXPECT_FALSE(
        check_board_package_identity(compile::board("arduino:avr:nano"), "lab-board", roots).has_value());

    const stdfs::path library = roots.data_root / "board-package-libraries/lab-board/Wire2";
    // A library without a report blocks the build even though the board package's own files have
    // not changed.
    testing::write_tree_file(library / "src/Wire2.h", "#pragma once\n");
    EXPECT_EQ(
        check_board_package_identity(compile::board("arduino:avr:uno"), "lab-board", roots).error().message,
        "板卡包 lab-board 的依赖 Wire2 缺少有效质量报告或内容已变化，已阻止构建。");
    // The id given here has to equal the folder name "Wire2" for the report to pass.
    certify(library, "arduino-library", "Wire2");
    EXPECT_EQ(check_board_package_identity(compile::board("arduino:avr:uno"), "lab-board", roots).value(),
              "lab-board");
}

// The recorded values are written untidily on purpose: " SHA-256:ABCDEF " must come out as
// "abcdef" and "+4096" as 4096.
TEST(TargetProof, MirrorIdentityOnlyForTheMirrorCore) {
    TempDir temp;
    testing::write_tree_file(
        temp / "packages/esp32/hardware/esp32/3.3.6-cn/installed.json",
        R"({"packages":[{"platforms":[{"name":"esp32","architecture":"ESP32","version":"3.3.6-cn",)"
        R"("checksum":" SHA-256:ABCDEF ","size":"+4096"}]}]})");
    // The spaces around the version are trimmed before it is compared and used as a folder name.
    const auto identity =
        read_esp32_cn_installed_identity(temp.path(), board("esp32:esp32:esp32s3"), " 3.3.6-cn ");
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->sha256, "abcdef");
    EXPECT_EQ(identity->size, 4096u);
    // Each remaining case breaks one condition: the version without its suffix, a board of another
    // platform, and a root that has no such Core.
    EXPECT_FALSE(read_esp32_cn_installed_identity(temp.path(), board("esp32:esp32:esp32s3"), "3.3.6"));
    EXPECT_FALSE(read_esp32_cn_installed_identity(temp.path(), board("arduino:avr:uno"), "3.3.6-cn"));
    EXPECT_FALSE(read_esp32_cn_installed_identity(temp / "none", board("esp32:esp32:esp32"), "3.3.6-cn"));
}

}  // namespace
}  // namespace zarn::app::compile
