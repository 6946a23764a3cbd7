/*
 * Checks the verdicts of `is_system_folder` on a table of paths judged with one fixed home, then
 * with no home and with root's.
 */
#include "platform/dirs/system_folders.hpp"

#include <gtest/gtest.h>

namespace zarn::platform::dirs {
namespace {

TEST(SystemFolders, TellsTheSystemsFoldersFromTheUsers) {
    // /etcetera and /usrlocal/x share only letters with /etc and /usr, so a match has to end at a
    // component boundary.
    const struct {
        const char* folder;
        bool system;
    } cases[] = {
        {"/", true},
        {"/etc", true},
        {"/etc/ssh", true},
        {"/usr/share/doc", true},
        {"/var/lib/x", true},
        {"/proc/self", true},
        {"/lib64", true},
        {"/run", true},
        {"/run/user", true},
        {"/run/lock/x", true},
        {"/home", true},
        {"/home/ada", true},
        {"/home/ada/", true},
        {"/home/ada/Documents/../", true},
        {"/home/ada/Documents", false},
        {"/home/bob", false},
        {"/tmp/zarn-test-1/projects", false},
        {"/run/user/1000/zarn/projects", false},
        {"/run/media/ada/stick", false},
        {"/media/ada/stick", false},
        {"/etcetera", false},
        {"/usrlocal/x", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(is_system_folder(row.folder, "/home/ada"), row.system);
    }
    // With no home given, /home/ada is like any other folder.
    EXPECT_FALSE(is_system_folder("/home/ada", ""));
    EXPECT_TRUE(is_system_folder("/root", "/root"));
    // Below the home a folder is the user's own, even under /root.
    EXPECT_FALSE(is_system_folder("/root/Documents/Ostrel/Projects", "/root"));
}

}  // namespace
}  // namespace zarn::platform::dirs
