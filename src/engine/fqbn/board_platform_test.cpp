/*
 * Runs one table of FQBN texts through the three platform checks, so a row that matches one
 * platform also proves that the other two refuse it.
 */
#include "engine/fqbn/board_platform.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::fqbn {
namespace {

TEST(BoardPlatform, KnowsAPlatformByTheBeginningOfItsFqbnAsWritten) {
    // The last four rows are near misses: a capital letter, no colon after the architecture, a
    // longer architecture name and an empty text.
    const struct {
        std::string_view fqbn;
        bool avr, samd, esp32;
    } rows[] = {
        {"arduino:avr:uno", true, false, false},
        {"arduino:avr:nano:cpu=atmega328", true, false, false},
        {"arduino:samd:mkrzero", false, true, false},
        {"esp32:esp32:esp32c3", false, false, true},
        {"Arduino:avr:uno", false, false, false},
        {"arduino:avr", false, false, false},
        {"arduino:avrx:uno", false, false, false},
        {"", false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fqbn);
        EXPECT_EQ(is_avr_fqbn(row.fqbn), row.avr);
        EXPECT_EQ(is_samd_fqbn(row.fqbn), row.samd);
        EXPECT_EQ(is_esp32_fqbn(row.fqbn), row.esp32);
    }
    EXPECT_TRUE(is_arduino_package("arduino:avr"));
    EXPECT_FALSE(is_arduino_package("esp32:esp32"));
}

}  // namespace
}  // namespace zarn::engine::fqbn
