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

}  // namespace
}  // namespace zarn::text
