#include "engine/fqbn/menu_options.hpp"

#include <gtest/gtest.h>

#include "engine/fqbn/target_platform.hpp"

namespace zarn::engine::fqbn {
namespace {

BoardTarget target(std::string_view text) {
    return BoardTarget::decode(text).value();
}

TEST(MenuOptions, ItemsInTheOrderWrittenEachCutAtItsFirstEquals) {
    EXPECT_TRUE(menu_options(target("arduino:avr:uno")).empty());
    const BoardTarget board = target("esp32:esp32:esp32s3:PSRAM=opi,,CDCOnBoot,x=a=b");
    const std::vector<MenuOption> options = menu_options(board);
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0].item, "PSRAM=opi");
    EXPECT_EQ(options[0].key, "PSRAM");
    EXPECT_EQ(options[0].value, "opi");
    EXPECT_EQ(options[1].item, "");
    EXPECT_EQ(options[1].value, std::nullopt);
    EXPECT_EQ(options[2].key, "CDCOnBoot");
    EXPECT_EQ(options[2].value, std::nullopt);
    EXPECT_EQ(options[3].key, "x");
    EXPECT_EQ(options[3].value, "a=b");
}

TEST(TargetPlatform, EspressifAndAvrBoardsInAnyLetterCase) {
    const struct {
        std::string_view fqbn;
        bool esp32;
        bool avr;
    } rows[] = {{"esp32:esp32:esp32", true, false},   {"ESP32:Esp32:esp32s3:PSRAM=opi", true, false},
                {"esp32:esp32x:esp32", false, false}, {"arduino:avr:uno", false, true},
                {"vendor:AVR:board", false, true},    {"arduino:samd:mkrzero", false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fqbn);
        EXPECT_EQ(is_esp32_ignoring_case(target(row.fqbn)), row.esp32);
        EXPECT_EQ(is_avr_architecture_ignoring_case(target(row.fqbn)), row.avr);
    }
}

}  // namespace
}  // namespace zarn::engine::fqbn
