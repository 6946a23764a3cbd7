/*
 * Exercises three text gates: include line parsing, recognition of the MsTimer2 scaffold, and the
 * splitting and filling of recipe commands. The scaffold tests share one literal,
 * mstimer2_scaffold(), and append their own sketch text to it, so an edit there reaches both
 * extract_mstimer2_scaffold and check_mstimer2_scaffold. Several refusals are compared by their
 * exact detail text, so rewording a message in the engine breaks these tests.
 */
#include "engine/native_relink/avr/source_markers.hpp"

#include <gtest/gtest.h>

#include "engine/native_relink/avr/recipe_contract.hpp"
#include "engine/native_relink/avr/sketch_translation.hpp"

namespace zarn::engine::native_relink::avr {
namespace {

using Code = NativeRelinkGateCode;

// "{"boundaryId":"b","blockId":"k","blockType":"t","section":"setup","confidence":"exact"}" in hex.
constexpr std::string_view k_begin_payload =
    "7b22626f756e646172794964223a2262222c22626c6f636b4964223a226b222c22626c6f636b54797065223a2274222c22736563"
    "74"
    "696f6e223a227365747570222c22636f6e666964656e6365223a226578616374227d";

TEST(SourceMarkers, ALiteralIncludeKeepsItsHeaderBehindWellFormedMarkers) {
    const std::string begin = "/* @zarn-source-begin:v1:" + std::string(k_begin_payload) + " */";
    struct Row {
        std::string line;
        std::optional<std::string> key;
    };
    // The first three rows yield a key: lower case, with a backslash turned into a slash, so
    // Sub\Dir.H becomes sub/dir.h. The others yield none: a begin marker with no end marker, an
    // odd number of hex digits, a digit outside hex, a plain comment, and a marker that is never
    // closed.
    const std::vector<Row> rows = {
        {"#include <Wire.h>\r\n", "wire.h"},
        {"  #include\"Sub\\Dir.H\"", "sub/dir.h"},
        {"#include <Wire.h> " + begin + "  /* @zarn-source-end:v1:62 */ ", "wire.h"},
        {"#include <Wire.h>" + begin, std::nullopt},
        {"#include <Wire.h> /* @zarn:v1:6 */", std::nullopt},
        {"#include <Wire.h> /* @zarn:v1:6g */", std::nullopt},
        {"#include <Wire.h> // comment", std::nullopt},
        {"#include <Wire.h> /* @zarn:v1:61", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(parse_literal_include_line(row.line), row.key);
    }
}

// The audited scaffold the block editor writes for MsTimer2.
std::string mstimer2_scaffold() {
    // The text is matched byte for byte, so its spacing and line breaks matter as much as its
    // code. It ends at #endif without a newline, which is why the tests append text that starts
    // with one.
    return "#if defined(ARDUINO_ARCH_AVR)\n#include <MsTimer2.h>\n#define ZARN_MSTIMER2_RUN() "
           "((void)0)\n#else\n"
           "class ZarnMsTimer2Compat {\npublic:\n  typedef void (*Callback)();\n"
           "  void set(unsigned long intervalMs, Callback cb) {\n    intervalMs_ = intervalMs;\n    "
           "callback_ = "
           "cb;\n"
           "    lastTick_ = millis();\n  }\n  void start() {\n    running_ = true;\n    lastTick_ = "
           "millis();\n "
           " }\n"
           "  void stop() { running_ = false; }\n  void run() {\n"
           "    if (!running_ || callback_ == nullptr || intervalMs_ == 0) return;\n    unsigned long now = "
           "millis();\n"
           "    if ((now - lastTick_) >= intervalMs_) {\n      lastTick_ += intervalMs_;\n      "
           "callback_();\n  "
           "  }\n"
           "  }\nprivate:\n  unsigned long intervalMs_ = 0;\n  unsigned long lastTick_ = 0;\n  bool running_ "
           "= "
           "false;\n"
           "  Callback callback_ = nullptr;\n};\nstatic ZarnMsTimer2Compat zarn_ms_timer2;\nnamespace "
           "MsTimer2 "
           "{\n"
           "  inline void set(unsigned long ms, ZarnMsTimer2Compat::Callback cb) { zarn_ms_timer2.set(ms, "
           "cb); "
           "}\n"
           "  inline void start() { zarn_ms_timer2.start(); }\n  inline void stop() { zarn_ms_timer2.stop(); "
           "}\n}\n"
           "#define ZARN_MSTIMER2_RUN() zarn_ms_timer2.run()\n#endif";
}

TEST(SourceMarkers, OnlyTheExactAuditedScaffoldIsAdmitted) {
    const std::string scaffold = mstimer2_scaffold();
    // Checks the literal itself first, so that a slip while editing it shows up here and not as a
    // puzzling refusal below.
    ASSERT_EQ(scaffold.size(), 1074U);
    const std::string rest = "\nvoid setup() {}\nvoid loop() {}\n";
    const auto surrogate = extract_mstimer2_scaffold(scaffold + rest);
    ASSERT_TRUE(surrogate.has_value()) << surrogate.error().detail;
    // The newline after #endif goes away with the scaffold, because the surrogate include line
    // brings its own. Hence substr(1).
    EXPECT_EQ(*surrogate, "#include <Arduino.h>\n" + rest.substr(1));

    std::string changed = scaffold;
    // Drops one of the two spaces before stop(). The C++ meaning is unchanged, yet the text is now
    // 1073 bytes and must be refused.
    changed.replace(changed.find("  void stop()"), 2, " ");
    EXPECT_EQ(extract_mstimer2_scaffold(changed + rest).error().code, Code::TranslationUnsupported);
    // The scaffold is intact here. The second include after it is what causes the refusal.
    EXPECT_EQ(extract_mstimer2_scaffold(scaffold + "\n#include <MsTimer2.h>" + rest).error().detail,
              "Zarn MsTimer2 scaffold or include is duplicated");
    // Two layers are read: value() shows that the call was no refusal, and the inner has_value()
    // shows that no scaffold opens the sketch, since a comment line comes first.
    EXPECT_FALSE(extract_mstimer2_scaffold("// x\n" + scaffold + rest).value().has_value());
}

TEST(SourceMarkers, AGraphTransitionAdmitsOnlyTheScaffoldOfAnExactMsTimer2IncludeSet) {
    const std::string scaffold = mstimer2_scaffold();
    const std::string rest = "\nvoid tick() {}\nvoid setup() { MsTimer2::set(5, tick); }\nvoid loop() {}\n";
    // The accepted baseline: mstimer2.h is the sole header. The cases below copy this manifest and
    // swap its headers.
    const documents::NativeRelinkIncludeManifest includes{{"mstimer2.h"}, "fingerprint", false};
    EXPECT_TRUE(check_mstimer2_scaffold(scaffold + rest, includes).has_value());

    struct Case {
        const char* name;
        std::string sketch;
        std::vector<std::string> headers;
        Code code;
        const char* message;
    };
    // Each case breaks one condition. The first keeps a good sketch but adds a header, the second
    // keeps a good manifest but has other conditionals, and the third adds a directive after the
    // scaffold. That directive is indented and spelled with %:, the C++ digraph for #, so a search
    // for # alone would miss it.
    const Case cases[] = {
        {"another header",
         scaffold + rest,
         {"mstimer2.h", "wire.h"},
         Code::TranslationUnsupported,
         "audited Zarn MsTimer2 graph requires the exact conditional MsTimer2.h manifest"},
        {"no scaffold",
         "#if 1\n#endif\n" + rest,
         {"mstimer2.h"},
         Code::TranslationUnsupported,
         "conditional include graph is not the audited Zarn MsTimer2 scaffold"},
        {"a directive after it",
         scaffold + "\n  %:define X 1" + rest,
         {"mstimer2.h"},
         Code::TranslationUnsupported,
         "audited Zarn MsTimer2 source has an additional preprocessing directive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        documents::NativeRelinkIncludeManifest changed = includes;
        changed.headers = c.headers;
        const auto checked = check_mstimer2_scaffold(c.sketch, changed);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().code, c.code);
        EXPECT_EQ(checked.error().detail, c.message);
    }
}

TEST(RecipeCommands, SplitWithoutAShell) {
    // No shell runs the command, so shell operators are refused rather than passed on as plain
    // arguments. A leftover brace field and an unclosed quote are refused too.
    for (std::string_view command : {"a && b", "a > b", "a | b", "tool {x}", "tool \"open"}) {
        SCOPED_TRACE(command);
        EXPECT_FALSE(split_recipe_command(command, {"/"}).has_value());
    }
    EXPECT_EQ(split_recipe_command("relative -o x", {"/"}).error().detail,
              "tool executable is not absolute: relative");
}

TEST(RecipeCommands, CombineObjectsStayOneTokenEach) {
    const std::filesystem::path build = "/b/build";
    // The file name holds quotes and spaces. If it were pasted into the recipe text before
    // splitting, it could fall apart into several arguments, -wrapper among them.
    const std::filesystem::path hostile = build / "libraries/L/a.c\" -wrapper /bin/sh,-c,touch \"-DZ.c.o";
    // {object_files} becomes the sketch object followed by the given library objects, and the
    // quoted archive argument becomes the core archive's path under the build folder.
    const auto arguments = materialize_combine_recipe(
        R"("/usr/bin/env" -Os -o "/b/build/x.elf" {object_files} "/b/build/{archive_file}" -lm)", build,
        build / "sketch/s.ino.cpp.o", {hostile}, build / "core/core.a", {"/"});
    ASSERT_TRUE(arguments.has_value()) << arguments.error().detail;
    EXPECT_EQ(*arguments,
              (Arguments{"/usr/bin/env", "-Os", "-o", "/b/build/x.elf", "/b/build/sketch/s.ino.cpp.o",
                         hostile.string(), "/b/build/core/core.a", "-lm"}));
}

}  // namespace
}  // namespace zarn::engine::native_relink::avr
