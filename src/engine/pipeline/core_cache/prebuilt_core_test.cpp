/*
 * Builds small fake trees below a temporary folder, lets the copy functions move compiled Cores
 * between build folders and snapshot repositories, and checks the files and identities left on
 * disk. No compiler runs: an archive is a short text or a sparse file, and a Core counts as
 * trusted once an identity matching its archive lies beside it. The fixture supplies the toolchain
 * root, the expected identity and the snapshot paths, so that the fake builds and the calls agree
 * on them. A test needing another identity works on a copy of the shared one, or replaces that one
 * before its first build.
 */
#include "engine/pipeline/core_cache/prebuilt_core.hpp"

#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "engine/pipeline/core_cache/cache_tree.hpp"
#include "engine/pipeline/toolchain_lease/toolchain_lease.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/toolchain_trees.hpp"

namespace zarn::engine::pipeline::core_cache {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

constexpr std::string_view k_fqbn = "arduino:avr:uno";
// Decoded from the same text SetUp puts into the expected identity, so a snapshot's folder name
// and its recorded identity speak of one board.
const fqbn::BoardTarget k_board = fqbn::BoardTarget::decode(k_fqbn).value();

// Tells a file left alone from one written anew: a copy that replaces the file normally gives it
// another inode, even when the bytes are equal. When stat fails the test is marked failed and 0
// comes back from the zeroed struct.
ino_t inode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_ino;
}

// The seeded profile folder, or "error: " and the error text.
std::optional<std::string> seeded(const Result<std::optional<std::string>>& result) {
    // Folds three outcomes into one comparable value: none, a profile folder name, or a text with
    // the error. A failed call thus equals neither std::nullopt nor an expected name, and the
    // failing EXPECT_EQ prints the message.
    return result ? *result : "error: " + result.error().message;
}

// GoogleTest makes a new object of this for each test, so no repository or snapshot carries over
// from one test to the next.
class PrebuiltCore : public ::testing::Test {
protected:
    void SetUp() override {
        // Just the root is made. The repository below it is left to the publishing call, which has
        // to create it when it is missing.
        fs::create_directories(m_sysroot.root);
        // The profile text here must match the one in snapshot(), since the first goes into the
        // identity and the second into the folder name. The flag stands for the managed CLI's
        // identity being available; without it no Core is trusted.
        m_expected = {k_core_cache_schema_version, std::string(k_fqbn), "qfast2", "signature", true, ""};
    }

    // A build folder with a trusted Core of two files.
    fs::path trusted_build(const fs::path& folder, std::string_view archive = "!<arch>\ncore") {
        write_tree_file(folder / "core/core.a", archive);
        write_tree_file(folder / "core/core.key", "key");
        // Written last, because the identity vouches for the archive bytes as they are now; an
        // archive changed afterwards makes the folder untrusted.
        EXPECT_TRUE(write_core_cache_identity(folder, m_expected));
        return folder;
    }

    // Gives the same folder name in whichever repository is passed, but for the quick-fast profile
    // alone; a snapshot of another profile lies in a different folder.
    fs::path snapshot(const fs::path& repository) const {
        return repository / build_cache::build_folder_name(build_cache::fqbn_cache_key_of(k_board), "qfast2");
    }
    fs::path canonical_snapshot() const { return snapshot(m_sysroot.root / "prebuilt_cores"); }

    // Declared ahead of m_sysroot, whose initializer reads it: members are initialized in the
    // order they are declared.
    TempDir m_temp;
    // The root sits one level down so that the repository beside it, parent/prebuilt_cores, still
    // falls inside the temporary folder and is removed with it.
    sysroot::Sysroot m_sysroot{m_temp / "parent" / "sysroot", nullptr};
    CoreCacheIdentity m_expected;
};

