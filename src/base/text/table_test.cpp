/*
 * Checks render_table on one table whose "开发板" cell is three characters but nine bytes, so padding
 * counted in bytes would shift the second column.
 */
#include "base/text/table.hpp"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

TEST(RenderTable, PadsColumnsByCharactersAndDropsTrailingBlanks) {
    EXPECT_EQ(
        render_table(
            {{"Board Name", "FQBN", ""}, {"开发板", "a:b:c", "(hidden)"}, {"Uno", "arduino:avr:uno", ""}}),
        "Board Name FQBN\n"
        "开发板        a:b:c           (hidden)\n"
        "Uno        arduino:avr:uno\n");
}

}  // namespace
}  // namespace zarn::text
