/*
 * Checks three ways of clearing one board's compile cache: a deep refresh that leaves a forced
 * rebuild pending, an ordinary clear that cancels it and moves to a new generation, and a reset
 * after an install that keeps one validated snapshot core. A test lays out a small tree in a
 * temporary folder, runs the clear, compares the report and then looks at what is left on disk.
 * File sizes differ within a test, so the byte total shows which files were counted and which were
 * spared.
 */
#include "engine/pipeline/cache_clearing/compile_cache_reset.hpp"

#include <gtest/gtest.h>

#include "engine/pipeline/core_cache/core_cache_identity.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline::cache_clearing {
namespace {

namespace fs = std::filesystem;
using build_cache::build_folder_name;
using build_cache::fqbn_cache_key_of;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

constexpr std::string_view k_fqbn = "arduino:avr:nano:cpu=atmega328old";
const fqbn::BoardTarget k_board = fqbn::BoardTarget::decode(k_fqbn).value();

class CompileCacheReset : public ::testing::Test {
protected:
    // Only the toolchain root is made here. The cache folder appears when a test first writes
    // something below it, so a test that writes nothing there runs without one.
    void SetUp() override { fs::create_directories(m_sysroot.root); }

    fs::path cache() const { return m_temp / "ZARN_Builds"; }
    fs::path board_build(std::string_view profile) const {
        return cache() / "build" / build_folder_name(fqbn_cache_key_of(k_board), profile);
    }
    // True as soon as one marker of the board exists, under the primary key or a legacy one, so a
    // false result proves that none is left.
    bool any_marker() const {
        for (const auto& marker : build_cache::board_force_rebuild_marker_paths(cache(), k_board)) {
            if (fs::exists(marker)) {
                return true;
            }
        }
        return false;
    }

    // Must stay declared before m_sysroot, whose path is built from it during member
    // initialisation.
    TempDir m_temp;
    // The root lies one level down, so that a repository beside it, at parent/prebuilt_cores,
    // still falls inside the temporary folder.
    sysroot::Sysroot m_sysroot{m_temp / "parent" / "sysroot", nullptr};
    ProjectCacheGeneration m_generation;
};

TEST_F(CompileCacheReset, DeepRefreshOfAnEmptyBoardStillSchedulesAForcedRebuild) {
    // An older marker of the legacy key is retired in favour of the primary one.
    const auto markers = build_cache::board_force_rebuild_marker_paths(cache(), k_board);
    const fs::path primary = build_cache::force_rebuild_marker_path(cache(), k_board);
    // Takes whichever of the first two paths is not the primary one, so the test does not depend
    // on their order.
    const fs::path legacy = markers[0] == primary ? markers[1] : markers[0];
    write_tree_file(legacy, "force-rebuild-v1");

    const auto report = clear_board_compile_cache_dirs(cache(), m_sysroot, k_board);
    ASSERT_TRUE(report) << report.error().message;
    // Both counts stay 0 although the 16-byte legacy marker was removed: markers are not part of
    // the totals.
    EXPECT_EQ(
        json::serialize(*report),
        R"({"fqbn":"arduino:avr:nano:cpu=atmega328old","removed_entries":0,"removed_bytes":0,)"
        R"("force_rebuild_pending":true,"reset_scope":"exact-full-fqbn","ccache_store_preserved":true,)"
        R"("prebuilt_core_preserved":false,"prebuilt_core_validated":false,"force_ccache_recache":true})");
    EXPECT_EQ(read_file(primary), "force-rebuild-v1");
    EXPECT_FALSE(fs::exists(legacy));

    // The ordinary clear cancels the forced rebuild.
    const auto cleared = clear_first_project_compile_cache(cache(), m_sysroot, k_board, m_generation);
    ASSERT_TRUE(cleared);
    EXPECT_FALSE(any_marker());
}

TEST_F(CompileCacheReset, DeepRefreshCountsWhatItRemoved) {
    write_tree_file(board_build("qfast2") / "core/core.a", std::string(300, 'a'));
    write_tree_file(board_build("rel") / "sketch/s.o", std::string(20, 'b'));
    write_tree_file(m_sysroot.root / "prebuilt_cores" / board_build("qfast2").filename() / "core/core.a",
                    "cc");
    const auto report = clear_board_compile_cache_dirs(cache(), m_sysroot, k_board);
    ASSERT_TRUE(report);
    // An entry is a whole folder here, not its path components: two profiles of the board and one
    // prebuilt core, with 300 + 20 + 2 = 322 bytes.
    EXPECT_EQ(report->removed_entries, 3U);
    EXPECT_EQ(report->removed_bytes, 322U);
}

TEST_F(CompileCacheReset, OrdinaryClearRemovesEveryGenerationFolderAndAdvancesTheGeneration) {
    write_tree_file(board_build("sfast2") / "core/core.a", std::string(10, 'a'));
    // The folder name after build/ decides, not the sketch inside: q followed by digits only, such
    // as q0 and q12, is removed whatever project it holds, while q1a, qq and a plain file named q
    // stay.
    write_tree_file(cache() / "build/q0/sketch_other_qfast2/core/core.a", std::string(100, 'b'));
    write_tree_file(cache() / "build/q12/sketch_x_qfast2/x.o", std::string(1000, 'c'));
    write_tree_file(cache() / "build/q1a/keep", "k");
    write_tree_file(cache() / "build/qq/keep", "k");
    write_tree_file(cache() / "build/q", "k");
    // A link inside a generation folder into a folder outside counts nothing and its target survives.
    write_tree_file(m_temp / "outside/precious", std::string(5000, 'p'));
    fs::create_directory_symlink(m_temp / "outside", cache() / "build/q12/link");

    const auto report = clear_first_project_compile_cache(cache(), m_sysroot, k_board, m_generation);
    ASSERT_TRUE(report) << report.error().message;
    // The board's own folder, q0 and q12 make three entries with 10 + 100 + 1000 = 1110 bytes.
    // Counting the three one-byte files that stay would give 1113, and following the link would
    // add 5000.
    EXPECT_EQ(report->removed_entries, 3U);
    EXPECT_EQ(report->removed_bytes, 1110U);
    EXPECT_EQ(report->reset_scope, "first-project-full-fqbn");
    EXPECT_FALSE(report->force_rebuild_pending);
    EXPECT_FALSE(report->force_ccache_recache);
    EXPECT_EQ(m_generation.current(), 1U);
    EXPECT_FALSE(fs::exists(cache() / "build/q0"));
    EXPECT_FALSE(fs::exists(cache() / "build/q12"));
    EXPECT_TRUE(fs::exists(cache() / "build/q1a/keep"));
    EXPECT_TRUE(fs::exists(cache() / "build/qq/keep"));
    EXPECT_TRUE(fs::exists(cache() / "build/q"));
    EXPECT_TRUE(fs::exists(m_temp / "outside/precious"));

    // Nothing left, and no build folder at all: still a new generation.
    fs::remove_all(cache());
    const auto again = clear_first_project_compile_cache(cache(), m_sysroot, k_board, m_generation);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->removed_entries, 0U);
    // The generation counts clears and not removals: it goes from 1 to 2 although this call
    // removed nothing.
    EXPECT_EQ(m_generation.current(), 2U);
}

