// Our sketch translation unit against the one Debian's arduino-builder writes for the same sketch.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/sketch/sketch.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::cli::sketch {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::run_command;
using zarn::testing::TempDir;
using zarn::testing::write_file;

using SketchFiles = std::map<std::string, std::string>;  // path below the sketch folder -> content

// Inside single quotes the shell leaves blanks, double quotes and backslashes alone, which the
// test with such a folder name relies on. The path must not hold a single quote itself, as that
// would end the argument early.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Takes the first entry the iterator yields, so the folder must hold at least one. With several
// entries the choice would be open, since directory_iterator promises no order.
fs::path only_child(const fs::path& folder) {
    return fs::directory_iterator(folder)->path();
}

fs::path avr_platform() {
    // The folder below "avr" is looked up rather than named, so it must be the only one there.
    return only_child(zarn::testing::avr_fixture_root() / "packages" / "arduino" / "hardware" / "avr");
}

// The core, the variant and the platform's libraries, as library discovery would find them.
std::string include_options() {
    const fs::path platform = avr_platform();
    std::string options = "-I" + quoted(platform / "cores" / "arduino") + " -I" +
                          quoted(platform / "variants" / "standard") + " ";
    for (const auto& library : fs::directory_iterator(platform / "libraries")) {
        // Every option ends in a blank because the callers append the quoted path of the unit
        // directly after this text.
        options += "-I" + quoted(library.path() / "src") + " ";
    }
    return options;
}

// The folder gets the sketch's name, and the files must include name + ".ino", since the helpers
// below derive the main file from the folder's name. Keys may lie in subfolders, such as
// "src/util/deep.cpp", so the parent folder is created for each file; one that already exists is
// no error.
fs::path write_sketch(const fs::path& parent, const std::string& name, const SketchFiles& files) {
    const fs::path folder = parent / name;
    for (const auto& [relative, content] : files) {
        fs::create_directories((folder / relative).parent_path());
        write_file(folder / relative, content);
    }
    return folder;
}

// arduino-builder 1.3.25 writes "#line 1" for the main file twice; the Arduino CLI writes it once.
std::string without_repeated_first_line_directive(const std::string& text) {
    const auto first = text.find("#line 1 ");
    const auto end = text.find('\n', first);
    const std::string directive = text.substr(first, end - first + 1);
    if (text.compare(end + 1, directive.size(), directive) != 0) {
        return text;
    }
    return text.substr(0, end + 1) + text.substr(end + 1 + directive.size());
}

// Works in "oracle" below work, apart from the "ours" folder of our_translation_unit, so both can
// use the same work folder without touching each other's files. Both must also be given the same
// sketch folder, because its path appears in the #line directives being compared.
std::string oracle_translation_unit(const fs::path& work, const fs::path& sketch_folder) {
    const std::string name = sketch_folder.filename().string();
    const fs::path packages = zarn::testing::avr_fixture_root() / "packages";
    const fs::path build = work / "oracle";
    fs::create_directories(build);
    // Error output is joined to standard output, so a failed run shows the tool's own messages in
    // the test's report.
    const auto result = run_command(
        "arduino-builder -hardware " + quoted(packages) + " -hardware /usr/share/arduino-builder -tools " +
        quoted(packages / "arduino" / "tools") + " -tools /usr/bin -fqbn arduino:avr:uno -build-path " +
        quoted(build) + " -preprocess " + quoted(sketch_folder / (name + ".ino")) + " 2>&1");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return without_repeated_first_line_directive(read_file(build / "sketch" / (name + ".ino.cpp")));
}

