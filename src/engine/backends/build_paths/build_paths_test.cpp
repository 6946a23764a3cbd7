/*
 * Builds a small tree on disk with folders, a file and links, then checks which paths
 * resolve_in_builds_root accepts.
 */
#include "engine/backends/build_paths/build_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace zarn::engine::backends {
namespace {

using zarn::testing::TempDir;

TEST(BuildPaths, ResolvesOnlyRealFoldersBelowTheBuildRoot) {
    TempDir temp;
    const auto root = temp / "ZARN_Builds";
    std::filesystem::create_directories(root / "v9/session/build");
    std::filesystem::create_directories(temp / "outside");
    zarn::testing::write_file(root / "v9/file", "");
    std::filesystem::create_directory_symlink(temp / "outside", root / "v9/linked");
    std::filesystem::create_directory_symlink(root / "v9", temp / "root-link");

    // The result is canonical, so it equals the given path only while no link lies on the way to
    // the temporary folder.
    EXPECT_EQ(resolve_in_builds_root(root, root / "v9/session/build"), root / "v9/session/build");
    // In order: the root itself, a relative path, a missing folder, a file, a link, a ".." that
    // would lead back to a valid folder, and two paths outside the root.
    const std::vector<std::filesystem::path> refused = {
        root,
        "ZARN_Builds/v9",
        root / "v9/missing",
        root / "v9/file",
        root / "v9/linked",
        root / "v9/session/../session",
        temp / "outside",
        root / "../outside",
    };
    for (const auto& path : refused) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(resolve_in_builds_root(root, path), std::nullopt);
    }
    // A root that is itself a link is no root.
    EXPECT_EQ(resolve_in_builds_root(temp / "root-link", temp / "root-link/session"), std::nullopt);
}

}  // namespace
}  // namespace zarn::engine::backends