TEST_F(PrebuiltCore, PublishCopiesATrustedCoreOnceAndReplacesAStaleSnapshot) {
    const fs::path build = m_temp / "build";
    // An archive without an identity file is not trusted. The call answers false rather than an
    // error, and no Core may appear in the snapshot.
    write_tree_file(build / "core/core.a", "untrusted");
    EXPECT_EQ(
        publish_prebuilt_core_snapshot(m_sysroot, k_board, CompileProfileKind::quick_fast, build, m_expected),
        false);
    EXPECT_FALSE(fs::exists(canonical_snapshot() / "core"));

    trusted_build(build);
    // Planted without an identity, so the snapshot does not count as already holding the Core.
    // Copying over the old folder instead of replacing it would keep stale.o and fail the tree
    // comparison below.
    write_tree_file(canonical_snapshot() / "core/stale.o", "left from an older Core");
    write_tree_file(canonical_snapshot() / "libraries/Wire/Wire.o", "project part");
    const auto published =
        publish_prebuilt_core_snapshot(m_sysroot, k_board, CompileProfileKind::quick_fast, build, m_expected);
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_TRUE(*published);
    EXPECT_TRUE(directory_trees_identical(build / "core", canonical_snapshot() / "core"));
    EXPECT_TRUE(has_core_cache_identity(canonical_snapshot(), m_expected));
    EXPECT_FALSE(fs::exists(canonical_snapshot() / "libraries"));

    // True means the snapshot holds the Core, not that something was copied, so the return value
    // cannot tell a second copy from none. The unchanged inode does.
    const ino_t copied = inode_of(canonical_snapshot() / "core/core.a");
    EXPECT_EQ(
        publish_prebuilt_core_snapshot(m_sysroot, k_board, CompileProfileKind::quick_fast, build, m_expected),
        true);
    EXPECT_EQ(inode_of(canonical_snapshot() / "core/core.a"), copied);
}

