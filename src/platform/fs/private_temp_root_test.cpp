/*
 * Tests the choice of location and the folder check on made-up values, without touching the disk,
 * then the creation of real folders. The disk test works in a temporary folder, apart from its
 * last line, which uses the actual location of the user running it.
 */
#include "platform/fs/private_temp_root.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

using zarn::testing::TempDir;

TEST(PrivateTempRoot, ChoosesRuntimeFolderOnlyWhenAbsolute) {
    EXPECT_EQ(private_temp_root_path("/run/user/1000", 1000), "/run/user/1000/zarn");
    EXPECT_EQ(private_temp_root_path(std::nullopt, 1000), "/tmp/zarn-1000");
    EXPECT_EQ(private_temp_root_path("", 0), "/tmp/zarn-0");
    EXPECT_EQ(private_temp_root_path("relative/run", 42), "/tmp/zarn-42");
}

TEST(PrivateTempRoot, ChecksKindOwnerAndMode) {
    struct stat status {};
    status.st_mode = S_IFDIR | 0700;
    status.st_uid = 1000;
    EXPECT_TRUE(check_private_folder("/p", status, 1000));
    EXPECT_EQ(check_private_folder("/p", status, 1001).error().message,
              "private temporary folder belongs to another user: /p");
    status.st_mode = S_IFDIR | 0710;
    EXPECT_EQ(check_private_folder("/p", status, 1000).error().message,
              "private temporary folder is open to other users: /p");
    // The mode is open to others too, but the kind is checked first and decides the message.
    status.st_mode = S_IFLNK | 0777;
    EXPECT_EQ(check_private_folder("/p", status, 1000).error().message,
              "private temporary folder is not a real folder: /p");
}

TEST(PrivateTempRoot, CreatesPrivateFolderAndRefusesUnsafeOnes) {
    TempDir dir;
    const uid_t uid = ::getuid();
    // This mask cuts the 0700 given to mkdir down to 0500, so the mode expected below is reached
    // only through the later fchmod. The mask is process-wide and is put back before the first
    // assertion, which could leave the test early.
    const mode_t old_mask = ::umask(0277);
    const auto created = ensure_private_folder(dir / "fresh", uid);
    ::umask(old_mask);
    ASSERT_TRUE(created);
    struct stat status {};
    ASSERT_EQ(::lstat((dir / "fresh").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // The second call finds the folder in place and accepts it through the EEXIST path.
    EXPECT_TRUE(ensure_private_folder(dir / "fresh", uid));

    std::filesystem::create_directory_symlink(dir / "fresh", dir / "link");
    EXPECT_EQ(ensure_private_folder(dir / "link", uid).error().message,
              "private temporary folder is not a real folder: " + (dir / "link").string());

    // The mode is set by chmod because that of a newly created folder depends on the umask.
    std::filesystem::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    EXPECT_EQ(ensure_private_folder(dir / "open", uid).error().message,
              "private temporary folder is open to other users: " + (dir / "open").string());

    EXPECT_TRUE(private_temp_root());
}

}  // namespace
}  // namespace zarn::platform::fs
