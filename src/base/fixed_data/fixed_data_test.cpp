/*
 * Checks that a good value passes through and that a failed one ends the process, which the death
 * test observes in a child process.
 */
#include "base/fixed_data/fixed_data.hpp"

#include <gtest/gtest.h>

namespace zarn::fixed_data {
namespace {

TEST(RequireFixedData, PassesTheValueThrough) {
    EXPECT_EQ(require_fixed_data(Result<int>(7), "number"), 7);
}

TEST(RequireFixedDataDeathTest, StopsNamingTheValue) {
    EXPECT_DEATH(require_fixed_data(Result<int>(fail("bad pattern")), "archive regex"),
                 "archive regex: bad pattern");
}

}  // namespace
}  // namespace zarn::fixed_data
