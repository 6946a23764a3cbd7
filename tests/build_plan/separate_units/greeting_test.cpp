/*
 * Checks that streaming a std::string in this file gives its text unchanged.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

TEST(SeparateUnits, AnotherFilesLocalOperatorLeavesThisOneAlone) {
    std::ostringstream out;
    out << std::string("hello");
    EXPECT_EQ(out.str(), "hello");
}
