#include "pick_long.hpp"

#include <gtest/gtest.h>

TEST(SeparateUnits, ACallTakesOnlyTheOverloadsItsFileDeclares) {
    EXPECT_EQ(picked(), 2);
}
