#include "base/text/version_order.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

TEST(CompareVersions, OrdersPairs) {
    const struct {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    } cases[] = {
        {"1.10.0", "1.9.0", std::strong_ordering::greater},
        {"1.0.0-rc.1", "1.0.0", std::strong_ordering::less},
        {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", std::strong_ordering::less},
        {"1.0.0-beta.2", "1.0.0-beta.11", std::strong_ordering::less},
        {"1.0.0-rc.1", "1.0.0-beta.11", std::strong_ordering::greater},
        {"1.0.0+a", "1.0.0+b", std::strong_ordering::less},
        {"1.0.0", "1.0.0+a", std::strong_ordering::less},
        {"1.0.0+2", "1.0.0+10", std::strong_ordering::less},
        {"1.0.0+01", "1.0.0+1", std::strong_ordering::less},  // numerically equal: raw bytes decide
        {"2.0.0", "2.0.0", std::strong_ordering::equal},
        {"latest", "0.0.0", std::strong_ordering::less},
        {"1.0.0", "1.0", std::strong_ordering::greater},
        {"1.0", "1.0.1", std::strong_ordering::less},     // unparsable before parsable
        {"1.0", "1.0.0.0", std::strong_ordering::less},   // both unparsable: bytes, prefix first
        {"01.0.0", "1.0.0", std::strong_ordering::less},  // leading zero makes it unparsable
        {"1.0.0-01", "1.0.0-1", std::strong_ordering::less},
        {"v1.0.0", "0.1.0", std::strong_ordering::less},
        {"18446744073709551616.0.0", "0.0.1", std::strong_ordering::less},  // overflow: unparsable
        {"18446744073709551615.0.0", "0.0.1", std::strong_ordering::greater},
        {"1.0.0-", "1.0.0", std::strong_ordering::less},  // empty pre-release: unparsable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_versions(c.a, c.b), c.expected);
        EXPECT_EQ(compare_versions(c.b, c.a), 0 <=> (c.expected <=> 0));
    }
}

TEST(CompareVersions, SortsAnIndexIntoOneTotalOrder) {
    std::vector<std::string> versions = {"1.8.6",      "latest",        "1.8.10", "1.8.6+build.2",
                                         "1.8.6-rc.1", "1.8.6+build.1", "beta"};
    std::ranges::sort(versions, [](const std::string& a, const std::string& b) {
        return compare_versions(a, b) == std::strong_ordering::less;
    });
    EXPECT_EQ(versions, (std::vector<std::string>{"beta", "latest", "1.8.6-rc.1", "1.8.6", "1.8.6+build.1",
                                                  "1.8.6+build.2", "1.8.10"}));
}

}  // namespace
}  // namespace zarn::text
