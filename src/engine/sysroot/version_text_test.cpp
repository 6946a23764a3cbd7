#include "engine/sysroot/version_text.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::sysroot {
namespace {

TEST(VersionText, Parses) {
    const ParsedVersion expected{1, 2, 3,
                                 std::vector<PrereleaseIdentifier>{std::string("rc"), std::uint64_t{7}}};
    EXPECT_EQ(parse_version_text("  vv1.2.3-RC.07+build.5 "), expected);
    for (const char* text :
         {"1.2", "1.2.3.4", "V1.2.3", "1.2.3-", "1.2.3-a..b", "1.2.3-a_b", "18446744073709551616.0.0",
          "1.2.3-18446744073709551616", "+1.2.3", "1..2", "latest", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_version_text(text));
    }
    EXPECT_TRUE(parse_version_text("18446744073709551615.0.0"));
}

TEST(VersionText, Orders) {
    const struct {
        const char* a;
        const char* b;
        std::strong_ordering order;
    } cases[] = {
        {"v1.2.3", "1.2.3+build7", std::strong_ordering::equal},
        {"1.2.3-rc.1", "1.2.3", std::strong_ordering::less},
        {"1.2.3-rc.1", "1.2.3-rc.2", std::strong_ordering::less},
        {"1.2.3-1", "1.2.3-alpha", std::strong_ordering::less},
        {"1.2.3-rc", "1.2.3-rc.1", std::strong_ordering::less},
        {"1.2.3-RC1", "1.2.3-rc1", std::strong_ordering::equal},
        {"1.10.0", "1.9.0", std::strong_ordering::greater},
        {"1.2", "1.2.3", std::strong_ordering::less},
        {"esp32-2", "esp32-10", std::strong_ordering::less},
        {"abc007", "abc7", std::strong_ordering::less},
        {"ABC", "abc", std::strong_ordering::equal},
        {"a1", "a1b", std::strong_ordering::less},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_version_texts(c.a, c.b), c.order);
    }
}

TEST(VersionText, Equality) {
    EXPECT_TRUE(version_texts_equal(" Latest ", "latest"));
    EXPECT_TRUE(version_texts_equal("1.2.3+a", "v1.2.3+b"));
    EXPECT_TRUE(version_texts_equal("1.2.3-RC1", "1.2.3-rc1"));
    EXPECT_FALSE(version_texts_equal("1.2.3-1", "1.2.3-01x"));
    EXPECT_FALSE(version_texts_equal("abc007", "abc7"));
}

TEST(VersionText, SortsStably) {
    std::vector<std::string> texts = {"2.0.0", "nightly", "1.0.0", "v2.0.0", "1.0.0-rc.1"};
    sort_version_texts(texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"nightly", "1.0.0-rc.1", "1.0.0", "2.0.0", "v2.0.0"}));
}

TEST(VersionText, Selects) {
    const std::vector<std::string> candidates = {" 1.0.0", "2.0.0", "v2.0.0 ", ""};
    EXPECT_EQ(select_version_text(candidates, VersionRequest::latest()), "v2.0.0");
    EXPECT_EQ(select_version_text(candidates, VersionRequest::exact("2.0.0")), "2.0.0");
    EXPECT_EQ(select_version_text(candidates, VersionRequest::exact("1.0")), std::nullopt);
    EXPECT_EQ(select_version_text(candidates, VersionRequest::preferred("v1.0.0")), "1.0.0");
    EXPECT_EQ(select_version_text(candidates, VersionRequest::preferred("3.0.0")), "v2.0.0");
    EXPECT_EQ(select_version_text({" ", "\t"}, VersionRequest::latest()), std::nullopt);
}

}  // namespace
}  // namespace zarn::engine::sysroot
