/*
 * Plants real folders in a temporary tree, runs the sweep once and compares by name what is left.
 * Ended and running process ids are paired with the same hex suffix, so for those names the state
 * of the process alone decides between removal and survival. The ended id comes from a child
 * process that is reaped before the tree is built.
 */
#include "cli/core_commands/staging_folders.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "tests/support/test_support.hpp"

namespace zarn::cli {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// The id of a process that has ended and been reaped.
pid_t ended_process() {
    const pid_t child = ::fork();
    // The child leaves through `_exit`, so the exit handlers and buffered output it inherited from
    // the test program do not run a second time.
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // The wait above comes first because an unreaped child is a zombie, and its id would still
    // count as an existing process.
    return child;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(StagingFolders, NamesCarryTheProcessAndAreUnique) {
    const auto first = staging_folder_name("package");
    const auto second = staging_folder_name("package");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(
        std::regex_match(*first, std::regex("package-" + std::to_string(::getpid()) + "-[0-9a-f]{32}")))
        << *first;
    EXPECT_NE(*first, *second);
}

TEST(StagingFolders, SweepRemovesOnlyWhatEndedProcessesLeft) {
    TempDir temp;
    const fs::path tmp = temp / "tmp";
    const std::string hex(32, 'a');
    const std::string gone = std::to_string(ended_process());
    const std::string running = std::to_string(::getpid());
    const std::vector<std::string> abandoned = {
        "package-" + gone + "-" + hex, ".package-" + gone + "-" + hex + ".zarn-extract-" + hex,
        "uninstall-" + gone + "-" + hex,
        "package-" + hex,  // an earlier version's folder, which names no process
    };
    // Each group fails the pattern differently: the process still runs, the suffix is not 32 hex
    // digits, the kind is "packages" instead of "package", or nothing matches at all.
    const std::vector<std::string> kept = {
        "package-" + running + "-" + hex,
        ".package-" + running + "-" + hex + ".zarn-extract-" + hex,
        "package-" + gone + "-short",
        "packages-" + gone + "-" + hex,
        "notes",
    };
    for (const auto& name : abandoned) {
        fs::create_directories(tmp / name / "bin");
        write_file(tmp / name / "bin" / "tool", "x");
    }
    for (const auto& name : kept) {
        fs::create_directories(tmp / name);
        write_file(tmp / name / "file", "x");
    }
    // A link named like an abandoned folder, and one inside such a folder: neither is followed.
    fs::create_directories(temp / "outside");
    write_file(temp / "outside" / "keep", "mine");
    // The suffix of "b" keeps the link from colliding with the "uninstall" folder planted above.
    fs::create_directory_symlink(temp / "outside", tmp / ("uninstall-" + gone + "-" + std::string(32, 'b')));
    fs::create_directory_symlink(temp / "outside", tmp / abandoned[0] / "link");

    sweep_abandoned_staging(tmp);

    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("uninstall-" + gone + "-" + std::string(32, 'b'));
    EXPECT_EQ(names_in(tmp), expected);
    EXPECT_EQ(testing::read_file(temp / "outside" / "keep"), "mine");
    // A missing folder must be tolerated; returning normally is the whole check.
    sweep_abandoned_staging(temp / "missing");
}

}  // namespace
}  // namespace zarn::cli