// What the compile driver does: merge, copy the other sources, run the platform's preprocessor recipe
// (here its arduino:avr:uno expansion), add the prototypes.
std::string our_translation_unit(const fs::path& work, const fs::path& sketch_folder) {
    const auto sketch = load_sketch(sketch_folder);
    EXPECT_TRUE(sketch.has_value()) << sketch.error().message;
    const fs::path sketch_build = work / "ours" / "sketch";
    const fs::path preproc = work / "ours" / "preproc";
    fs::create_directories(preproc);
    // The sources have to be in place before the preprocessor runs: the unit lies in sketch_build,
    // and an include in quotes such as "helper.h" is looked up beside the including file first.
    EXPECT_TRUE(copy_sketch_sources(*sketch, sketch_build));
    // Line ends are made uniform before anything is written, so that the unit on disk and the text
    // given to add_prototypes are the same. The Crlf case depends on this step.
    const std::string merged = normalize_line_ends(merge_sketch(*sketch));
    const fs::path unit = sketch_build / (sketch->name + ".ino.cpp");
    // avr-g++ reads the unit from disk, so the merged text has to be written before the
    // preprocessor is started.
    EXPECT_TRUE(write_if_changed(unit, merged));
    const auto preprocess = run_command(
        "avr-g++ -c -g -Os -w -std=gnu++11 -fpermissive -fno-exceptions -ffunction-sections -fdata-sections "
        "-fno-threadsafe-statics -w -x c++ -E -CC -mmcu=atmega328p -DF_CPU=16000000L -DARDUINO=10607 "
        "-DARDUINO_AVR_UNO -DARDUINO_ARCH_AVR " +
        include_options() + quoted(unit) + " -o " + quoted(preproc / "preprocessed.cpp") + " 2>&1");
    EXPECT_EQ(preprocess.exit_code, 0) << preprocess.output;
    // The preprocessed text serves to find the functions, while the prototypes go into the merged
    // text. The result therefore still has its "#include <Arduino.h>" line instead of the expanded
    // headers.
    const auto with_prototypes =
        add_prototypes(merged, read_file(preproc / "preprocessed.cpp"), "arduino-ctags",
                       preproc / "ctags_target_for_gcc_minus_e.cpp");
    EXPECT_TRUE(with_prototypes.has_value()) << with_prototypes.error().message;
    // Overwrites the merged text with the finished unit, which expect_compiles later reads from
    // this path. After a failure value_or gives an empty text, so the caller's comparison fails as
    // well instead of the test breaking off on a missing value.
    EXPECT_TRUE(write_if_changed(unit, with_prototypes.value_or("")));
    return with_prototypes.value_or("");
}

