/*
 * Checks encoding, decoding in mixed case, and the refusal of odd lengths and other characters.
 */
#include "base/hex/hex.hpp"

#include <gtest/gtest.h>

namespace zarn::hex {
namespace {

TEST(Hex, RoundTripsAnyBytes) {
    // The explicit length is needed because the first byte is zero.
    const std::string bytes("\x00\x7f\x80\xff", 4);
    EXPECT_EQ(to_lower(bytes), "007f80ff");
    EXPECT_EQ(decode("007F80ff"), bytes);
    EXPECT_EQ(decode(""), "");
    EXPECT_EQ(decode("abc"), std::nullopt);
    EXPECT_EQ(decode("zz"), std::nullopt);
    EXPECT_EQ(digit_value('g'), -1);
}

}  // namespace
}  // namespace zarn::hex
