/*
 * Checks how errors travel through ZARN_TRY and how causes are chained, using small digit parsers
 * as the functions that fail.
 */
#include "base/error/error.hpp"

#include <gtest/gtest.h>

#include "base/error/error_chain.hpp"

namespace zarn {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') {
        return fail("not a digit: {}", c);
    }
    return c - '0';
}

Result<int> sum_digits(char a, char b) {
    int first = ZARN_TRY(parse_digit(a));
    // Reached only when the first digit parsed, so sum_digits('x', 'y') reports x and never looks
    // at y.
    int second = ZARN_TRY(parse_digit(b));
    return first + second;
}

Result<void> check_digit(char c) {
    // Used as a statement, the macro drops the digit and keeps only the early return on failure.
    ZARN_TRY(parse_digit(c));
    return {};
}

TEST(Error, TryPropagatesTheFirstFailureUnchanged) {
    EXPECT_EQ(sum_digits('3', '4'), 7);
    EXPECT_EQ(sum_digits('x', 'y').error().message, "not a digit: x");
    EXPECT_EQ(sum_digits('1', 'y').error().message, "not a digit: y");
    EXPECT_TRUE(check_digit('5'));
    EXPECT_EQ(check_digit('-').error(), Error{"not a digit: -"});
}

TEST(Error, CausesChainNearestFirst) {
    const Error inner{"Cannot read /x", {"No such file or directory"}};
    const Result<int> outer = fail_with_cause("No platform found at /x", inner);
    EXPECT_EQ(outer.error().message, "No platform found at /x");
    // The inner message becomes the first cause and the inner causes follow it, giving one flat
    // list.
    EXPECT_EQ(outer.error().causes,
              (std::vector<std::string>{"Cannot read /x", "No such file or directory"}));
    EXPECT_EQ(error_chain_text(outer.error()),
              "No platform found at /x: Cannot read /x: No such file or directory");
    EXPECT_EQ(error_chain_text(Error{"alone"}), "alone");
}

}  // namespace
}  // namespace zarn