// A compile hashes its Core's archive once, records that identity and publishes the snapshot with it: an
// archive that moved after it was measured is never vouched for, neither in the build folder nor as a
// snapshot, and one that did not is published as a read of the build's identity publishes it.
TEST_F(PrebuiltCore, APublishWithTheRecordedIdentityVouchesOnlyForTheBytesItWasMeasuredFrom) {
    struct Case {
        const char* name;
        std::string archive_after_measuring;
        bool published;
    };
    // The first two texts are both 12 bytes long, 8 for the header line and 4 for the rest, so the
    // size cannot give the second row away and the digest has to. The third is 21 bytes long.
    const Case cases[] = {
        {"unchanged since measured", "!<arch>\ncore", true},
        {"rewritten after it was measured, same size", "!<arch>\nCORE", false},
        {"rewritten after it was measured, another size", "!<arch>\ncore and more", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row gets its own root: a snapshot published by the first row would otherwise still
        // be there, trusted, when the later rows expect none.
        const TempDir temp;
        const sysroot::Sysroot root{temp / "sysroot", nullptr};
        fs::create_directories(root.root);
        const fs::path build = temp / "build";
        write_tree_file(build / "core/core.a", "!<arch>\ncore");
        write_tree_file(build / "core/core.key", "key");
        const std::optional<CoreCacheIdentity> measured = measure_core_cache_identity(build, m_expected);
        ASSERT_TRUE(measured);
        // Falls between measuring and recording, so in the changed rows the identity recorded next
        // describes bytes that are gone. The first row writes equal bytes again and must still be
        // accepted.
        write_tree_file(build / "core/core.a", row.archive_after_measuring);
        ASSERT_TRUE(record_core_cache_identity(build, *measured));
        EXPECT_EQ(has_core_cache_identity(build, m_expected), row.published) << "the build folder's identity";

        const auto published =
            publish_prebuilt_core_snapshot(root, k_board, CompileProfileKind::quick_fast, build, m_expected, &*measured);
        const fs::path snapshot =
            root.root / "prebuilt_cores" /
            build_cache::build_folder_name(build_cache::fqbn_cache_key_of(k_board), "qfast2");
        // An error and a plain false both count as not published here; what matters is that no
        // trusted snapshot results, which the next check confirms.
        EXPECT_EQ(published && *published, row.published);
        EXPECT_EQ(has_core_cache_identity(snapshot, m_expected), row.published) << "the snapshot's identity";
        if (row.published) {
            EXPECT_EQ(read_file(snapshot / "core/core.a"), row.archive_after_measuring);
        }
    }
}

// A build whose identity a read would refuse (no managed CLI, another Core) publishes nothing, also with
// the identity it recorded: the trusted snapshot already there stays as it was and is still accepted.
TEST_F(PrebuiltCore, APublishOfAnUntrustedBuildLeavesTheTrustedSnapshotAsItWas) {
    CoreCacheIdentity without_cli = m_expected;
    without_cli.managed_cli_identity_available = false;
    CoreCacheIdentity another_core = m_expected;
    another_core.signature = "another signature";
    struct Case {
        const char* name;
        const CoreCacheIdentity& expected;
        const CoreCacheIdentity& recorded_for;
        bool pass_recorded;
    };
    // In the first two rows the recorded identity agrees with the expected one, so the unavailable
    // CLI alone must cause the refusal. In the third the CLI is available and the signatures
    // differ.
    const Case cases[] = {
        {"the managed CLI's identity is unavailable, recorded identity", without_cli, without_cli, true},
        {"the managed CLI's identity is unavailable, read identity", without_cli, without_cli, false},
        {"the recorded identity is another Core's", m_expected, another_core, true},
    };
    const fs::path trusted = trusted_build(m_temp / "trusted");
    ASSERT_EQ(publish_prebuilt_core_snapshot(m_sysroot, k_board, CompileProfileKind::quick_fast, trusted,
                                             m_expected),
              true);
    // Kept as text so that a rewritten identity shows up even if it would still be accepted.
    const std::string identity_text = read_file(core_cache_identity_path(canonical_snapshot()));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const TempDir temp;
        const fs::path build = temp / "build";
        write_tree_file(build / "core/core.a", "!<arch>\nuntrusted core");
        write_tree_file(build / "core/core.key", "other key");
        const std::optional<CoreCacheIdentity> recorded =
            measure_core_cache_identity(build, row.recorded_for);
        ASSERT_TRUE(recorded);
        ASSERT_TRUE(record_core_cache_identity(build, *recorded));

        const auto published =
            publish_prebuilt_core_snapshot(m_sysroot, k_board, CompileProfileKind::quick_fast, build,
                                           row.expected, row.pass_recorded ? &*recorded : nullptr);
        // Refusing an untrusted build is an ordinary answer, so the call has to succeed and say
        // false.
        ASSERT_TRUE(published) << published.error().message;
        EXPECT_FALSE(*published);
        EXPECT_TRUE(directory_trees_identical(trusted / "core", canonical_snapshot() / "core"));
        EXPECT_EQ(read_file(core_cache_identity_path(canonical_snapshot())), identity_text);
        EXPECT_TRUE(has_core_cache_identity(canonical_snapshot(), m_expected));
    }
}

// The repository keeps a snapshot per board key and profile: past its budget the least recently used
// other keys' snapshots go, never the one just published.
TEST_F(PrebuiltCore, PublishingPastTheBudgetRemovesTheLeastRecentlyUsedSnapshots) {
    const fs::path repository = m_sysroot.root / "prebuilt_cores";
    const fs::path oldest = repository / build_cache::build_folder_name("other1", "qfast2");
    const fs::path recent = repository / build_cache::build_folder_name("other2", "qfast2");
    for (const auto& [snapshot, idle] : {std::pair(oldest, 60s), {recent, 30s}}) {
        // Sparse: the apparent size is what counts, and it takes no disk.
        write_tree_file(snapshot / "core/core.a", "");
        // Each archive takes half the budget, 256 of 512 MiB, so the two together just fit. The
        // few bytes of the published Core push the total over, and removing one of them brings it
        // back under.
        fs::resize_file(snapshot / "core/core.a", k_prebuilt_cores_bytes / 2);
        // Set after the tree is written, since creating entries in the folder renews its time. The
        // times make one snapshot 60 seconds idle and the other 30, which decides which goes
        // first.
        fs::last_write_time(snapshot, fs::file_time_type::clock::now() - idle);
    }
    const auto published = publish_prebuilt_core_snapshot(m_sysroot, k_board, CompileProfileKind::quick_fast,
                                                          trusted_build(m_temp / "build"), m_expected);
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_FALSE(fs::exists(oldest));
    // Removal must stop as soon as the total fits again, so the more recently used snapshot
    // survives.
    EXPECT_TRUE(fs::exists(recent));
    EXPECT_TRUE(has_core_cache_identity(canonical_snapshot(), m_expected));
}

