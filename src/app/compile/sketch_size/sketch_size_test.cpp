/*
 * Feeds short log texts to the two parsers and compares the numbers they read, with absent values
 * as part of the expectation. The size cases run through one table; the warning count is checked
 * call by call.
 */
#include "app/compile/sketch_size/sketch_size.hpp"

#include <gtest/gtest.h>

namespace zarn::app::compile {
namespace {

constexpr std::optional<std::uint64_t> none = std::nullopt;

// What an AVR compile really prints is read in tests/integration/cli_compile; here are the ESP32 toolchain's
// lines (no ESP32 toolchain runs here) and malformed reports.
TEST(SketchSize, ReadsFlashAndRamFromEachReportForm) {
    struct Case {
        const char* name;
        std::string_view log;
        SketchSizes sizes;
    };
    // The full ESP32 report adds up to 100 + 20 + 3 + 4 = 127. Leaving out the RODATA line, or
    // putting a word after "code in flash", makes flash absent instead of smaller. In the overflow
    // case the first part is already the largest 64-bit value, so adding 1 has no valid result.
    const Case cases[] = {
        {"malformed: arduino wording in other letter cases, lines cut short",
         "SKETCH USES 1234 bytes (3%) of program storage space. Maximum is 32256 bytes.\n"
         "global variables use 56 bytes (2%) of dynamic memory\n",
         {1234, 56}},
        {"esp32 per-memory lines",
         "   IROM   100   code in flash\n   IRAM  20  code in IRAM\n   DATA 3 initialized variables\n"
         "   RODATA 4 constants\n",
         {127, none}},
        {"esp32 without rodata",
         "IROM 100 code in flash\nIRAM 20 code in IRAM\nDATA 3 initialized variables\n",
         {none, none}},
        {"esp32 flash line with trailing words",
         "IROM 100 code in flash here\nIRAM 20 code in IRAM\nDATA 3 initialized variables\nRODATA 4 "
         "constants\n",
         {none, none}},
        {"malformed: sketch uses wins over esp32 lines",
         "Sketch uses 9 bytes\nIROM 100 code in flash\nIRAM 20 code in IRAM\nDATA 3 initialized variables\n"
         "RODATA 4 constants\n",
         {9, none}},
        {"esp32 ram line",
         ". Variables and constants in RAM (global, static), used 28104 / 80192 bytes (35%)\n",
         {none, 28104}},
        {"esp32 sum overflowing",
         "IROM 18446744073709551615 code in flash\nIRAM 1 code in IRAM\nDATA 0 initialized variables\n"
         "RODATA 0 constants\n",
         {none, none}},
        {"malformed: number beyond 64 bits is absent, no later match tried",
         "Sketch uses 99999999999999999999 bytes\nSketch uses 12 bytes\n",
         {none, none}},
        {"empty", "", {none, none}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares flash and RAM together, so a case also fails when a size turns up that the log
        // does not give.
        EXPECT_EQ(parse_sketch_size_lines(c.log), c.sizes);
    }
}

// The first of two counts wins, giving 3 and not 5. A word after the number spoils the match
// because the pattern runs to the end of the line, while extra blanks and a CR before the line
// feed are accepted as white space.
TEST(SketchSize, WarningCountIsTheFirstWholeLine) {
    EXPECT_EQ(parse_warning_count_line("x\n[DIAG] Compile evidence: warning_count=3\n"
                                       "[DIAG] Compile evidence: warning_count=5\n"),
              3u);
    EXPECT_EQ(parse_warning_count_line("[DIAG] Compile evidence: warning_count=3 more\n"), none);
    EXPECT_EQ(parse_warning_count_line("[DIAG]  Compile evidence:  warning_count=7  \r\n"), 7u);
    EXPECT_EQ(parse_warning_count_line(""), none);
}

}  // namespace
}  // namespace zarn::app::compile
