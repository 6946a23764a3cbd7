/*
 * Runs the lease functions against real folders and files in a temporary directory, so links,
 * deletions and changed bytes are seen as they would be on disk. Tests that need a lease first
 * build a small AVR-like toolchain root, start the lease on it, and then change one thing at a
 * time to see which check refuses it. Refusals are compared by their exact message, so rewording
 * one in the implementation fails here. The package generation is bumped without naming a root, so
 * each test works with a lease it started itself.
 */
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/toolchain_identity/persistent.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/toolchain_trees.hpp"

namespace zarn::engine::pipeline {
namespace {

// Meant for literals known to decode: value() throws on a failed result, which ends the test as
// failed.
fqbn::BoardTarget board(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

namespace fs = std::filesystem;
using build_services::CompileProfileKind;
using testing::TempDir;

TEST(ToolchainLease, ChecksTheRootWithoutFollowingLinks) {
    TempDir temp;
    fs::create_directories(temp / "root");
    // The link points at a valid folder, so its refusal can come only from the link itself and not
    // from a bad destination.
    fs::create_symlink(temp / "root", temp / "link");
    testing::write_file(temp / "file", "");
    // Each row pairs a root with the expected message, and "ok" marks the row that must succeed. A
    // missing path has its own message, while a link and a plain file share one.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {temp / "missing", "toolchain identity lease sysroot is missing or unreadable"},
        {temp / "link", "toolchain identity lease sysroot must be a real directory"},
        {temp / "file", "toolchain identity lease sysroot must be a real directory"},
        {temp / "root", "ok"},
    };
    for (const auto& [root, expected] : cases) {
        // Adds the root to a failure message, since the assertions are the same for all rows.
        SCOPED_TRACE(root.string());
        const auto result = validate_lease_root(root);
        if (expected == "ok") {
            ASSERT_TRUE(result);
            // Compared with the canonical path because the temporary folder may itself be reached
            // through a link.
            EXPECT_EQ(*result, fs::canonical(temp / "root"));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, expected);
        }
    }
}

TEST(ToolchainLease, PinsTheIdentityAndRefusesOtherTargetsAndPackageChanges) {
    TempDir temp;
    const fs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    const auto lease = start_toolchain_identity_lease(root, board("arduino:avr:uno"));
    ASSERT_TRUE(lease) << lease.error().message;
    EXPECT_EQ(lease->sysroot, fs::canonical(root));
    EXPECT_TRUE(lease->managed_cli_at_start);
    // The pinned text equals a fresh computation on the untouched root, so later comparisons start
    // from a known match.
    EXPECT_EQ(lease->toolchain_identity,
              toolchain_identity::compute_toolchain_identity(root, board("arduino:avr:uno")).text);

    // The root is spelled differently but names the same folder, so the check must not compare the
    // raw path text.
    EXPECT_TRUE(check_toolchain_identity_lease(*lease, root / ".", board("arduino:avr:uno")));
    // Same root, other board: the board alone is enough to refuse the lease.
    EXPECT_EQ(check_toolchain_identity_lease(*lease, root, board("arduino:avr:nano")).error().message,
              "toolchain identity lease target mismatch; refusing cross-sysroot or cross-FQBN reuse");
    EXPECT_TRUE(require_managed_cli_for_fast_profile(*lease, root, CompileProfileKind::quick_fast));

    // The lease keeps recording that a CLI was there at the start, so the refusals below come from
    // looking at the disk again.
    fs::remove(root / "bin" / "arduino-cli");
    EXPECT_FALSE(managed_cli_still_safe(*lease, root));
    EXPECT_TRUE(require_managed_cli_for_fast_profile(*lease, root, CompileProfileKind::release));
    EXPECT_EQ(
        require_managed_cli_for_fast_profile(*lease, root, CompileProfileKind::shared_fast).error().message,
        "Fast compilation requires a safe managed Arduino CLI; use the Release profile for an ordinary PATH "
        "fallback build");

    // Comes last because from here on the lease is refused even for its own root and board.
    toolchain_identity::bump_managed_package_generation();
    EXPECT_EQ(check_toolchain_identity_lease(*lease, root, board("arduino:avr:uno")).error().message,
              "managed Core packages changed after the toolchain identity lease started");
}

TEST(ToolchainLease, RevalidationRefusesAToolchainThatChangedUnderTheLease) {
    TempDir temp;
    const fs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    const auto lease = start_toolchain_identity_lease(root, board("arduino:avr:uno"));
    ASSERT_TRUE(lease) << lease.error().message;
    EXPECT_TRUE(revalidate_toolchain_identity(*lease, root, board("arduino:avr:uno")));
    // A wrong board gives the target mismatch message, not the one about a changed identity.
    EXPECT_EQ(revalidate_toolchain_identity(*lease, root, board("arduino:avr:nano")).error().message,
              "toolchain identity lease target mismatch; refusing cross-sysroot or cross-FQBN reuse");

    const fs::path build = temp / "build";
    const fs::path meta = build / "build-meta.json";
    fs::create_directories(build);
    testing::write_file(meta, "{}");
    // This name must match the Core cache identity file that a refused commit deletes from the
    // build folder.
    testing::write_file(build / ".zarn-core-cache.json", "{}");
    EXPECT_TRUE(commit_if_toolchain_unchanged(*lease, root, board("arduino:avr:uno"), meta, build));
    EXPECT_TRUE(fs::exists(meta) && fs::exists(build / ".zarn-core-cache.json")) << "nothing is deleted";

    // One changed byte in the platform's boards.txt is enough to change the computed identity,
    // with no package generation bump involved.
    testing::toolchain_trees::flip_first_byte(root / testing::toolchain_trees::k_avr_platform / "boards.txt");
    const std::string changed =
        "Core or toolchain identity changed during compilation; refusing cache evidence commit";
    EXPECT_EQ(revalidate_toolchain_identity(*lease, root, board("arduino:avr:uno")).error().message, changed);

    // With the metadata file already gone, the refused commit has to get past that and still
    // delete the identity file.
    fs::remove(meta);
    const auto refused = commit_if_toolchain_unchanged(*lease, root, board("arduino:avr:uno"), meta, build);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "compiled output was not committed because its toolchain identity changed");
    // The outer message names the refused commit, and the first cause carries the revalidation's
    // own message.
    EXPECT_EQ(refused.error().causes.front(), changed);
    EXPECT_FALSE(fs::exists(build / ".zarn-core-cache.json"))
        << "removed although the metadata file was missing";
}

