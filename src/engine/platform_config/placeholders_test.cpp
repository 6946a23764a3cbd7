#include "engine/platform_config/placeholders.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::platform_config {
namespace {

TEST(ExpandPropertyPlaceholders, ExpandsUntilStable) {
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
    PlatformPropertyMap properties = {{"a", "{b}"}, {"b", "{c}"}, {"c", "x{a}"}};
    expand_property_placeholders(properties);  // terminates; what remains keeps its placeholders
    EXPECT_NE(properties.at("a").find('{'), std::string::npos);
}

TEST(LatestVersionDirectory, PicksTheNewestByVersionOrder) {
    const struct {
        std::vector<std::string> folders;
        std::string newest;
    } cases[] = {
        {{"1.8.6", "1.8.10"}, "1.8.10"},
        {{"1.8", "1.8.0"}, "1.8.0"},
        {{"3.3.5", "3.3.6-cn"}, "3.3.6-cn"},
        {{"7.3.0-atmel3.6.1-arduino7", "7.3.5"}, "7.3.5"},
        {{"5.4.0-atmel3.6.2-debian3", "5.4.0"}, "5.4.0"},
        {{"latest"}, "latest"},
    };
    for (const auto& c : cases) {
        testing::TempDir root;
        for (const auto& name : c.folders) {
            std::filesystem::create_directory(root / name);
        }
        testing::write_file(root / "9.9.9", "a file is no version folder");
        const auto newest = latest_version_directory(root.path());
        ASSERT_TRUE(newest) << newest.error().message;
        EXPECT_EQ(newest->filename(), c.newest);
    }

    testing::TempDir only_file;
    testing::write_file(only_file / "1.0.0", "");
    EXPECT_EQ(latest_version_directory(only_file.path()).error().message, "No version directories found");
    const auto missing = latest_version_directory(only_file / "nope");
    EXPECT_EQ(missing.error().message, "Cannot read " + (only_file / "nope").string());
    EXPECT_EQ(missing.error().causes.size(), 1u);
}

}  // namespace
}  // namespace zarn::engine::platform_config
