/*
 * Decodes each board text with BoardTarget::decode and checks the ESP32 and AVR predicates on the
 * result, with letter case varied.
 */
#include "engine/fqbn/target_platform.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::fqbn {
namespace {

TEST(TargetPlatform, EspressifAndAvrBoardsInAnyLetterCase) {
    const struct {
        std::string_view fqbn;
        bool esp32;
        bool avr;
    } rows[] = {{"esp32:esp32:esp32", true, false},   {"ESP32:Esp32:esp32s3:PSRAM=opi", true, false},
                {"esp32:esp32x:esp32", false, false}, {"arduino:avr:uno", false, true},
                {"vendor:AVR:board", false, true},    {"arduino:samd:mkrzero", false, false}};
    // The row with architecture esp32x expects false although its vendor and board are both esp32,
    // so a mere prefix match would fail here.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fqbn);
        EXPECT_EQ(is_esp32_ignoring_case(BoardTarget::decode(row.fqbn).value()), row.esp32);
        EXPECT_EQ(is_avr_architecture_ignoring_case(BoardTarget::decode(row.fqbn).value()), row.avr);
    }
}

}  // namespace
}  // namespace zarn::engine::fqbn
