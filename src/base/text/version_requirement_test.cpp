#include "base/text/version_requirement.hpp"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

TEST(VersionRequirement, MatchesVersionsByOperatorAndPartialVersion) {
    const struct {
        const char* requirement;
        const char* version;
        bool matches;
    } cases[] = {
        {"=1.2.3", "1.2.3", true},
        {"=1.2", "1.2.9", true},
        {"=1.2", "1.3.0", false},
        {"1", "1.9.9", true},
        {"1", "2.0.0", false},
        {">1.2.3", "1.2.4", true},
        {">1.2", "1.2.9", false},
        {">1.2", "1.3.0", true},
        {">1", "2.0.0", true},
        {">=1.2", "1.2.0", true},
        {"<1.2", "1.1.9", true},
        {"<1.2", "1.2.0", false},
        {"<=1.2", "1.2.9", true},
        {"<=1.2", "1.3.0", false},
        {"<=1.2.3", "1.2.3", true},
        {"~1.2.3", "1.2.9", true},
        {"~1.2.3", "1.3.0", false},
        {"~1.2.3", "1.2.2", false},
        {"^1.2.3", "1.9.0", true},
        {"1.2.3", "2.0.0", false},
        {"^0.2.3", "0.2.9", true},
        {"^0.2.3", "0.3.0", false},
        {"^0.0.3", "0.0.3", true},
        {"^0.0.3", "0.0.4", false},
        {"^0.0", "0.0.7", true},
        {"^0.0", "0.1.0", false},
        {"3.0", "3.2.0", true},
        {"3.x", "3.7.1", true},
        {"3.0.*", "3.0.5", true},
        {"*", "9.9.9", true},
        {"*", "1.0.0-rc.1", false},
        {">=3.0.0, <3.1.0", "3.0.9", true},
        {" >=3.0.0 ,  <3.1.0 ", "3.1.0", false},
        {">=3.0.0, <3.1.0", "3.1.0-rc1", false},
        {">=3.1.0-rc1", "3.1.0-rc2", true},
        {">=3.1.0-rc1", "3.2.0-rc1", false},
        {">= 1.0.0", "1.0.0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.requirement) + " / " + c.version);
        const auto requirement = parse_version_requirement(c.requirement);
        ASSERT_TRUE(requirement.has_value());
        const auto version = parse_semantic_version(c.version);
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(version_requirement_matches(*requirement, *version), c.matches);
    }
}

TEST(VersionRequirement, RefusesTextsThatDoNotParseInFull) {
    for (const char* text : {"", " ", "3.0.7 junk", "v3.0.7", "01.2.3", "1.2.3.4", "1.*.3", ">*", "1.2-rc1",
                             "1.2.3-", ">=1.0.0,", "1.2.3+build", "=>1.0.0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_version_requirement(text).has_value());
    }
}

}  // namespace
}  // namespace zarn::text