// Compiles the unit as the sketch step would, to show the generated prototypes are valid C++.
void expect_compiles(const fs::path& work, const std::string& name) {
    // Reads the unit our_translation_unit left on disk, so that must have run before with the same
    // work folder. The copied headers beside the unit are needed here too. With -fsyntax-only the
    // compiler checks the code and writes no object file.
    const auto result = run_command(
        "avr-g++ -fsyntax-only -w -std=gnu++11 -fpermissive -mmcu=atmega328p -DF_CPU=16000000L "
        "-DARDUINO=10607 "
        "-DARDUINO_AVR_UNO -DARDUINO_ARCH_AVR " +
        include_options() + quoted(work / "ours" / "sketch" / (name + ".ino.cpp")) + " 2>&1");
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

void require_tools() {
    ZARN_REQUIRE_TOOL("arduino-builder");
    ZARN_REQUIRE_TOOL("arduino-ctags");
    ZARN_REQUIRE_TOOL("avr-g++");
}

// The name serves as the sketch's folder and as the stem of its main file, so files must have an
// entry name + ".ino".
struct OracleCase {
    std::string name;
    SketchFiles files;
};

const std::vector<OracleCase>& oracle_cases() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Blink calls a function before its definition, Tabs spreads functions over tabs, a
    // header and sources, Signatures mixes templates, members, extern "C" and default arguments,
    // and Crlf has Windows line ends. Pointer uses &onTick to initialise a global variable, so the
    // prototype must stand above that variable and not merely above setup().
    static const std::vector<OracleCase> cases{
        {"Blink",
         {{"Blink.ino",
           "// Blink\nint led = 13;\n\nvoid setup() {\n  pinMode(led, OUTPUT);\n}\n\nvoid loop() {\n"
           "  blinkOnce(100);\n}\n\nvoid blinkOnce(int ms) {\n  digitalWrite(led, HIGH);\n  "
           "delay(ms);\n}\n"}}},
        {"Tabs",
         {{"Tabs.ino",
           "#include \"helper.h\"\n\nvoid setup() {\n  sayHello();\n}\n\nvoid loop() {\n"
           "  blinkTimes(helperValue());\n}\n"},
          {"blinker.ino",
           "// second tab\nvoid blinkTimes(int n) {\n  for (int i = 0; i < n; ++i) {\n"
           "    toggle();\n  }\n}\n\nstatic void toggle() {\n  digitalWrite(13, !digitalRead(13));\n}\n"},
          {"a_first.ino", "void sayHello() {\n  Serial.println(\"hello\");\n}\n"},
          {"helper.h",
           "#pragma once\nint helperValue();\ninline int headerInline(int x) { return x + 1; }\n"},
          {"helper.cpp",
           "#include \"helper.h\"\nint helperValue() { return 3; }\nint cppOnly(int y) { return y; }\n"},
          {"src/util/deep.cpp", "int deep() { return 1; }\n"}}},
        {"Signatures",
         {{"Signatures.ino",
           "#include <Arduino.h>\n/* A block comment\n   over two lines */\n#define LED 13\n\n"
           "struct Point {\n  int x;\n  int y;\n};\n\ntypedef struct {\n  int a;\n} Pair;\n\nvoid "
           "declared();\n\n"
           "void setup() {\n  Point p = {1, 2};\n  show(p);\n  showPtr(&p);\n  usePair(Pair{1});\n  "
           "declared();\n"
           "  Serial.println(twice(3));\n}\n\nvoid loop() {}\n\n"
           "void show(Point p) { Serial.println(p.x); }\n\n"
           "void showPtr(struct Point *p) { Serial.println(p->y); }\n\n"
           "Pair usePair(Pair p) { return p; }\n\n"
           "void withDefault(int a = 3) { Serial.println(a); }\n\n"
           "void declared() {}\n\n"
           "template <typename T> T twice(T v) { return v * 2; }\n\n"
           "static int helperStatic(int v) { return v; }\n\n"
           "extern \"C\" void cFunction(int v) { (void)v; }\n\n"
           "class Widget {\npublic:\n  void method() {}\n  int other(int x) { return x; }\n};\n\n"
           "namespace ns {\nvoid inNamespace() {}\n}\n\n"
           "int (*getCallback())(int) { return helperStatic; }\n\n"
           "const char* name() { return \"x\"; }\nint& refFunc(int& r) { return r; }\n"}}},
        {"Crlf",
         {{"Crlf.ino",
           "int v = 1;\r\n\r\nvoid setup() {\r\n  later();\r\n}\r\n\r\nvoid loop() {}\r\n\r\n"
           "void later() {\r\n}\r\n"}}},
        {"Pointer",
         {{"Pointer.ino",
           "#include <Arduino.h>\n\nvoid (*handler)() = &onTick;\n\nvoid setup() {\n"
           "  attachInterrupt(0, onTick, RISING);\n}\n\nvoid loop() { handler(); }\n\n"
           "void onTick() {}\n"}}},
    };
    return cases;
}

TEST(SketchOracle, TranslationUnitMatchesArduinoBuilder) {
    require_tools();
    for (const OracleCase& test_case : oracle_cases()) {
        SCOPED_TRACE(test_case.name);
        // A new work folder for each case, so that no copied header or unit of an earlier sketch
        // can be picked up by a later one.
        const TempDir work;
        // The sketch is written below "sketches", which keeps it clear of the "ours" and "oracle"
        // folders made in the same work folder.
        const fs::path folder = write_sketch(work / "sketches", test_case.name, test_case.files);
        const std::string ours = our_translation_unit(work.path(), folder);
        EXPECT_EQ(ours, oracle_translation_unit(work.path(), folder));
        expect_compiles(work.path(), test_case.name);
    }
}

