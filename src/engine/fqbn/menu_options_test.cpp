/*
 * Checks how option items are cut and how a value is looked up, on boards decoded from text, with
 * odd items such as empty ones and bare keys among them.
 */
#include "engine/fqbn/menu_options.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::fqbn {
namespace {

BoardTarget target(std::string_view text) {
    return BoardTarget::decode(text).value();
}

TEST(MenuOptions, ItemsInTheOrderWrittenEachCutAtItsFirstEquals) {
    EXPECT_TRUE(menu_options(target("arduino:avr:uno")).empty());
    // The board needs a name of its own, because the views in the options point into it and would
    // dangle after a temporary.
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

// The rows keep an empty value apart from none: "FlashSize=" gives "". Keys must match in full, so
// neither "FlashSizes" nor "Flash" answers for FlashSize.
TEST(MenuOptions, AValueIsTheFirstOptionWithAValueWhoseKeyMatchesIgnoringCase) {
    struct Case {
        std::string_view fqbn;
        std::optional<std::string> value;
    };
    for (const Case& row : std::vector<Case>{
             {"esp32:esp32:esp32", std::nullopt},
             {"esp32:esp32:esp32:FlashSize=4M", "4M"},
             {"esp32:esp32:esp32:PSRAM=opi,flashsize=8M,FlashSize=4M", "8M"},
             {"esp32:esp32:esp32:FlashSize,FLASHSIZE=16M", "16M"},
             {"esp32:esp32:esp32:FlashSize=", ""},
             {"esp32:esp32:esp32:FlashSizes=4M,Flash=4M", std::nullopt},
         }) {
        SCOPED_TRACE(row.fqbn);
        EXPECT_EQ(menu_option_value(target(row.fqbn), "FlashSize"), row.value);
    }
}

}  // namespace
}  // namespace zarn::engine::fqbn
