// The file clock a test moves by hand reaches only the test build of the programs it starts.

#include <string>

#include <gtest/gtest.h>

#include "platform/fs/clock_jumps.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

// A program that took its file clock from its environment could be made to take a file changed just now
// for one that settled long ago: no shipped program holds the setting's name, the test build does.
TEST(TestClockBuild, NoShippedProgramTakesAFileClockFromItsEnvironment) {
    const std::string setting(platform::fs::testing::k_file_clock_setting);
    for (const char* program : {"arduino-cli", "resources/bin/arduino-cli", "corvane", "update-helper"}) {
        SCOPED_TRACE(program);
        const std::string bytes = read_file(program_path(program));
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.find(setting), std::string::npos);
    }
    EXPECT_NE(read_file(test_clock_program_path("arduino-cli")).find(setting), std::string::npos);
}

}  // namespace
}  // namespace zarn::testing
