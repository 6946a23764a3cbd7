/*
 * Checks the install log through one sequence on a single temp folder: missing file, two entries,
 * oversized file, rotation and an unusable data root.
 */
#include "app/libraries/install_debug_log.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/test_support.hpp"

namespace zarn::app::libraries {
namespace {

namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// The steps build on each other, since each one uses the file that the step before it left.
TEST(InstallDebugLog, AppendsStampedEntriesAndStaysBounded) {
    TempDir temp;
    EXPECT_EQ(read_install_debug_log(temp.path()).value(),
              "No log file found at " + (temp.path() / "install_debug.log").string());
    append_install_debug_log(temp.path(), "first");
    append_install_debug_log(temp.path(), "two\nlines");
    // regex_match must cover the whole text, so stray bytes before, between or after the two
    // entries fail the test.
    EXPECT_TRUE(std::regex_match(read_install_debug_log(temp.path()).value(),
                                 std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] first\n)"
                                            R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] two\nlines\n)")));

    // Ten bytes over the limit: reading drops them from the front, and the next append finds the
    // file too large and rotates it.
    write_tree_file(temp.path() / "install_debug.log", std::string(k_install_debug_log_max_bytes + 10, 'x'));
    EXPECT_EQ(read_install_debug_log(temp.path())->size(), k_install_debug_log_max_bytes);
    append_install_debug_log(temp.path(), "after rotation");
    EXPECT_TRUE(fs::exists(temp.path() / "install_debug.log.1"));
    EXPECT_TRUE(read_install_debug_log(temp.path())->ends_with("] after rotation\n"));
    // A data root that cannot take the file does not disturb the caller.
    append_install_debug_log(temp.path() / "missing", "lost");
}

}  // namespace
}  // namespace zarn::app::libraries
