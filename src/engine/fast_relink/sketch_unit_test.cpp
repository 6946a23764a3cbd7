/*
 * Each translation test writes a unit into a temporary folder, reads it back and compares the text
 * with a literal, so spacing, line ends and prototype order are all pinned. The unit already at
 * the output path is an input as well as the target, which is why some tests call the translation
 * several times on one path. The last two tests call the condition check and the path escaping
 * directly, with no files.
 */
#include "engine/fast_relink/sketch_unit.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

constexpr std::string_view k_uno = "arduino:avr:uno";

// Takes well-formed FQBN texts only, since the decoded result is unwrapped without a check.
fqbn::BoardTarget board(std::string_view text) {
    return fqbn::BoardTarget::decode(text).value();
}

// Whatever stands at `output` before the call can lend prototypes to the new unit, so reusing a
// path differs from starting on a fresh one. The check is an EXPECT because gtest's ASSERT macros
// need a function that returns void.
std::string translate(const fs::path& output, std::string_view sketch, std::string_view fqbn = k_uno) {
    const auto written = translate_sketch_to_cpp(output, sketch, board(fqbn), "/p/Blink/Blink.ino");
    EXPECT_TRUE(written) << written.error().message;
    return read_file(output);
}

TEST(TranslateSketchToCpp, WritesHeaderHeadPrototypesAndRestIntoNewFolders) {
    const TempDir dir;
    const fs::path unit = dir / "build/sketch/Blink.ino.cpp";
    // The first line is 14 bytes long, so substr(14) below is the sketch from its first function
    // on. The second `blink` gets no prototype because the name already has one, and `inner` gets
    // none because it sits inside a namespace.
    const std::string sketch =
        "int led = 13;\n"
        "void setup() {\n  blink(2);\n}\n"
        "void loop() {}\n"
        "static int blink(int times)\n{\n  return times;\n}\n"
        "int blink(long x) { return 0; }\n"
        "namespace n {\nvoid inner() {}\n}\n";
    EXPECT_EQ(translate(unit, sketch),
              "#line 1 \"/p/Blink/Blink.ino\"\n#include <Arduino.h>\nint led = 13;\n"
              "void setup();\nvoid loop();\nstatic int blink(int times);\n" +
                  sketch.substr(14));
    EXPECT_EQ(translate(unit, ""), "#line 1 \"/p/Blink/Blink.ino\"\n#include <Arduino.h>\n");
    // The sketch's missing last newline stays missing when the rest follows the prototypes.
    EXPECT_EQ(translate(unit, "void f() {}"),
              "#line 1 \"/p/Blink/Blink.ino\"\n#include <Arduino.h>\nvoid f();\nvoid f() {}");
    // Without a function definition the whole sketch is the head, and the head is closed with a
    // newline.
    EXPECT_EQ(translate(unit, "int x = 1;"),
              "#line 1 \"/p/Blink/Blink.ino\"\n#include <Arduino.h>\nint x = 1;\n");
}

TEST(TranslateSketchToCpp, ArchitectureBranchesAreFollowedForTheBoard) {
    const TempDir dir;
    // "#if 0" names no architecture macro and so counts as true: `zero` gets a prototype and
    // `never` does not. Braces inside comments count towards the depth, which hides `nested`; the
    // surplus closing one does not take the depth below zero, so `top` is still found.
    const std::string sketch =
        "#ifdef ARDUINO_ARCH_ESP32\nvoid wifi() {}\n#elif defined(ARDUINO_ARCH_AVR)\nvoid avr_only() {}\n"
        "#else\nvoid other() {}\n#endif\n#if 0\nvoid zero() {}\n#else\nvoid never() {}\n#endif\n"
        "/* { */\nvoid nested() {}\n/* } */\n/* } */\nvoid top() {}\n";
    // The prototypes go before the first definition compiled for the board, not the first in the
    // text: here inside the "#elif" branch, for the ESP32 board below inside the "#ifdef" one.
    EXPECT_NE(translate(dir / "a.ino.cpp", sketch)
                  .find("#elif defined(ARDUINO_ARCH_AVR)\nvoid avr_only();\nvoid zero();\nvoid top();\n"
                        "void avr_only() {}"),
              std::string::npos);
    EXPECT_NE(
        translate(dir / "e.ino.cpp", sketch, "esp32:esp32:esp32")
            .find("#include <Arduino.h>\n#ifdef ARDUINO_ARCH_ESP32\nvoid wifi();\nvoid zero();\nvoid top();\n"
                  "void wifi() {}"),
        std::string::npos);
}

