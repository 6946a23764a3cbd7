/*
 * Pins down which sketches the translation functions accept, and the exact refusals, contracts and
 * text they give back. The refusal table and the acceptance test feed analyze_sketch_translation
 * directly. The later tests go through select_sketch_translation_mode and
 * build_sketch_translation_unit, which also take an include manifest and a library flag. Each test
 * builds its own input, so they can run in any order.
 */
#include "engine/native_relink/avr/sketch_translation.hpp"

#include <string>

#include <gtest/gtest.h>

namespace zarn::engine::native_relink::avr {
namespace {

using Code = NativeRelinkGateCode;

// Put before each refusal row's source, so reported byte offsets start 21 bytes in: 'class' as the
// first word of a row is reported at byte 21.
constexpr std::string_view k_header = "#include <Arduino.h>\n";

struct Refusal {
    std::string source;
    Code code;
    std::string detail;
};

TEST(SketchTranslation, RefusesWhatPrototypesOrAFullParserWouldDecide) {
    // Offsets count from zero over header plus source. In the first row the call sits 15 bytes
    // into the source, 21 + 15 = 36, and the definition's name 31 bytes in, 21 + 31 = 52. For the
    // split string literal the offset is that of its opening quote, not of the newline.
    const std::vector<Refusal> rows = {
        {"void setup() { later(); }\nvoid later() {}\nvoid loop() {}\n", Code::AutomaticPrototypeRequired,
         "call to 'later' at byte 36 precedes its definition at byte 52"},
        {"#define LED 13\nvoid setup() {}\nvoid loop() {}\n", Code::TranslationUnsupported,
         "unsupported preprocessing directive: #define LED 13"},
        {"void f(int a) {}\nvoid f(long a) {}\nvoid setup() {}\nvoid loop() {}\n",
         Code::AutomaticPrototypeRequired, "overloaded/duplicate function 'f' rejected"},
        {"void f(int a = 1) {}\nvoid setup() {}\nvoid loop() {}\n", Code::TranslationUnsupported,
         "complex function declarator rejected for f"},
        {"enum E { A };\nvoid setup() {}\nvoid loop() {}\n", Code::TranslationUnsupported,
         "unclassified top-level brace at byte 28"},
        {"struct S { void m(); };\nvoid setup() {}\nvoid loop() {}\n", Code::TranslationUnsupported,
         "methods/function pointers inside structs are not supported"},
        {"void setup() { auto f = [](){}; }\nvoid loop() {}\n", Code::TranslationUnsupported,
         "lambda expression rejected at byte 45"},
        {"class C {};\nvoid setup() {}\nvoid loop() {}\n", Code::TranslationUnsupported,
         "unsupported C++ construct 'class' at byte 21"},
        {"void setup() { const char* s = \"a\nb\"; }\nvoid loop() {}\n", Code::TranslationMalformed,
         "newline in literal at byte 52"},
        {"void setup() { int x = 1 # 2; }\nvoid loop() {}\n", Code::TranslationUnsupported,
         "unsupported source byte 0x23 at 46"},
        {"void setup() {}\n", Code::TranslationUnsupported,
         "required Arduino function 'loop' is not defined"},
    };
    for (const Refusal& row : rows) {
        SCOPED_TRACE(row.source);
        const auto analysis = analyze_sketch_translation(std::string(k_header) + row.source);
        ASSERT_FALSE(analysis.has_value());
        // Compares code and detail together, so rewording a message or shifting an offset fails
        // the row.
        EXPECT_EQ(analysis.error(), (NativeRelinkGateError{row.code, row.detail}));
    }
}

TEST(SketchTranslation, AcceptsTheSubsetAndListsItsFunctions) {
    // Covers what must not be mistaken for a violation: a comment ahead of the include, braces of
    // a struct and an array initializer, a function passed by name, and a '#' and non-ASCII bytes
    // inside a string. setup may call loop before its definition because Arduino.h already
    // declares both.
    const std::string source = std::string("// blink\n\n") + std::string(k_header) +
                               "struct P { int pin; };\n"
                               "int pins[] = {1, 2};\n"
                               "void blink(int pin) { digitalWrite(pin, HIGH); }\n"
                               "void setup() { loop(); blink(pins[0]); attachInterrupt(0, blink, RISING); }\n"
                               "void loop() { Serial.println(\"caf\xc3\xa9 # 'x'\"); }\n";
    const auto analysis = analyze_sketch_translation(source);
    ASSERT_TRUE(analysis.has_value()) << analysis.error().detail;
    // The source defines blink, setup, loop in that order; the expected list is sorted by bytes.
    EXPECT_EQ(analysis->defined_functions, (std::vector<std::string>{"blink", "loop", "setup"}));
    EXPECT_EQ(analysis->analyzer_id, "direct-cpp-no-auto-prototypes-v1");
}

TEST(SketchTranslation, ModeFollowsTheSketchsPreprocessingAndIncludeManifest) {
    const documents::NativeRelinkIncludeManifest core{{"arduino.h"}, "fp", true};
    const documents::NativeRelinkIncludeManifest libraries{{"wire.h", "eeprom.h"}, "fp", true};
    const std::string body = "void setup() {}\nvoid loop() {}\n";
    struct Row {
        std::string sketch;
        documents::NativeRelinkIncludeManifest includes;
        bool library_mode;
        std::string contract;  // empty: refused
    };
    // The first two rows differ only in whether the sketch includes Arduino.h itself. The library
    // row lists its includes in manifest order, with a marker comment after one of them. The
    // refused rows are a manifest naming eeprom.h that the sketch never includes, and the first
    // row again with the manifest's last flag false.
    const std::vector<Row> rows = {
        {body, core, false, "direct-cpp-implicit-arduino-header-v1"},
        {std::string(k_header) + body, core, false, "direct-cpp-no-auto-prototypes-v1"},
        {"#include <Wire.h>\n#include <EEPROM.h> /* @zarn:v1:6869 */\n" + body, libraries, true,
         "direct-cpp-explicit-library-includes-v1"},
        {"#include <Wire.h>\n" + body, libraries, true, ""},
        {body, {{"arduino.h"}, "fp", false}, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sketch);
        const auto mode = select_sketch_translation_mode(row.sketch, row.includes, row.library_mode);
        if (row.contract.empty()) {
            ASSERT_FALSE(mode.has_value());
            EXPECT_EQ(mode.error().code, Code::TranslationUnsupported);
        } else {
            ASSERT_TRUE(mode.has_value()) << mode.error().detail;
            EXPECT_EQ(mode->contract, row.contract);
        }
    }
}

TEST(SketchTranslation, TheUnitNamesTheRootSketchWithItsPathEscaped) {
    const documents::NativeRelinkIncludeManifest core{{"arduino.h"}, "fp", true};
    const auto unit =
        build_sketch_translation_unit("void setup() {}\nvoid loop() {}\n", "/p/a\"b\\c\td.ino", core, false);
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(
        *unit,
        "#include <Arduino.h>\n#line 1 \"/p/a\\\"b\\\\c\\011d.ino\"\nvoid setup() {}\nvoid loop() {}\n");
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
