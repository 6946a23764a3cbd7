#include "base/text/decimal.hpp"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

TEST(Decimal, AcceptsOnlyPlainDigitsWithinSixtyFourBits) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> digits;
        std::optional<std::uint64_t> decimal;
    };
    const Case cases[] = {
        {"0", 0, 0},
        {"4096", 4096, 4096},
        {"+4096", std::nullopt, 4096},
        {"18446744073709551615", 18446744073709551615ULL, 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"4096 ", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
        {"++1", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_ascii_digits(c.text), c.digits);
        EXPECT_EQ(parse_unsigned_decimal(c.text), c.decimal);
    }
}

}  // namespace
}  // namespace zarn::text
