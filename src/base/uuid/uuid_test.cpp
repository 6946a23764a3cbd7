#include "base/uuid/uuid.hpp"

#include <set>

#include <gtest/gtest.h>

#include "base/regex/regex.hpp"

namespace zarn::uuid {
namespace {

TEST(UuidV4, SetsVersionAndVariantBits) {
    std::array<std::uint8_t, 16> all_ones;
    all_ones.fill(0xff);
    const Uuid uuid = uuid_v4_from_random_bytes(all_ones);
    EXPECT_EQ(to_hyphenated_text(uuid), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(to_simple_text(uuid), "ffffffffffff4fffbfffffffffffffff");
    EXPECT_EQ(to_hyphenated_text(uuid_v4_from_random_bytes({})), "00000000-0000-4000-8000-000000000000");
}

TEST(UuidV4, RandomUuidsHaveTheVersion4FormAndDiffer) {
    const auto form =
        regex::Regex::compile("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    ASSERT_TRUE(form.has_value());
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        const auto uuid = random_uuid_v4();
        ASSERT_TRUE(uuid.has_value()) << uuid.error().message;
        const std::string text = to_hyphenated_text(*uuid);
        EXPECT_TRUE(form->full_match(text).value().has_value()) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 32U);
}

}  // namespace
}  // namespace zarn::uuid