TEST(TranslateSketchToCpp, TakesOverCliPrototypesWhoseNamesRemain) {
    const TempDir dir;
    const fs::path unit = dir / "Blink.ino.cpp";
    // Only `setup` and `loop` occur in the new sketch; `gone`, `later` and `after` do not and must
    // vanish.
    write_tree_file(unit,
                    "#include <Arduino.h>\r\n#line 1 \"/p/Blink/Blink.ino\"\r\n#include <Servo.h>\r\n"
                    "#line 3 \"/p/Blink/Blink.ino\"\r\nvoid setup();\r\n#line 7 \"/p/Blink/Blink.ino\"\r\n"
                    "void gone(int a);\r\n#line 9 \"/p/Blink/Blink.ino\"\r\n  void loop();\r\n"
                    "void later();\r\n#line 11\r\nvoid setup() {\r\n#line 20\r\nvoid after();\r\n");
    // The two spaces before `loop` show that the line came from the old unit, while its carriage
    // return is dropped.
    EXPECT_EQ(translate(unit, "void setup() {}\nvoid loop() {}\n"),
              "#line 1 \"/p/Blink/Blink.ino\"\n#include <Arduino.h>\nvoid setup();\n  void loop();\n"
              "void setup() {}\nvoid loop() {}\n");
    // A unit we wrote carries no further directive, so a second run derives the prototypes again.
    EXPECT_EQ(translate(unit, "void loop() {}\n"),
              "#line 1 \"/p/Blink/Blink.ino\"\n#include <Arduino.h>\nvoid loop();\nvoid loop() {}\n");
}

TEST(TranslateSketchToCpp, UnreadablePreviousUnitLeavesItUnchanged) {
    const TempDir dir;
    // These two bytes are not valid UTF-8, so reading the previous unit fails before anything is
    // written.
    write_tree_file(dir / "bad.ino.cpp", "\xff\xfe");
    EXPECT_FALSE(translate_sketch_to_cpp(dir / "bad.ino.cpp", "void f() {}", board(k_uno), "/p/x.ino"));
    EXPECT_EQ(read_file(dir / "bad.ino.cpp"), "\xff\xfe");
    // The path is refused before the output is created, so a failed call leaves no half-made unit
    // behind.
    const auto bad_path =
        translate_sketch_to_cpp(dir / "ok.ino.cpp", "", board(k_uno), fs::path("/p/\xff.ino"));
    ASSERT_FALSE(bad_path);
    EXPECT_EQ(bad_path.error().message, "Fast Relink sketch path is not valid UTF-8");
    EXPECT_FALSE(fs::exists(dir / "ok.ino.cpp"));
}

TEST(ArchCondition, FirstMacroDecidesAndNegationInverts) {
    struct Case {
        std::string_view line;
        std::string_view fqbn;
        bool compiled;
    };
    // The first macro named settles the line, so the "||" row is false for an ESP32 board although
    // its second macro names that architecture. The "ESP32:esp32:x" row holds although is_esp32()
    // is false for that package spelling.
    for (const Case& each :
         std::initializer_list<Case>{{"#ifdef ARDUINO_ARCH_AVR", k_uno, true},
                                     {"#ifndef ARDUINO_ARCH_AVR", k_uno, false},
                                     {"#if !defined(ARDUINO_ARCH_ESP32)", k_uno, true},
                                     {"#if defined(ARDUINO_ARCH_ESP32)", "ESP32:esp32:x", true},
                                     {"#if ARDUINO_ARCH_AVR || ARDUINO_ARCH_ESP32", "esp32:esp32:x", false},
                                     {"#elif defined(ARDUINO_ARCH_ESP8266)", "esp8266:esp8266:d1", true},
                                     {"#if 0", k_uno, true}}) {
        SCOPED_TRACE(each.line);
        EXPECT_EQ(evaluate_arch_condition(each.line, board(each.fqbn)), each.compiled);
    }
}

TEST(LineDirectivePath, EscapesQuotesBackslashesAndControls) {
    // Tab is 9, octal 011, and newline is 10, octal 012. U+0085 is the two bytes C2 85 in UTF-8,
    // so it becomes two escapes, 302 and 205.
    EXPECT_EQ(encode_line_directive_path("/a\\b\"c\td\ne\xC2\x85/f.ino").value(),
              "/a\\\\b\\\"c\\011d\\012e\\302\\205/f.ino");
}

}  // namespace
}  // namespace zarn::engine::fast_relink
