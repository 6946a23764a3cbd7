/*
 * Runs the in-place expansion on small maps and compares the whole result, so untouched properties
 * are checked too. A separate test covers a cycle that never settles.
 */
#include "engine/platform_config/placeholders.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::platform_config {
namespace {

TEST(ExpandPropertyPlaceholders, ExpandsUntilStable) {
    // "{a b}" stays although such a property exists, because a blank cannot be part of a name.
    const struct {
        PlatformPropertyMap input;
        PlatformPropertyMap expanded;
    } cases[] = {
        {{{"a", "{b}/x"}, {"b", "{c}"}, {"c", "y"}}, {{"a", "y/x"}, {"b", "y"}, {"c", "y"}}},
        {{{"a", "{a}"}}, {{"a", "{a}"}}},
        {{{"a", "{b}"}, {"b", "{a}"}}, {{"a", "{b}"}, {"b", "{a}"}}},
        {{{"a", "{missing} {b}"}, {"b", "1"}}, {{"a", "{missing} 1"}, {"b", "1"}}},
        {{{"a", "{{b}}"}, {"b", "1"}}, {{"a", "{1}"}, {"b", "1"}}},
        {{{"a", "{a b} {} {"}, {"a b", "no"}}, {{"a", "{a b} {} {"}, {"a b", "no"}}},
        {{{"a", "{tools.x-y.path}/{n\u00e9}"}, {"tools.x-y.path", "/t"}, {"n\u00e9", "v"}},
         {{"a", "/t/v"}, {"tools.x-y.path", "/t"}, {"n\u00e9", "v"}}},
    };
    for (const auto& c : cases) {
        PlatformPropertyMap properties = c.input;
        expand_property_placeholders(properties);
        EXPECT_EQ(properties, c.expanded);
    }
}

TEST(ExpandPropertyPlaceholders, LongCyclesStopAfterTheLastPass) {
    // No value names its direct user, so the cycle check lets the first step through. Only a
    // remaining brace is tested, as the exact text depends on the map's iteration order.
    PlatformPropertyMap properties = {{"a", "{b}"}, {"b", "{c}"}, {"c", "x{a}"}};
    expand_property_placeholders(properties);  // terminates; what remains keeps its placeholders
    EXPECT_NE(properties.at("a").find('{'), std::string::npos);
}

}  // namespace
}  // namespace zarn::engine::platform_config
