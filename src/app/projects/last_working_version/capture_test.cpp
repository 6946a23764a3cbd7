// The pure rules of a capture: where libraries may be restored, how flash segments bind and where manifest
// paths may point. The capture itself is tested on a real build in tests/integration/projects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/projects/last_working_version/dependency_restore.hpp"
#include "app/projects/last_working_version/firmware_snapshot.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::projects::last_working_version {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Containment is decided on text, so none of these folders has to exist for the test.
TEST(ManagedLibraryRoots, APathMustLieStrictlyBelowARoot) {
    const std::vector<fs::path> roots{"/data/libraries/"};
    EXPECT_TRUE(is_within_managed_library_roots("/data/libraries/Servo", roots));
    // Outer spaces are trimmed and backslashes become slashes before the comparison.
    EXPECT_TRUE(is_within_managed_library_roots(" \\data\\libraries\\Servo ", roots));
    EXPECT_FALSE(is_within_managed_library_roots("/data/libraries", roots));
    // The compared prefix is the root plus a slash, which keeps out a sibling whose name merely
    // begins like the root.
    EXPECT_FALSE(is_within_managed_library_roots("/data/libraries-old/Servo", roots));
    EXPECT_FALSE(is_within_managed_library_roots("/data/Libraries/Servo", roots));
    // A root of "/" is empty once its trailing slash is stripped, and an empty prefix admits
    // nothing.
    EXPECT_FALSE(is_within_managed_library_roots("/data/libraries/Servo", {"/"}));
}

TEST(FlashArgs, SegmentsMustFollowTheirAddresses) {
    // A refused row breaks the pairing of address and file: no address before a.bin, an option in
    // between, or 2^64, one past the largest 64-bit address. In the first row 0X and .BIN count
    // like lower case, and only the options are left over.
    const struct {
        std::string_view text;
        std::vector<std::string> options;  // empty with `refused`
        bool refused;
    } cases[] = {
        {"--flash_mode dio --flash_size 4MB\n0x1000 a.bin 0X8000 b.BIN\n",
         {"--flash_mode", "dio", "--flash_size", "4MB"},
         false},
        {"0x+10000 app.bin", {}, false},
        {"--flash_mode dio a.bin", {}, true},
        {"0x1000 --x a.bin", {}, true},
        {"0x10000000000000000 a.bin", {}, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        const auto bound = bind_flash_args_segments(row.text);
        if (row.refused) {
            // The assertion ends the test on the wrong outcome, so error() is read only when there
            // is an error.
            ASSERT_FALSE(bound);
            EXPECT_EQ(bound.error().message, "flash_args 中存在无法绑定烧录地址的固件段");
        } else {
            ASSERT_TRUE(bound) << bound.error().message;
            EXPECT_EQ(*bound, row.options);
        }
    }
}

TEST(ManifestPaths, RelativePathsStayInTheBuildFolder) {
    const testing::TempDir temp;
    write_file(temp / "a.bin", "a");
    EXPECT_EQ(*resolve_manifest_artifact_path(temp.path(), "./a.bin"), fs::canonical(temp / "a.bin"));
    // An absolute path is resolved on its own, whatever build folder is given.
    EXPECT_EQ(*resolve_manifest_artifact_path("/elsewhere", (temp / "a.bin").string()),
              fs::canonical(temp / "a.bin"));
    EXPECT_EQ(resolve_manifest_artifact_path(temp.path(), "../x.bin").error().message,
              "上传清单路径越界：../x.bin");
}

}  // namespace
}  // namespace zarn::app::projects::last_working_version
