/*
 * Runs the marker naming and the removal functions against real files in a temporary folder.
 * Refusals are compared as whole error values, code and text together, and the file system is then
 * inspected to show that a refused entry was left alone.
 */
#include "engine/native_relink/avr/state_files.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(StateFiles, DirtyMarkerLiesBesideTheStateFile) {
    EXPECT_EQ(dirty_marker_path("/cache/meta/native_relink_k_release.json"),
              fs::path("/cache/meta/native_relink_k_release.json.dirty"));
    // A bare name has no parent. The last part of /cache/.. is "..", which is valid UTF-8 but no
    // safe file name. The byte 0xff never occurs in UTF-8, so the third path fails the earlier
    // encoding check.
    for (const auto& [path, detail] : std::initializer_list<std::pair<fs::path, std::string>>{
             {"state.json", "state path has no parent"},
             {"/cache/..", "state file name or suffix is unsafe"},
             {"/cache/bad\xff.json", "state file name is not UTF-8"}}) {
        SCOPED_TRACE(path.string());
        const auto marker = dirty_marker_path(path);
        ASSERT_FALSE(marker);
        EXPECT_EQ(marker.error(), (NativeRelinkGateError{NativeRelinkGateCode::InvalidPath, detail}));
    }
}

TEST(StateFiles, RemovesOnlyOrdinaryFiles) {
    TempDir temp;
    testing::write_tree_file(temp / "state.json", "{}");
    ASSERT_TRUE(remove_state_file(temp / "state.json"));
    EXPECT_FALSE(fs::exists(temp / "state.json"));
    EXPECT_TRUE(remove_state_file(temp / "state.json")) << "already gone";

    fs::create_directory(temp / "folder.dirty");
    testing::write_tree_file(temp / "target.json", "{}");
    fs::create_symlink(temp / "target.json", temp / "link.dirty");
    for (const fs::path& refused : {temp / "folder.dirty", temp / "link.dirty"}) {
        const auto removed = remove_state_file(refused);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(),
                  (NativeRelinkGateError{NativeRelinkGateCode::UnsafeFilesystemEntry,
                                         "refusing to remove non-regular state file: " + refused.string()}));
        // symlink_status examines the link itself, so this proves that the link survived and not
        // merely its target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(refused)));
    }
    // Removal must not reach through the link either.
    EXPECT_TRUE(fs::exists(temp / "target.json"));
}

TEST(StateFiles, PairRemovalStartsWithTheBackupAndStopsAtAFailure) {
    TempDir temp;
    testing::write_tree_file(temp / "manifest.json", "{}");
    // A folder in the backup's place makes the first of the two removals fail.
    fs::create_directory(temp / "backup.ino");
    ASSERT_FALSE(remove_state_file_pair(temp / "manifest.json", temp / "backup.ino"));
    EXPECT_TRUE(fs::exists(temp / "manifest.json")) << "the manifest stays while its backup is refused";

    fs::remove(temp / "backup.ino");
    testing::write_tree_file(temp / "backup.ino", "void setup() {}");
    EXPECT_TRUE(remove_state_file_pair(temp / "manifest.json", temp / "backup.ino"));
    EXPECT_FALSE(fs::exists(temp / "manifest.json"));
    EXPECT_FALSE(fs::exists(temp / "backup.ino"));
    // Both files are gone by now, so a repeated call must succeed.
    EXPECT_TRUE(remove_state_file_pair(temp / "manifest.json", temp / "backup.ino")) << "absent pair";
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
