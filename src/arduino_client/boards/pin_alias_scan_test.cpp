/*
 * Checks the header scan, the value parser and the JSON export by comparing complete results.
 * Header cases run through scan_pin_alias_macros and describe, which flattens a scan into one line
 * of text, so a missing alias and an unexpected one both appear as a plain string difference. Two
 * further tests probe the chain length and the line count on both sides of their limits. The last
 * two call the parser and the exporter directly, without a header.
 */
#include "arduino_client/boards/pin_alias_scan.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/writer.hpp"

namespace zarn::arduino_client::boards {
namespace {

// "13=LED_BUILTIN,PIN_LED 14=A0".
std::string describe(const PinAliasScan& scan) {
    std::string text;
    // Both containers are ordered, so the text does not depend on the order of definitions: a
    // header with A0 14 before D5 5 still gives "5=D5 14=A0". Expected strings have to follow that
    // order.
    for (const auto& [number, names] : scan) {
        text += (text.empty() ? "" : " ") + std::to_string(number) + "=";
        bool first = true;
        for (const std::string& name : names) {
            text += (first ? "" : ",") + name;
            first = false;
        }
    }
    return text;
}

// The body must end with a newline, because "#endif" is appended directly and would otherwise
// share a line with the last definition.
std::string guarded(const std::string& body) {
    return "#ifndef Pins_Arduino_h\n#define Pins_Arduino_h\n" + body + "#endif\n";
}

TEST(PinAliasScan, FindsOnlyProvableUnconditionalAliases) {
    struct Case {
        std::string name;
        std::string header;
        std::string aliases;
    };
    // Some rows rest on details of the input. LED_RED is filtered from the result yet still serves
    // as a step, so A2 resolves through it to 2. In the literals, 017 is octal and gives 15, 018
    // has a digit octal lacks, and 18446744073709551616 is 2^64, one more than a 64-bit number
    // holds.
    const std::vector<Case> cases = {
        {"guarded definitions", guarded("#define LED_BUILTIN 13\n#define PIN_LED (LED_BUILTIN)\n"),
         "13=LED_BUILTIN,PIN_LED"},
        {"pragma and comments before the guard",
         "#pragma once\n/* header\n   notes */\n// more\n" + guarded("#define A0 (14)\n"), "14=A0"},
        {"no guard: top-level definitions count", "#define A0 14\n#define D5 5\n", "5=D5 14=A0"},
        {"static constants under any name",
         guarded("static const uint8_t SDA = 21;\nstatic const uint8_t SS = 0x0Au;\n"
                 "static constexpr int button = 7; // note\n  static const pin_size_t MOSI=(11);\n"),
         "7=button 10=SS 11=MOSI 21=SDA"},
        {"conditional blocks are never scanned",
         guarded("#ifdef ARDUINO_FOO\n#define A1 15\n#endif\n#if defined(X)\n#define A2 16\n#else\n"
                 "#define A3 17\n#endif\n#define A4 18\n"),
         "18=A4"},
        {"after an #else of the guard nothing counts",
         "#ifndef G\n#define G\n#define A0 14\n#else\n#define A1 15\n#endif\n", "14=A0"},
        {"guard must be the first two significant lines",
         "#define A0 14\n#ifndef G\n#define G\n#define A1 15\n#endif\n", "14=A0"},
        {"parentheses up to four levels", "#define A0 ((((14))))\n#define A1 (((((15)))))\n#define A2 ()\n",
         "14=A0"},
        {"undef removes a name wherever it stands", "#define D5 5\n#undef D5\n#define D5 6\n#define D6 6\n",
         "6=D6"},
        {"two differing definitions drop the name; equal ones keep it",
         "#define TX 1\n#define TX 3\n#define RX 0\n#define RX (0)\n", "0=RX"},
        {"name filter",
         "#define LED_RED 2\n#define LED_RED_PIN 2\n#define RGB_BUILTIN 2\n#define my_gpio 4\n"
         "#define PIN_ 9\n#define ADC12 30\n#define SCK1 31\n#define SCKX 32\n",
         "2=LED_RED_PIN,RGB_BUILTIN 4=my_gpio 9=PIN_ 30=ADC12 31=SCK1"},
        {"self references and cycles give nothing",
         "#define X X\n#define A0 A1\n#define A1 A0\n#define A2 LED_RED\n"
         "#define LED_RED 2\n",
         "2=A2"},
        {"literals",
         "#define A1 018\n#define A2 0b11\n#define A3 017\n#define A4 0\n#define A5 7UL\n"
         "#define A6 0x1F\n#define A7 -1\n#define A8 18446744073709551616\n#define A9 (uint8_t)3\n",
         "0=A4 3=A2 7=A5 15=A3 31=A6"},
        {"function-like macros and comments after values",
         "#define digitalPinToPort(P) (P)\n#define A0 14 // analog\n#define A1 15 /* x */\n", "14=A0 15=A1"},
        {"carriage returns", "#define A0 14\r\n#define A1 15\r\n", "14=A0 15=A1"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(describe(scan_pin_alias_macros(row.header)), row.aliases);
    }
}

TEST(PinAliasScan, ChainsResolveUpToSixteenSteps) {
    // Builds N0 to N<steps> plus PIN_END, so PIN_END needs steps + 1 identifier steps. The N names
    // resolve as well but do not pass the name filter, which leaves PIN_END as the one visible
    // result.
    auto chain = [](int steps) {
        std::string header = "#define N0 5\n";
        for (int i = 1; i <= steps; ++i) {
            header += "#define N" + std::to_string(i) + " N" + std::to_string(i - 1) + "\n";
        }
        return header + "#define PIN_END N" + std::to_string(steps) + "\n";
    };
    // PIN_END → N15 → ... → N0 is 16 identifier steps; one more is too many.
    EXPECT_EQ(describe(scan_pin_alias_macros(chain(15))), "5=PIN_END");
    EXPECT_EQ(describe(scan_pin_alias_macros(chain(16))), "");
}

TEST(PinAliasScan, OnlyTheFirst4096LinesCount) {
    std::string header(4095, '\n');
    EXPECT_EQ(describe(scan_pin_alias_macros(header + "#define A0 14\n")), "14=A0");
    EXPECT_EQ(describe(scan_pin_alias_macros(header + "\n#define A0 14\n")), "");
}

TEST(PinAliasScan, ParsesValueExpressions) {
    // The parser handles one value and looks nothing up: 0x10 becomes 16, while PIN_A0 comes back
    // as a name.
    EXPECT_EQ(parse_pin_value_expression(" ( 0x10 ) // c"), PinMacroValue(std::uint64_t{16}));
    EXPECT_EQ(parse_pin_value_expression("PIN_A0"), PinMacroValue(std::string("PIN_A0")));
    EXPECT_EQ(parse_pin_value_expression("18446744073709551615"), PinMacroValue(~std::uint64_t{0}));
    for (std::string_view invalid : {"", "( )", "1+2", "\"x\"", "0b102", "9x", "-3"}) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(parse_pin_value_expression(invalid).has_value());
    }
}

TEST(PinAliasScan, EntriesAscendWithValuesAsText) {
    // The input is out of order on purpose: 2 must come before 14, and "B" before "b" because
    // uppercase letters have the smaller byte values.
    const PinAliasScan scan = {{14, {"A0"}}, {2, {"b", "B"}}};
    EXPECT_EQ(json::write(json::Value(collect_pin_alias_entries(scan))),
              R"([{"aliases":["B","b"],"value":"2"},{"aliases":["A0"],"value":"14"}])");
}

}  // namespace
}  // namespace zarn::arduino_client::boards
