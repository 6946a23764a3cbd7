/*
 * Checks measuring, removal and board invalidation on real trees in temp folders, and the
 * saturating counts and qualification rule on plain values. Files get chosen sizes, so an expected
 * byte total shows which of them were counted. The link tests place content outside the tree and
 * require it to be neither counted nor deleted. The board tests share a fixture holding a cache
 * folder and a toolchain root, and set entries that must go beside entries that must stay.
 */
#include "engine/pipeline/build_cache/cache_invalidation.hpp"

#include <gtest/gtest.h>

#include "engine/pipeline/build_cache/cache_layout.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::build_cache {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

void write_bytes(const fs::path& path, std::size_t count) {
    write_tree_file(path, std::string(count, 'x'));
}

TEST(CachePathSize, CountsFilesAndNeverFollowsLinks) {
    TempDir temp;
    write_bytes(temp / "outside/big", 1000);
    write_bytes(temp / "tree/a", 3);
    write_bytes(temp / "tree/sub/b", 4);
    fs::create_directory_symlink(temp / "outside", temp / "tree/link");
    fs::create_symlink(temp / "outside/big", temp / "tree/sub/file_link");
    // 3 + 4 bytes from the two real files; the 1000 bytes behind both links stay out.
    EXPECT_EQ(cache_path_size(temp / "tree"), 7U);
    EXPECT_EQ(cache_path_size(temp / "tree/a"), 3U);
    EXPECT_EQ(cache_path_size(temp / "tree/link"), 0U);
    // A missing path measures as empty rather than failing.
    EXPECT_EQ(cache_path_size(temp / "missing"), 0U);
}

TEST(RemoveCachePath, RemovesALinkAsOneEntryAndLeavesItsTarget) {
    TempDir temp;
    write_bytes(temp / "outside/keep", 5);
    write_bytes(temp / "tree/inner/file", 2);
    fs::create_directory_symlink(temp / "outside", temp / "tree/inner/link");
    fs::create_directory_symlink(temp / "outside", temp / "top_link");

    // The link goes first, and its target must outlive both this call and the removal of the tree
    // that holds a second link to it.
    EXPECT_EQ(remove_cache_path(temp / "top_link"), true);
    EXPECT_EQ(remove_cache_path(temp / "tree"), true);
    // The tree is already gone, which is reported as false and not as an error.
    EXPECT_EQ(remove_cache_path(temp / "tree"), false);
    // symlink_status looks at the link itself. A plain exists would follow it and could not tell a
    // removed link from a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "top_link")));
    EXPECT_FALSE(fs::exists(temp / "tree"));
    EXPECT_TRUE(fs::is_regular_file(temp / "outside/keep"));
}

// Gives each test its own cache and toolchain folders. The toolchain root lies one level down, in
// data, so its parent can hold a second prebuilt repository inside the same temp folder.
class BoardInvalidation : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_toolchain);
        m_sysroot.root = m_toolchain;
    }

    fs::path cache() const { return m_temp / "ZARN_Builds"; }
    // Composes the current location of a build folder as the code under test does: build, then the
    // name made of key and profile.
    fs::path build(std::string_view key, std::string_view profile) const {
        return cache() / "build" / build_folder_name(key, profile);
    }

    // Declared before m_toolchain, whose initialiser reads it.
    TempDir m_temp;
    fs::path m_toolchain = m_temp / "data" / "sysroot";
    sysroot::Sysroot m_sysroot;
};

