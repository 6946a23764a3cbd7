/*
 * Pins down which boards reach which adapter row, and which near misses reach none. The first test
 * drives the lookup from a table of board texts and optional families, the second goes through
 * decoded boards, and the third looks at the roles and policy id the AVR row hands out.
 */
#include "app/forge/route_decision/native_relink_adapter.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/fqbn/forge_board_text.hpp"

namespace zarn::app::forge {
namespace {

TEST(NativeRelinkAdapter, RowsMatchByPrefixOrWholeBoardInTableOrder) {
    struct Case {
        std::string fqbn;
        std::optional<std::string> family;
        std::optional<std::string> adapter;
    };
    // The empty results cover a longer architecture, a longer board name, a different letter case,
    // a board without a row and a family that contradicts the board. The padded mkrzero text shows
    // that outer white space is dropped before matching.
    const Case cases[] = {
        {"arduino:avr:uno", std::nullopt, "arduino-avr-native-relink-v1"},
        {"arduino:avr:nano:cpu=atmega328", std::nullopt, "arduino-avr-native-relink-v1"},
        {"arduino:avr:leonardo", std::nullopt, "arduino-avr-native-relink-v1"},
        {"esp32:esp32:esp32s3", std::nullopt, "esp32-esp32s3-native-relink-v1"},
        {"esp32:esp32:esp32c6:FlashSize=16M", std::nullopt, "esp32-esp32c6-native-relink-v1"},
        {"arduino:avrx:uno", std::nullopt, std::nullopt},
        {" arduino:samd:mkrzero ", std::nullopt, "arduino-samd-mkrzero-native-relink-v1"},
        {"esp32:esp32:esp32", "ESP32", "esp32-esp32-native-relink-v1"},
        {"esp32:esp32:esp32", "avr", std::nullopt},
        {"esp32:esp32:esp32c6x", std::nullopt, std::nullopt},
        {"Arduino:avr:uno", std::nullopt, std::nullopt},
        {"arduino:samd:mkr1000", std::nullopt, std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.fqbn);
        // The board text is dereferenced unchecked, so each case must hold an FQBN that can be
        // read.
        const auto adapter = find_native_relink_adapter(
            *engine::fqbn::read_forge_board_text(row.fqbn),
            row.family ? std::optional<std::string_view>(*row.family) : std::nullopt);
        // Both sides must agree on presence before the expected id is dereferenced. A failure here
        // also ends the test, leaving later cases unrun.
        ASSERT_EQ(adapter.has_value(), row.adapter.has_value());
        if (adapter) {
            EXPECT_EQ(adapter->adapter_id, *row.adapter);
        }
    }
}

TEST(NativeRelinkAdapter, BoardTestParsesTheFqbnFirst) {
    const auto board = [](std::string_view text) { return engine::fqbn::BoardTarget::decode(text).value(); };
    EXPECT_TRUE(is_native_relink_board(board("arduino:avr:uno")));
    EXPECT_TRUE(is_native_relink_board(board("arduino:avr:nano:cpu=atmega328old")));
    EXPECT_TRUE(is_native_relink_board(board("esp32:esp32:esp32c6:PartitionScheme=x,FlashSize=16M")));
    EXPECT_FALSE(is_native_relink_board(board("esp32:esp32:esp32c6x")));
    // The base of these last two boards fits the AVR prefix, so only their options can turn them
    // down: one has no value, the other repeats a key in another case.
    EXPECT_FALSE(is_native_relink_board(board("arduino:avr:uno:cpu")));
    EXPECT_FALSE(is_native_relink_board(board("arduino:avr:uno:cpu=a,CPU=b")));
}

TEST(NativeRelinkAdapter, AvrRowCarriesItsArtifactRoles) {
    const auto adapter = find_native_relink_adapter(*engine::fqbn::read_forge_board_text("arduino:avr:uno"));
    ASSERT_TRUE(adapter.has_value());
    EXPECT_EQ(adapter->artifact_equivalence_policy_id, "arduino-avr-hex-required-eeprom-optional-exact-v2");
    // The size is asserted first because indexing an empty span is undefined.
    ASSERT_EQ(adapter->exact_roles.size(), 1U);
    EXPECT_EQ(adapter->exact_roles[0], "avr-application-hex");
    ASSERT_EQ(adapter->bootloader_roles.size(), 1U);
    EXPECT_EQ(adapter->bootloader_roles[0], "avr-with-bootloader");
}

}  // namespace
}  // namespace zarn::app::forge
