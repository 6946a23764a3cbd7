#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace {

std::ostream& operator<<(std::ostream& out, const std::string& text) {
    return out << "[A]" << text.c_str();
}

}  // namespace

TEST(SeparateUnits, AFileLocalOperatorServesItsOwnFile) {
    std::ostringstream out;
    out << std::string("hello");
    EXPECT_EQ(out.str(), "[A]hello");
}
