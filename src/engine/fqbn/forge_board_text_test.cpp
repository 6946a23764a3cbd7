/*
 * Checks the strict reader against a table of accepted and refused texts, then checks that the
 * path through a decoded `BoardTarget` agrees with it.
 */
#include "engine/fqbn/forge_board_text.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zarn::engine::fqbn {
namespace {

TEST(ForgeBoardText, CanonicalFormSortsOptionsAndRefusesEverythingLoose) {
    struct Case {
        std::string text;
        // The expected canonical text, or none when the reader must refuse the row.
        std::optional<std::string> canonical;
    };
    // The no-break space shows that trimming follows Unicode: it is dropped at the ends but
    // refuses the text inside a token. Repeated keys are refused even when their values are equal,
    // as in "cpu=a,cpu=a".
    const Case cases[] = {
        {"  arduino:avr:nano:cpu=atmega328 ", "arduino:avr:nano:cpu=atmega328"},
        {"\tarduino:avr:uno\n", "arduino:avr:uno"},
        {"\u00a0arduino:avr:uno\u00a0", "arduino:avr:uno"},
        {"esp32:esp32:esp32c6:PartitionScheme=app3M_fat9M_16MB,FlashSize=16M",
         "esp32:esp32:esp32c6:FlashSize=16M,PartitionScheme=app3M_fat9M_16MB"},
        {"arduino:avr:nano:CPU=x,baud=1", "arduino:avr:nano:baud=1,CPU=x"},
        {"Arduino:AVR:Uno:cpu=\u00e4", "Arduino:AVR:Uno:cpu=\u00e4"},
        {"a.b:c-d:e_f:g.h=i-j", "a.b:c-d:e_f:g.h=i-j"},
        {"arduino:avr:nano:cpu=a,CPU=b", std::nullopt},
        {"arduino:avr:nano:cpu=a,cpu=a", std::nullopt},
        {"", std::nullopt},
        {"uno", std::nullopt},
        {"arduino:avr", std::nullopt},
        {"arduino:avr:", std::nullopt},
        {":avr:uno", std::nullopt},
        {"arduino::uno", std::nullopt},
        {" arduino : avr:uno", std::nullopt},
        {"arduino:avr:u no", std::nullopt},
        {"arduino:avr:u\u00a0no", std::nullopt},
        {"arduino:avr:u\xffno", std::nullopt},
        {"arduino:a,vr:uno", std::nullopt},
        {"arduino:a=vr:uno", std::nullopt},
        {"arduino:avr:uno:", std::nullopt},
        {"arduino:avr:uno: ", std::nullopt},
        {"arduino:avr:uno:cpu=x,", std::nullopt},
        {"arduino:avr:uno:,cpu=x", std::nullopt},
        {"arduino:avr:uno:cpu", std::nullopt},
        {"arduino:avr:uno:cpu=", std::nullopt},
        {"arduino:avr:uno:=x", std::nullopt},
        {"arduino:avr:uno:cpu=a=b", std::nullopt},
        {"arduino:avr:uno:cpu=a:b", std::nullopt},
        {"arduino:avr:uno:cpu=x:", std::nullopt},
        {"arduino:avr:uno:cpu=x,,baud=1", std::nullopt},
        {"arduino:avr:uno:cpu= x", std::nullopt},
        {"a:b:c:d=e:f", std::nullopt},
        {"a:b:c:d:e=f", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        const auto parsed = read_forge_board_text(row.text);
        // Asserted, not merely expected, because the lines below dereference both sides once
        // `parsed` holds a value.
        ASSERT_EQ(parsed.has_value(), row.canonical.has_value());
        if (!parsed) {
            continue;
        }
        EXPECT_EQ(parsed->canonical, *row.canonical);
        EXPECT_EQ(parsed->platform, parsed->package + ":" + parsed->architecture);
        // Options may only be appended, so the canonical text must begin with the base.
        EXPECT_TRUE(row.canonical->starts_with(parsed->base));
    }
    // A board decoded at a command's edge reads as the text it gives the tools does.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        // Rows that do not decode are passed over. The comparison uses `board->text()` and not the
        // row, because decoding accepts looser texts, such as white space around a token, that the
        // strict reader refuses.
        if (const auto board = BoardTarget::decode(row.text)) {
            EXPECT_EQ(forge_board_text(*board), read_forge_board_text(board->text()));
        }
    }
    // The loop above would also pass if this text did not decode. Here it must decode and still be
    // refused, which shows that the rule on repeated keys is applied to a decoded board too.
    const auto repeated = BoardTarget::decode("arduino:avr:nano:cpu=a,CPU=b");
    ASSERT_TRUE(repeated.has_value());
    EXPECT_FALSE(forge_board_text(*repeated));
}

}  // namespace
}  // namespace zarn::engine::fqbn