TEST_F(BoardInvalidation, RemovesEveryEntryOfTheBoardOnceAndCountsItsBytes) {
    const fqbn::BoardTarget fqbn = fqbn::BoardTarget::decode("arduino:avr:nano:cpu=atmega328old").value();
    const auto keys = cache_key_aliases(fqbn);
    // This board must have two distinct keys for the test to cover aliases; stopping here also
    // keeps keys[1] below within bounds.
    ASSERT_EQ(keys.size(), 2U);
    const std::string primary = fqbn_cache_key_of(fqbn);
    // The aliases come sorted by text, so the current key may stand at either index.
    const std::string other = keys[0] == primary ? keys[1] : keys[0];

    // Current and retired profile folders, under both keys, old location, metadata, dependency objects.
    write_bytes(build(primary, "qfast2") / "core/core.a", 100);
    // Each write from here makes one entry with its own size, so a wrong total hints at which
    // entry was missed or counted in excess.
    write_bytes(build(primary, "qfast") / "x.o", 10);
    write_bytes(build(other, "rel") / "y.o", 20);
    write_bytes(cache() / build_folder_name(primary, "pfast2") / "z.o", 30);
    write_bytes(cache() / "metadata" / ("meta_" + primary + "_rel.json"), 1);
    write_bytes(cache() / "metadata" / ("warmup_success_" + other + "_qfast2"), 2);
    write_bytes(cache() / "metadata" / ("release_core_seed_certificate_" + primary + "_rel.json"), 3);
    write_bytes(cache() / "dep_obj_cache" / primary / "lib.o", 4);
    // A link inside a build folder into a folder outside: removed as a link, its target kept and not counted.
    write_bytes(m_temp / "outside/precious", 5000);
    // Lies inside a folder that is removed, so it adds neither an entry nor any of the 5000 bytes.
    fs::create_directory_symlink(m_temp / "outside", build(primary, "qfast2") / "libraries");
    // Snapshots in both prebuilt repositories.
    write_bytes(m_toolchain / "prebuilt_cores" / build_folder_name(primary, "qfast2") / "core/core.a", 7);
    // The second repository is beside the toolchain root, not in it, and this snapshot uses the
    // other key.
    write_bytes(
        m_toolchain.parent_path() / "prebuilt_cores" / build_folder_name(other, "sfast2") / "core/core.a", 8);
    // Not this board's: another board, a first-project generation folder, an unknown metadata file.
    const std::string uno = fqbn_cache_key_of(fqbn::BoardTarget::decode("arduino:avr:uno").value());
    write_bytes(build(uno, "qfast2") / "core/core.a", 9);
    // Carries the board's own folder name but one level deeper, under q0, where no candidate path
    // points.
    write_bytes(cache() / "build/q0" / build_folder_name(primary, "qfast2") / "core/core.a", 9);
    write_bytes(cache() / "metadata" / ("native_relink_" + primary + "_rel.json"), 9);

    const auto result = invalidate_board_build_caches(cache(), m_sysroot, fqbn, PrebuiltSnapshots::remove);
    ASSERT_TRUE(result) << result.error().message;
    // Ten entries: four build folders, three metadata files, one dependency object folder and two
    // snapshots, 185 bytes together.
    EXPECT_EQ(*result, (InvalidationResult{10, 100 + 10 + 20 + 30 + 1 + 2 + 3 + 4 + 7 + 8}));
    EXPECT_FALSE(fs::exists(build(primary, "qfast2")));
    EXPECT_FALSE(fs::exists(m_toolchain / "prebuilt_cores" / build_folder_name(primary, "qfast2")));
    EXPECT_TRUE(fs::is_regular_file(m_temp / "outside/precious"));
    EXPECT_TRUE(fs::exists(build(uno, "qfast2")));
    EXPECT_TRUE(fs::exists(cache() / "build/q0"));
    EXPECT_TRUE(fs::exists(cache() / "metadata" / ("native_relink_" + primary + "_rel.json")));

    // A repeated run finds no candidate on disk and succeeds with zero counts.
    const auto again = invalidate_board_build_caches(cache(), m_sysroot, fqbn, PrebuiltSnapshots::remove);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, InvalidationResult{});
}

TEST_F(BoardInvalidation, PreservedSnapshotsSurvive) {
    const fqbn::BoardTarget fqbn = fqbn::BoardTarget::decode("arduino:avr:uno").value();
    const std::string key = fqbn_cache_key_of(fqbn);
    const fs::path snapshot = m_toolchain / "prebuilt_cores" / build_folder_name(key, "qfast2");
    write_bytes(snapshot / "core/core.a", 7);
    write_bytes(build(key, "qfast2") / "core/core.a", 11);

    const auto result = invalidate_board_build_caches(cache(), m_sysroot, fqbn, PrebuiltSnapshots::preserve);
    ASSERT_TRUE(result);
    // Only the build folder's 11 bytes are counted; the snapshot's 7 must not show up in the
    // total.
    EXPECT_EQ(*result, (InvalidationResult{1, 11}));
    EXPECT_TRUE(fs::exists(snapshot / "core/core.a"));
}

TEST(InvalidationResult, CountsSaturate) {
    // One entry more reaches the maximum exactly, while 10 bytes more would pass it by 5, so both
    // the plain and the clamped sum are covered.
    InvalidationResult result{UINT64_MAX - 1, UINT64_MAX - 5};
    result.add_removed(10);
    EXPECT_EQ(result, (InvalidationResult{UINT64_MAX, UINT64_MAX}));
    // Adding to counts already at the maximum must leave them there, not wrap to 0.
    result.add(InvalidationResult{1, 1});
    EXPECT_EQ(result, (InvalidationResult{UINT64_MAX, UINT64_MAX}));
}

// Labels outside qualification, the one lacking the colon included, pass with no evidence at all.
// The padded label is recognised and fails for want of a warning count although a size line is
// present; the last case has the count but no size line.
TEST(QualificationReuse, NeedsSizeAndWarningEvidenceOnlyForBoardQualification) {
    const std::vector<std::string> sized{"Sketch uses 924 bytes (2%) of program storage space."};
    const std::vector<std::string> unsized{"Linking everything together..."};
    struct Case {
        std::optional<std::string_view> label;
        // Points at one of the two lists above, which outlive the table.
        const std::vector<std::string>* lines;
        bool warning_count;
        bool expected;
    } const cases[] = {
        {std::nullopt, &unsized, false, true},          {"ai-candidate:x", &unsized, false, true},
        {"board-qualification", &unsized, false, true}, {"  board-qualification:uno  ", &sized, false, false},
        {"board-qualification:", &sized, true, true},   {"board-qualification:uno", &unsized, true, false},
    };
    for (const Case& c : cases) {
        // Names the label in a failure message, as the expectation is the same line for each case.
        SCOPED_TRACE(std::string(c.label.value_or("<none>")));
        EXPECT_EQ(qualification_reuse_evidence_present(c.label, *c.lines, c.warning_count), c.expected);
    }
}

}  // namespace
}  // namespace zarn::engine::pipeline::build_cache
