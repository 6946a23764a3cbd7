/*
 * Checks that the reported path and the kernel's link lead to the same file. Device and inode are
 * compared together, since an inode number is unique only within its file system.
 */
#include "platform/fs/running_program.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/fs/disk.hpp"

namespace zarn::platform::fs {
namespace {

TEST(RunningProgram, IsWhereTheFileThatRunsIs) {
    const auto program = running_program();
    ASSERT_TRUE(program) << program.error().message();
    EXPECT_TRUE(program->is_absolute()) << *program;
    struct stat named {};
    struct stat running {};
    ASSERT_EQ(disk::look_following(program->c_str(), named), 0) << *program;
    ASSERT_EQ(disk::look_following(k_running_program_link, running), 0);
    EXPECT_EQ(named.st_dev, running.st_dev);
    EXPECT_EQ(named.st_ino, running.st_ino);
}

}  // namespace
}  // namespace zarn::platform::fs