TEST_F(CompileCacheReset, ReadyInstallResetKeepsTheValidatedSnapshotCore) {
    const documents::CoreCacheIdentity quick_fast{7, std::string(k_fqbn), "qfast2", "signature", true, ""};
    // The only valid snapshot lies in the repository beside the toolchain root.
    const fs::path snapshot = m_temp / "parent/prebuilt_cores" / board_build("qfast2").filename();

    // No snapshot has been written yet, so the reset must refuse rather than clear a board that
    // has no validated core to fall back on.
    const auto refused = clear_ready_install_compile_cache(cache(), m_sysroot, k_board, quick_fast);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "ready-install cache reset requires an exact-target validated QuickFast Core");

    write_tree_file(snapshot / "core/core.a", "archive");
    // The identity stored here has to match the one handed to the reset; together with the archive
    // it turns the refusal above into a success.
    ASSERT_TRUE(core_cache::write_core_cache_identity(snapshot, quick_fast));
    write_tree_file(snapshot / "build/sketch.o", std::string(40, 'o'));
    write_tree_file(snapshot / "libraries/Servo/Servo.o", std::string(2, 'o'));
    write_tree_file(snapshot / "snapshot_meta.json", "{}");
    write_tree_file(snapshot / "snapshot_backup.ino", std::string(5, 'i'));
    write_tree_file(board_build("qfast2") / "core/core.a", std::string(100, 'a'));
    write_tree_file(build_cache::force_rebuild_marker_path(cache(), k_board), "force-rebuild-v1");

    const auto report = clear_ready_install_compile_cache(cache(), m_sysroot, k_board, quick_fast);
    ASSERT_TRUE(report) << report.error().message;
    // Five entries go: the snapshot's build (40), libraries (2), snapshot_meta.json (2) and
    // snapshot_backup.ino (5), and the board's build folder (100), 149 bytes in all. The marker is
    // removed too but again not counted.
    EXPECT_EQ(
        json::serialize(*report),
        R"({"fqbn":"arduino:avr:nano:cpu=atmega328old","removed_entries":5,"removed_bytes":149,)"
        R"("force_rebuild_pending":false,"reset_scope":"ready-install-project-full-fqbn",)"
        R"("ccache_store_preserved":true,"prebuilt_core_preserved":true,"prebuilt_core_validated":true,)"
        R"("force_ccache_recache":false})");
    EXPECT_TRUE(core_cache::has_core_cache_identity(snapshot, quick_fast));
    EXPECT_FALSE(fs::exists(snapshot / "build"));
    EXPECT_FALSE(fs::exists(snapshot / "libraries"));
    EXPECT_FALSE(any_marker());
}

}  // namespace
}  // namespace zarn::engine::pipeline::cache_clearing