TEST(ToolchainLease, ExpectedCoreIdentityFollowsTheLeaseOrTheDisk) {
    TempDir temp;
    const fs::path root = temp / "root";
    testing::toolchain_trees::make_avr_like_root(root);
    const auto lease = start_toolchain_identity_lease(root, board("arduino:avr:uno"));
    ASSERT_TRUE(lease) << lease.error().message;

    const documents::CoreCacheIdentity computed =
        expected_core_cache_identity(root, board("arduino:avr:uno"), CompileProfileKind::quick_fast);
    EXPECT_EQ(computed.schema_version, 7u);
    EXPECT_EQ(computed.fqbn, "arduino:avr:uno");
    EXPECT_EQ(computed.profile, "qfast2");
    EXPECT_TRUE(computed.managed_cli_identity_available);
    EXPECT_EQ(computed.core_archive_sha256, "");
    // Computing from the disk and taking the lease's values must give equal records, signature
    // included, as long as nothing changed in between.
    EXPECT_EQ(computed, expected_core_cache_identity_for_lease(root, board("arduino:avr:uno"),
                                                               CompileProfileKind::quick_fast,
                                                               lease->toolchain_identity, true));

    // Root, board and profile stay the same, so the differences below come from the identity text
    // and the CLI flag passed in.
    const documents::CoreCacheIdentity other_toolchain = expected_core_cache_identity_for_lease(
        root, board("arduino:avr:uno"), CompileProfileKind::quick_fast, "another identity", false);
    EXPECT_NE(other_toolchain.signature, computed.signature);
    EXPECT_FALSE(other_toolchain.managed_cli_identity_available);
}

}  // namespace
}  // namespace zarn::engine::pipeline