TEST_F(PrebuiltCore, PublishFailsWhenTheRepositoryIsNoRealFolder) {
    // A regular file takes the repository's place, so it can be neither used nor created as a
    // folder. This is an error, unlike the false given for a build without a trusted Core.
    write_tree_file(m_sysroot.root / "prebuilt_cores", "a file");
    const auto published = publish_prebuilt_core_snapshot(m_sysroot, k_board, CompileProfileKind::quick_fast,
                                                          trusted_build(m_temp / "build"), m_expected);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().message, "canonical prebuilt-core root is not a real directory: " +
                                             (m_sysroot.root / "prebuilt_cores").string());
}

TEST_F(PrebuiltCore, InjectsOnlyATrustedPlainSnapshotIntoAFolderWithoutCore) {
    // Only the repository beside the toolchain root holds a snapshot.
    const fs::path legacy = snapshot(m_temp / "parent" / "prebuilt_cores");
    trusted_build(legacy);
    const fs::path build = m_temp / "ZARN_Builds/build/sketch";
    // An identity left behind without a Core must not block the injection, and has to be replaced
    // by one that matches the copied archive.
    write_tree_file(build / ".zarn-core-cache.json", "stale");

    const auto injected =
        inject_prebuilt_core(m_sysroot, k_board, CompileProfileKind::quick_fast, build, m_expected);
    ASSERT_TRUE(injected) << injected.error().message;
    EXPECT_TRUE(*injected);
    EXPECT_TRUE(directory_trees_identical(legacy / "core", build / "core"));
    EXPECT_TRUE(has_core_cache_identity(build, m_expected));

    // A folder that has a Core keeps it.
    const fs::path own = trusted_build(m_temp / "own", "own archive");
    EXPECT_EQ(inject_prebuilt_core(m_sysroot, k_board, CompileProfileKind::quick_fast, own, m_expected),
              false);
    EXPECT_EQ(read_file(own / "core/core.a"), "own archive");

    // Another profile has no snapshot.
    EXPECT_EQ(inject_prebuilt_core(m_sysroot, k_board, CompileProfileKind::shared_fast, m_temp / "other",
                                   m_expected),
              false);
}

TEST_F(PrebuiltCore, TheWarmUpFormsExpectTheIdentityTheToolchainHasNow) {
    // The tree has to exist before the expected identity is computed from it, and that identity
    // has to be in m_expected before trusted_build records it.
    testing::toolchain_trees::make_avr_like_root(m_sysroot.root);
    const auto board = fqbn::BoardTarget::decode(k_fqbn).value();
    m_expected = expected_core_cache_identity(m_sysroot.root, board, CompileProfileKind::quick_fast);
    const fs::path build = trusted_build(m_temp / "build");
    EXPECT_EQ(
        publish_prebuilt_core_snapshot_for_profile(m_sysroot, board, CompileProfileKind::quick_fast, build),
        true);
    EXPECT_EQ(
        inject_prebuilt_core_for_profile(m_sysroot, board, CompileProfileKind::quick_fast, m_temp / "a"),
        true);

    // One changed byte in a platform file changes the identity the toolchain needs now, while the
    // snapshot keeps the one it was published with.
    testing::toolchain_trees::flip_first_byte(m_sysroot.root / testing::toolchain_trees::k_avr_platform /
                                              "platform.txt");
    EXPECT_EQ(
        inject_prebuilt_core_for_profile(m_sysroot, board, CompileProfileKind::quick_fast, m_temp / "b"),
        false)
        << "a snapshot made with other tools is never injected";
    EXPECT_FALSE(fs::exists(m_temp / "b" / "core"));
}

