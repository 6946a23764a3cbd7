/*
 * Checks marker removal on real files: the marker goes, the state file stays, and a folder under
 * the marker's name is refused.
 */
#include "engine/pipeline/native_relink_manifests/dirty_marker_clearing.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::pipeline {
namespace {

namespace fs = std::filesystem;
using native_relink::NativeRelinkGateCode;

TEST(DirtyMarkerClearing, RemovesTheMarkerOfTheStateAndLeavesAFolderInPlace) {
    testing::TempDir temp;
    const fs::path state = temp / "native_relink_k_release.json";
    testing::write_tree_file(state, "{}");
    testing::write_tree_file(state.string() + ".dirty", "{}");
    ASSERT_TRUE(clear_retained_dirty_marker(state));
    EXPECT_FALSE(fs::exists(state.string() + ".dirty"));
    EXPECT_TRUE(fs::exists(state));
    // The second call finds no marker and still succeeds, so clearing can be repeated.
    EXPECT_TRUE(clear_retained_dirty_marker(state)) << "no marker left is fine";

    // The name is free again after the removals above, so a folder can take it.
    fs::create_directory(state.string() + ".dirty");
    const auto refused = clear_retained_dirty_marker(state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, NativeRelinkGateCode::UnsafeFilesystemEntry);
    EXPECT_TRUE(fs::is_directory(state.string() + ".dirty"));
    // A bare file name has no parent folder, so the marker path itself is refused before any
    // removal.
    EXPECT_EQ(clear_retained_dirty_marker("state.json").error().detail, "state path has no parent");
}

}  // namespace
}  // namespace zarn::engine::pipeline
