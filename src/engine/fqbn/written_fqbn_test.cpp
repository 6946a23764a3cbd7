/*
 * Checks how board texts are split, both as written and trimmed first, through the accessors of
 * WrittenFqbn.
 */
#include "engine/fqbn/written_fqbn.hpp"

#include <gtest/gtest.h>

namespace zarn::engine::fqbn {
namespace {

TEST(WrittenFqbn, FieldsAreCutAtEveryColonAndKeptAsWritten) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> fields;
        bool board_fields;
        std::string_view base;
        std::optional<std::string_view> options;
    };
    // The rows keep inner spaces, tell an empty fourth field from a missing one, and show that a
    // colon inside the options makes a fifth field, which ends has_board_fields. The empty text
    // still yields one empty field.
    const Case cases[] = {
        {"arduino:avr:uno", {"arduino", "avr", "uno"}, true, "arduino:avr:uno", std::nullopt},
        {" arduino : avr:nano:cpu=atmega328 ", {" arduino ", " avr", "nano", "cpu=atmega328 "}, true,
         " arduino : avr:nano", "cpu=atmega328 "},
        {"arduino:avr:uno:", {"arduino", "avr", "uno", ""}, true, "arduino:avr:uno", ""},
        {"a:b:c:d=e:f", {"a", "b", "c", "d=e", "f"}, false, "a:b:c", std::nullopt},
        {"arduino:avr", {"arduino", "avr"}, false, "arduino:avr", std::nullopt},
        {"uno", {"uno"}, false, "uno", std::nullopt},
        {"", {""}, false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        const WrittenFqbn written(c.text);
        EXPECT_EQ(written.fields(), c.fields) << c.text;
        EXPECT_EQ(written.has_board_fields(), c.board_fields) << c.text;
        EXPECT_EQ(written.base(), c.base) << c.text;
        EXPECT_EQ(written.options(), c.options) << c.text;
    }
    // Index 2 is one past the last of two fields, so this checks the empty result instead of an
    // out-of-range read.
    EXPECT_EQ(WrittenFqbn("arduino:avr").field(2), "");
}

TEST(WrittenFqbn, TheTrimmedFormCutsTheTextTrimmedOfWhiteSpace) {
    // The newline and the outer spaces must go before the split, or they would stay in the first
    // and last fields.
    const WrittenFqbn written = WrittenFqbn::trimmed("  arduino:avr:uno:cpu=x \n");
    EXPECT_EQ(written.base(), "arduino:avr:uno");
    EXPECT_EQ(written.options(), "cpu=x");
}

}  // namespace
}  // namespace zarn::engine::fqbn