TEST(SketchOracle, PlatformLibraryExamplesMatchArduinoBuilder) {
    require_tools();
    for (const auto& entry : fs::recursive_directory_iterator(avr_platform() / "libraries")) {
        // Each .ino file found stands for the sketch in its folder, and the main file is then told
        // from the folder's name. A sketch with two tabs would thus be compared twice, with the
        // same result.
        if (entry.path().extension() != ".ino") {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        // Only the build output goes here; the example itself is read where it lies in the
        // platform.
        const TempDir work;
        const fs::path folder = entry.path().parent_path();
        EXPECT_EQ(our_translation_unit(work.path(), folder), oracle_translation_unit(work.path(), folder));
        expect_compiles(work.path(), folder.filename().string());
    }
}

// Where arduino-builder 1.3.25 fails the sketch and the Arduino CLI does not: a template head on its own line
// (arduino-builder drops the head and the prototype does not compile), a return type on its own line (no
// prototype), and prototypes for a main file without definitions (arduino-builder's #line after them names
// the wrong file). Ours compiles each and maps the prototypes to their definitions.
TEST(SketchOracle, DefinitionsOverSeveralLinesGetPrototypes) {
    require_tools();
    const TempDir work;
    const SketchFiles files{
        {"Multi.ino", "int x;\n"},
        {"tab.ino",
         "void setup() {\n  Serial.println(biggest(1, 2));\n  Serial.println(sum(1, 2));\n}\n"
         "void loop() {}\n\ntemplate <typename T>\nT biggest(T a, T b) {\n  return a > b ? a : b;\n}\n\n"
         "unsigned long\nsum(int a,\n    int b)\n{\n  return a + b;\n}\n"}};
    const fs::path folder = write_sketch(work.path(), "Multi", files);
    const std::string ours = our_translation_unit(work.path(), folder);
    const std::string tab = "\"" + (folder / "tab.ino").string() + "\"";
    EXPECT_NE(ours.find("#line 1 " + tab + "\n#line 1 " + tab + "\nvoid setup();\n#line 5 " + tab +
                        "\nvoid loop();\n#line 7 " + tab +
                        "\ntemplate <typename T> T biggest(T a, T b) ;\n#line 12 " + tab +
                        "\nunsigned long sum(int a, int b);\n#line 1 " + tab + "\nvoid setup() {\n"),
              std::string::npos)
        << ours;
    expect_compiles(work.path(), "Multi");
}

// ctags cannot read escaped quotes in line markers: arduino-builder then names a wrong file in its #line
// directives and loses prototypes. Ours keeps them and names the file as the compiler wants it.
TEST(SketchOracle, PathsWithQuotesAndBackslashesKeepTheirPrototypes) {
    require_tools();
    const TempDir work;
    const fs::path folder =
        write_sketch(work / "a \"quoted\" \\ folder", "Odd name",
                     {{"Odd name.ino", "void setup() { later(); }\nvoid loop() {}\nvoid later() {}\n"}});
    // In the unit a quote is written as \" and a backslash as \\, as a C++ string literal needs
    // them; the source here doubles that escaping once more. The path of the work folder is put in
    // as it is, so it must not hold either character.
    const std::string file =
        "\"" + work.path().string() + "/a \\\"quoted\\\" \\\\ folder/Odd name/Odd name.ino\"";
    EXPECT_EQ(our_translation_unit(work.path(), folder),
              "#include <Arduino.h>\n#line 1 " + file + "\n#line 1 " + file + "\nvoid setup();\n#line 2 " +
                  file + "\nvoid loop();\n#line 3 " + file + "\nvoid later();\n#line 1 " + file +
                  "\nvoid setup() { later(); }\nvoid loop() {}\nvoid later() {}\n\n");
    expect_compiles(work.path(), "Odd name");
}

}  // namespace
}  // namespace zarn::cli::sketch