TEST_F(PrebuiltCore, SnapshotWhoseArchiveIsALinkIsNeverInjected) {
    const fs::path outside = trusted_build(m_temp / "outside");
    fs::create_directories(canonical_snapshot() / "core");
    fs::create_symlink(outside / "core/core.a", canonical_snapshot() / "core/core.a");
    // The identity is a real file and matches the bytes behind the link, so the link itself is the
    // one reason left to refuse this snapshot.
    fs::copy_file(outside / ".zarn-core-cache.json", canonical_snapshot() / ".zarn-core-cache.json");

    const fs::path build = m_temp / "build";
    EXPECT_EQ(inject_prebuilt_core(m_sysroot, k_board, CompileProfileKind::quick_fast, build, m_expected),
              false);
    EXPECT_FALSE(fs::exists(build / "core"));
}

TEST_F(PrebuiltCore, SeedsAGenerationFolderFromTheSiblingBelowBuild) {
    const fs::path cache = m_temp / "ZARN_Builds";
    const std::string key = build_cache::fqbn_cache_key_of(k_board);
    // The target lies one level deeper, in build/q3, whereas siblings are looked for directly
    // below build; the two folders share a name without being the same folder.
    const fs::path target = cache / "build/q3" / build_cache::build_folder_name(key, "qfast2");

    EXPECT_EQ(seeded(seed_profile_cache_from_sibling(cache, key, target, m_expected)), std::nullopt);

    // A shared-fast sibling whose identity names its own profile does not seed a quick-fast folder.
    CoreCacheIdentity shared = m_expected;
    shared.profile = "sfast2";
    const fs::path shared_folder = cache / "build" / build_cache::build_folder_name(key, "sfast2");
    write_tree_file(shared_folder / "core/core.a", "shared");
    ASSERT_TRUE(write_core_cache_identity(shared_folder, shared));
    EXPECT_EQ(seeded(seed_profile_cache_from_sibling(cache, key, target, m_expected)), std::nullopt);

    const fs::path sibling = trusted_build(cache / "build" / build_cache::build_folder_name(key, "qfast2"));
    write_tree_file(sibling / "libraries/Wire/Wire.cpp.o", "wire");
    // The shared-fast folder is still there, so the answer also shows that the sibling with the
    // matching profile was chosen.
    EXPECT_EQ(seeded(seed_profile_cache_from_sibling(cache, key, target, m_expected)), "qfast2");
    EXPECT_TRUE(directory_trees_identical(sibling / "core", target / "core"));
    EXPECT_EQ(read_file(target / "libraries/Wire/Wire.cpp.o"), "wire");
    EXPECT_TRUE(has_core_cache_identity(target, m_expected));

    // Once it has a Core, it is not seeded again.
    EXPECT_EQ(seeded(seed_profile_cache_from_sibling(cache, key, target, m_expected)), std::nullopt);
}

TEST_F(PrebuiltCore, SavesAWholeBuildFolderSnapshot) {
    const std::string key = build_cache::fqbn_cache_key_of(k_board);
    EXPECT_EQ(
        save_prebuilt_build_snapshot(m_sysroot, key, "qfast2", m_temp / "missing", "{}", "void setup(){}"),
        false);

    const fs::path build = trusted_build(m_temp / "warmup");
    write_tree_file(build / "sketch/probe.ino.cpp.o", "sketch");
    // Left from an earlier save: the new build must replace the folder, as merging into it would
    // keep old.o and fail the comparison.
    write_tree_file(canonical_snapshot() / "build/old.o", "old");
    const auto saved =
        save_prebuilt_build_snapshot(m_sysroot, key, "qfast2", build, "{\"meta\":1}", "void setup(){}");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(*saved);
    EXPECT_TRUE(directory_trees_identical(build, canonical_snapshot() / "build"));
    // The metadata and the sketch text are stored exactly as passed, beside the saved build folder
    // and not inside it.
    EXPECT_EQ(read_file(canonical_snapshot() / "snapshot_meta.json"), "{\"meta\":1}");
    EXPECT_EQ(read_file(canonical_snapshot() / "snapshot_backup.ino"), "void setup(){}");
}

}  // namespace
}  // namespace zarn::engine::pipeline::core_cache
