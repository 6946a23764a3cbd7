/*
 * Runs the sweep of abandoned folders twice beside a child process that owns one of them: once
 * while the child lives and once after it was killed. Other entries with similar names show what
 * the sweep leaves alone.
 */
#include "platform/fs/owned_folder.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fs/temp_file.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;

// An empty part is refused, so the bare prefix does not count as a numbered name.
bool is_digit_part(std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

// A process that owns `folder` until it is killed, as an install killed on its way does.
pid_t own_until_killed(const stdfs::path& folder) {
    // The child sends one byte when the folder is locked and filled; the parent's read waits for
    // it.
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        stdfs::create_directory(folder);
        // SIGKILL runs no destructors, so the folder stays behind while the kernel lets go of the
        // lock.
        const OwnedFolder owned(folder);
        testing::write_file(folder / "half-made", "x");
        (void)::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return child;
}

TEST(OwnedFolder, AFolderWhoseOwnerWasKilledIsSweptAndOneInUseStays) {
    testing::TempDir temp;
    const stdfs::path killed = temp / "_temp_1";
    const pid_t owner = own_until_killed(killed);
    // Made before its owner, which opens and locks the folder when constructed.
    stdfs::create_directory(temp / "_temp_2");
    const OwnedFolder in_use(temp / "_temp_2");
    stdfs::create_directories(temp / "_temp_x" / "kept");
    stdfs::create_directories(temp / "elsewhere" / "kept");
    stdfs::create_directory_symlink(temp / "elsewhere", temp / "_temp_3");
    testing::write_file(temp / "_temp_4", "a file of that name");

    remove_abandoned_folders(temp.path(), "_temp_", is_digit_part);
    EXPECT_TRUE(stdfs::exists(killed / "half-made"));

    ::kill(owner, SIGKILL);
    // Waiting for the child makes sure that its descriptors are closed, and the lock with them,
    // before the second sweep.
    int status = 0;
    ::waitpid(owner, &status, 0);
    remove_abandoned_folders(temp.path(), "_temp_", is_digit_part);
    EXPECT_FALSE(stdfs::exists(killed));
    EXPECT_TRUE(stdfs::is_directory(temp / "_temp_2"));
    EXPECT_TRUE(stdfs::is_directory(temp / "_temp_x" / "kept"));
    EXPECT_TRUE(stdfs::is_directory(temp / "elsewhere" / "kept"));
    // A link of the name goes as itself; where it leads keeps its content.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(temp / "_temp_3")));
    EXPECT_TRUE(stdfs::is_regular_file(temp / "_temp_4"));
}

}  // namespace
}  // namespace zarn::platform::fs
