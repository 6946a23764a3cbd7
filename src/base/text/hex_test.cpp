#include "base/text/hex.hpp"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

TEST(DecodeHexUtf8, DecodesOnlyWellFormedUtf8Payloads) {
    const struct {
        const char* hex;
        std::optional<std::string> text;
    } cases[] = {
        {"7a61726e", "zarn"},  {"7A61726E", "zarn"},  {"c3a9", "\u00e9"},   {"", std::nullopt},
        {"7a6", std::nullopt}, {"7g", std::nullopt},  {"c3", std::nullopt},  // a cut UTF-8 sequence
        {"ff", std::nullopt},  {" 7a", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(decode_hex_utf8(c.hex), c.text);
    }
}

TEST(HexBytes, RoundTripAnyBytes) {
    const std::string bytes("\x00\x7f\x80\xff", 4);
    EXPECT_EQ(to_lower_hex(bytes), "007f80ff");
    EXPECT_EQ(decode_hex("007F80ff"), bytes);
    EXPECT_EQ(decode_hex(""), "");
    EXPECT_EQ(decode_hex("abc"), std::nullopt);
    EXPECT_EQ(decode_hex("zz"), std::nullopt);
}

}  // namespace
}  // namespace zarn::text
