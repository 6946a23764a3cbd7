// Builds into a folder an earlier build left: edited sketches and changed libraries give the firmware
// of a full build, and only what changed is compiled again.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/text/split.hpp"
#include "tests/integration/cli_compile/cli_compile_support.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing::cli_compile {
namespace {

TEST_F(CliCompile, EditedSketchesGiveTheFirmwareOfAFullBuild) {
    // The sketch compile starts with the previous prototypes; whether that guess holds or not, the result
    // must be the full build's.
    const std::string start = "int counter;\nvoid setup() { counter = 1; }\nvoid loop() { counter += 2; }\n";
    const std::vector<std::pair<std::string_view, std::string>> edits{
        {"a value changed in place",
         "int counter;\nvoid setup() { counter = 5; }\nvoid loop() { counter += 2; }\n"},
        {"a line added at the end",
         "int counter;\nvoid setup() { counter = 5; }\nvoid loop() { counter += 2; }\nint more;\n"},
        {"a line added on top",
         "int first;\nint counter;\nvoid setup() { counter = 5; }\nvoid loop() { counter += 2; }\n"},
        {"a new function",
         "int counter;\nvoid setup() { counter = twice(5); }\nvoid loop() {}\nint twice(int x) { return 2 * "
         "x; }\n"},
        {"a compile error", "int counter;\nvoid setup() { counter = ; }\nvoid loop() {}\n"},
        {"a missing library", "#include <Missing.h>\nint counter;\nvoid setup() {}\nvoid loop() {}\n"},
        {"the error mended", "int counter;\nvoid setup() { counter = 7; }\nvoid loop() {}\n"},
    };
    const fs::path folder = sketch("edited", start);
    ASSERT_EQ(compile(folder, m_temp / "incremental").status, 0);
    int index = 0;
    for (const auto& [edit, code] : edits) {
        SCOPED_TRACE(edit);
        write_text(folder / "edited.ino", code);
        const ToolResult incremental = compile(folder, m_temp / "incremental");
        const fs::path full = m_temp / fmt::format("full_{}", index++);
        const ToolResult reference = compile(folder, full);
        ASSERT_EQ(incremental.status, reference.status) << incremental.err << reference.err;
        if (reference.status == 0) {
            EXPECT_TRUE(firmware(m_temp / "incremental", "edited") == firmware(full, "edited"));
            EXPECT_EQ(read_file(m_temp / "incremental" / "sketch" / "edited.ino.cpp"),
                      read_file(full / "sketch" / "edited.ino.cpp"));
        }
    }
}

TEST_F(CliCompile, NewBuildFoldersGiveTheFirmwareOfABuildWithoutGuesses) {
    // In a new build folder the sketch compile starts with the prototypes ctags finds before the
    // preprocessor ran and the libraries the #include lines name; whether that guess holds or not, the
    // result must be that of a build that waited for both.
    const std::vector<std::pair<std::string_view, std::string>> sketches{
        {"a function called before its definition",
         "void setup() { later(); }\nvoid loop() {}\nvoid later() { pinMode(13, OUTPUT); }\n"},
        {"a definition the preprocessor leaves out",
         "void setup() { Serial.begin(9600); Serial.println(pick(5)); }\nvoid loop() {}\n"
         "#ifndef ARDUINO_AVR_UNO\nint pick(int v) { return v; }\n#endif\nlong pick(long v) { return 2 * v; "
         "}\n"},
        {"a library",
         "#include <EEPROM.h>\nvoid setup() { Serial.begin(9600); Serial.println(EEPROM.read(0)); }\n"
         "void loop() {}\n"},
        {"a compile error", "void setup() { int x = ; }\nvoid loop() {}\n"},
    };
    int index = 0;
    for (const auto& [description, code] : sketches) {
        SCOPED_TRACE(description);
        const std::string name = fmt::format("fresh{}", index);
        const fs::path folder = sketch(name, code);
        const fs::path guessed = m_temp / fmt::format("guessed{}", index);
        const fs::path waited = m_temp / fmt::format("waited{}", index++);
        const ToolResult built = compile(folder, guessed);
        // A folder whose translation unit is in place already compiles it without a guess.
        ASSERT_EQ(compile(folder, waited, {"--only-compilation-database"}).status, 0);
        const ToolResult reference = compile(folder, waited);
        ASSERT_EQ(built.status, reference.status) << built.err << reference.err;
        const fs::path unit = fs::path("sketch") / (name + ".ino.cpp");
        EXPECT_EQ(read_file(guessed / unit), read_file(waited / unit));
        if (reference.status == 0) {
            EXPECT_TRUE(firmware(guessed, name) == firmware(waited, name));
        } else {
            EXPECT_FALSE(fs::exists(guessed / (unit.string() + ".o")));
            EXPECT_NE(built.err.find("expected primary-expression"), std::string::npos) << built.err;
        }
    }
}

// A folder of programs standing for the toolchain's: each logs its command line and runs the real one.
fs::path logging_toolchain(const fs::path& folder, const fs::path& log) {
    const fs::path tools = avr_fixture_root() / "packages" / "arduino" / "tools" / "avr-gcc";
    const fs::path real = fs::directory_iterator(tools)->path() / "bin";
    for (const auto& entry : fs::directory_iterator(real)) {
        const fs::path program = folder / entry.path().filename();
        write_text(program,
                   fmt::format("#!/bin/sh\nprintf '%s %s\\n' \"$0\" \"$*\" >> '{}'\nexec '{}' \"$@\"\n",
                               log.string(), entry.path().string()));
        fs::permissions(program, fs::perms::owner_all);
    }
    return folder;
}

// How often the logged tools compiled the sketch's translation unit and how often they preprocessed it.
std::pair<int, int> sketch_unit_runs(const std::string& log, std::string_view name) {
    const std::string unit = fmt::format("/sketch/{}.ino.cpp", name);
    int compiles = 0;
    int preprocessed = 0;
    std::size_t position = 0;
    while (position < log.size()) {
        const std::size_t end = std::min(log.find('\n', position), log.size());
        const std::string_view line(log.data() + position, end - position);
        compiles += line.find(" -c ") != std::string_view::npos &&
                    line.find(" -E ") == std::string_view::npos &&
                    line.find(unit + " -o ") != std::string_view::npos;
        preprocessed += line.find(" -E ") != std::string_view::npos &&
                        line.find(unit + ".merged ") != std::string_view::npos;
        position = end + 1;
    }
    return {compiles, preprocessed};
}

// A ctags that notes each run in `counted` and runs Debian's arduino-ctags.
fs::path counting_ctags(const fs::path& program, const fs::path& counted) {
    write_text(program, fmt::format("#!/bin/sh\necho run >> '{}'\nexec arduino-ctags \"$@\"\n", counted.string()));
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// Makes a step's change and, when `settle`, lets every file it wrote settle.
void change_then_settle(platform::fs::testing::FakeDisk& disk, const std::function<void()>& change, bool settle) {
    change();
    if (settle) {
        disk.settle();
    }
}

// Puts a copy of `program` in its place: the same bytes in a file of another identity.
void replace_by_copy(const fs::path& program) {
    const fs::path copy = program.string() + ".new";
    fs::copy_file(program, copy);
    fs::rename(copy, program);
}

// Where the runs of the preprocessor and of ctags on the merged sketch `name` are noted.
struct PrototypeTools {
    fs::path log;
    fs::path counted;
    std::string name;
};

// A toolchain that logs its commands in `log` and a ctags that notes its runs in `counted`, with the options
// that have a build use both.
struct LoggedPrototypeTools {
    fs::path log;
    fs::path toolchain;
    fs::path counted;
    std::vector<std::string> options;

    // Where their runs on the merged sketch `name` are noted.
    PrototypeTools runs(std::string name) const { return {log, counted, std::move(name)}; }
};

LoggedPrototypeTools logged_prototype_tools(const fs::path& temp) {
    LoggedPrototypeTools made;
    made.log = temp / "tools.log";
    made.toolchain = logging_toolchain(temp / "logging-tools", made.log);
    made.counted = temp / "ctags-runs";
    const fs::path ctags = counting_ctags(temp / "counting-ctags", made.counted);
    made.options = {"-v", "--build-property", "compiler.path=" + made.toolchain.string() + "/",
                    "--build-property", "tools.ctags.cmd.path=" + ctags.string()};
    return made;
}

// Whether ctags and the preprocessor ran on the merged sketch since the last call.
std::pair<bool, bool> prototype_runs(const PrototypeTools& tools) {
    const bool ctags_ran = fs::exists(tools.counted);
    const bool preprocessed = fs::exists(tools.log) && sketch_unit_runs(read_file(tools.log), tools.name).second > 0;
    fs::remove(tools.counted);
    fs::remove(tools.log);
    return {ctags_ran, preprocessed};
}

// A build into `build` ran both tools or neither as `reruns` says, its verbose output names the
// preprocessor's run on the sketch once either way, and its unit holds `prototype`. A build that ran
// neither has the unit of the build `kept` (its sketch folder moved to `moved` when given) and its firmware.
void expect_prototypes(const PrototypeTools& tools, const std::string& out, const fs::path& build, bool reruns,
                       std::string_view prototype, const fs::path& kept,
                       const std::optional<std::pair<std::string, std::string>>& moved = std::nullopt) {
    EXPECT_EQ(prototype_runs(tools), std::pair(reruns, reruns));
    const std::string merged = fmt::format("{}.ino.cpp.merged ", tools.name);
    EXPECT_EQ(std::ranges::count_if(lines_of(out),
                                    [&merged](const std::string& line) {
                                        return line.find(" -E ") != std::string::npos &&
                                               line.find(merged) != std::string::npos;
                                    }),
              1)
        << out;
    const fs::path unit_file = fs::path("sketch") / (tools.name + ".ino.cpp");
    const std::string unit = read_file(build / unit_file);
    EXPECT_NE(unit.find(prototype), std::string::npos) << unit;
    if (!reruns) {
        const std::string previous = read_file(kept / unit_file);
        EXPECT_EQ(unit, moved ? text::replace_all(previous, moved->first, moved->second) : previous);
        EXPECT_TRUE(firmware(build, tools.name) == firmware(kept, tools.name));
    }
}

TEST_F(CliCompile, ANewBuildFolderTakesTheKeptPrototypesWhileEveryFileTheyCameFromIsUnchanged) {
    // Another folder's unit of the same sketch stands for the preprocessor and ctags while every file they
    // read keeps its identity and the sketch has no other files, with the same unit and firmware; an
    // edited header, or one of the same name added to the sketch, runs both again and gives its prototypes.
    // A unit stands for them only when its files had settled before they were read. The verbose output
    // names the preprocessor's run on the sketch once either way.
    const LoggedPrototypeTools tools = logged_prototype_tools(m_temp.path());
    const fs::path library = m_temp / "user" / "libraries" / "Reading";
    write_text(library / "library.properties", "name=Reading\nversion=1.0.0\narchitectures=*\n");
    write_text(library / "src" / "Reading.h", "#define READING_PIN A0\n");
    write_text(library / "src" / "Tuning.h", "#define READING_TYPE int\n");
    // The quoted include looks beside the sketch first, then in the library the other include brings.
    const fs::path folder = sketch("kept", "#include <Reading.h>\n#include \"Tuning.h\"\n"
                                           "void setup() { Serial.begin(9600); }\n"
                                           "void loop() { Serial.println(reading()); }\n"
                                           "READING_TYPE reading() { return 7; }\n");
    struct Step {
        std::string_view description;
        fs::path header;  // written before the build, unless empty
        std::string text;
        bool settle;  // waits until every file settled
        bool reruns;
        std::string_view prototype;
    };
    const std::vector<Step> steps{
        {"the first folder", {}, "", true, true, "int reading();"},
        {"another folder, nothing changed", {}, "", false, false, "int reading();"},
        {"the library's header edited", library / "src" / "Tuning.h", "#define READING_TYPE long\n", false,
         true, "long reading();"},
        {"another folder once the edit settled, after a unit kept unproven", {}, "", true, true,
         "long reading();"},
        {"another folder after that", {}, "", false, false, "long reading();"},
        {"a header of that name added to the sketch", folder / "Tuning.h", "#define READING_TYPE short\n", false,
         true, "short reading();"},
    };
    fs::path kept;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const Step& step = steps[index];
        SCOPED_TRACE(step.description);
        if (!step.header.empty()) {
            write_text(step.header, step.text);
        }
        if (step.settle) {
            m_disk.settle();
        }
        const fs::path build = m_temp / fmt::format("kept_build{}", index);
        const ToolResult result = compile(folder, build, tools.options);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        expect_prototypes(tools.runs("kept"), result.out, build, step.reruns, step.prototype, kept);
        kept = build;
    }
}

TEST_F(CliCompile, AnEditInsideFunctionBodiesOrOfVariablesTakesTheLastPrototypesWithoutCtags) {
    // In the same folder, an edit that stays inside function bodies, or adds a variable between two
    // declarations, keeps the prototypes, moved with their lines, while the preprocessor would read what it
    // read; ctags does not run, nor for a string in a body, which takes in its function, whose plain head tells its
    // tag. Anything else runs it. Each unit and firmware is that of a build of the same sketch in a new folder.
    const LoggedPrototypeTools tools = logged_prototype_tools(m_temp.path());
    const fs::path library = m_temp / "user" / "libraries" / "Reading";
    write_text(library / "library.properties", "name=Reading\nversion=1.0.0\narchitectures=*\n");
    write_text(library / "src" / "Reading.h", "#define READING_TYPE int\n");
    const fs::path extra = m_temp / "user" / "libraries" / "Extra";
    // The board's own header and call chosen by conditionals, as the examples of libraries do.
    const std::string head = "#ifdef __AVR__\n#include <avr/power.h>\n#endif\n#include <Reading.h>\nvoid setup() {\n"
                             "#if defined(__AVR_ATtiny85__)\n  clock_prescale_set(clock_div_1);\n#endif\n"
                             "  Serial.begin(9600);\n}\n";
    const std::string tail = "READING_TYPE reading() {\n  return 7;\n}\n";
    const auto loop = [](std::string_view body) { return fmt::format("void loop() {{\n{}}}\n", body); };
    const std::string crlf = text::replace_all(head + loop("  delay(EXTRA_DELAY);\n") + tail, "\n", "\r\n");
    struct Step {
        std::string_view description;
        std::string code;
        bool header_edited;
        bool ctags_runs;
    };
    const std::vector<Step> steps{
        {"the first build", head + loop("  Serial.println(reading());\n") + tail, false, true},
        {"a value changed in a body", head + loop("  Serial.println(reading() + 1);\n") + tail, false, false},
        {"lines added in a body, moving the functions after it",
         head + loop("  Serial.println(reading() + 1);\n  if (millis() > 9) {\n    delay(3);\n  }\n") + tail,
         false, false},
        {"another edit after that", head + loop("  Serial.println(reading() + 2);\n") + tail, false, false},
        {"a function added", head + loop("  Serial.println(twice(3));\n") + tail + "int twice(int x) {\n  return 2 * x;\n}\n",
         false, true},
        {"a string in the edit", head + loop("  Serial.println(\"}\");\n") + tail + "int twice(int x) {\n  return 2 * x;\n}\n",
         false, false},
        {"an edit inside a body again", head + loop("  Serial.println(\"}\");\n  delay(1);\n") + tail +
         "int twice(int x) {\n  return 2 * x;\n}\n", false, false},
        {"a variable added at the end", head + loop("  Serial.println(\"}\");\n  delay(1);\n") + tail + "int twice(int x) {\n  return 2 * x;\n}\n" +
         "int bench_change = 1;\n", false, false},
        {"a variable added between the functions, moving those after it", head + "long total = 5;\n" + loop("  Serial.println(\"}\");\n  delay(1);\n") +
         tail + "int twice(int x) {\n  return 2 * x;\n}\n" + "int bench_change = 1;\n", false, false},
        {"a variable taking a function's address", head + "long total = 5;\nauto pointer = &twice;\n" + loop("  Serial.println(\"}\");\n  delay(1);\n") +
         tail + "int twice(int x) {\n  return 2 * x;\n}\n" + "int bench_change = 1;\n", false, true},
        {"a body edited after the header it includes came to include another library",
         head + loop("  Serial.println(\"}\");\n  delay(EXTRA_DELAY);\n") + tail +
         "int twice(int x) {\n  return 2 * x;\n}\n", true, true},
        // Lines that end in CR LF, as many a library's example's do.
        {"the lines made to end in CR LF", crlf, false, true},
        {"a variable added at the end of lines that end in CR LF", crlf + "int bench_change = 2;\n", false, false},
        {"a body edited in lines that end in CR LF",
         text::replace_all(crlf, "delay(EXTRA_DELAY);", "delay(EXTRA_DELAY + 1);") + "int bench_change = 2;\n", false, false},
    };
    const fs::path folder = sketch("edits", steps.front().code);
    m_disk.settle();
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const Step& step = steps[index];
        SCOPED_TRACE(step.description);
        write_text(folder / "edits.ino", step.code);
        if (step.header_edited) {
            write_text(extra / "library.properties", "name=Extra\nversion=1.0.0\narchitectures=*\n");
            write_text(extra / "src" / "Extra.h", "#define EXTRA_DELAY 2\n");
            write_text(library / "src" / "Reading.h", "#include <Extra.h>\n#define READING_TYPE long\n");
        }
        m_disk.settle();
        const ToolResult edited = compile(folder, m_temp / "edited", tools.options);
        ASSERT_EQ(edited.status, 0) << edited.out << edited.err;
        // Neither the preprocessor (of the discovery or of the prototypes) nor ctags runs on the sketch.
        EXPECT_EQ(prototype_runs(tools.runs("edits")), std::pair(step.ctags_runs, step.ctags_runs));
        const fs::path full = m_temp / fmt::format("full{}", index);
        ASSERT_EQ(compile(folder, full, tools.options).status, 0);
        (void)prototype_runs(tools.runs("edits"));
        EXPECT_EQ(read_file(m_temp / "edited" / "sketch" / "edits.ino.cpp"), read_file(full / "sketch" / "edits.ino.cpp"));
        EXPECT_TRUE(firmware(m_temp / "edited", "edits") == firmware(full, "edits"));
    }
}

TEST_F(CliCompile, AnEditOfWholeFunctionsTakesTheLastPrototypesWithThoseCtagsFindsInTheEditAlone) {
    // In the same folder, an edit that adds, removes or changes whole top-level functions after the first one
    // takes the last unit's prototypes outside it with those ctags finds in the edited lines on their own:
    // the preprocessor does not run on the sketch, and ctags does not run either where every head is plain
    // (one line, a type of one word or of built-in ones, no comment). A word ctags reads there beyond the
    // bodies that may be a macro (a header's, in any case, or the compiler's), a conditional around the edit,
    // an edit before the first function or a name the rest of the sketch declares run the preprocessor and
    // ctags on the whole sketch. A sketch without functions (a library's setup and loop) gets its first
    // prototypes before the first function added, also after declarations of no function, unless code before
    // it may hold one (a parenthesis there, or a word a header defines). Each unit and firmware is that of a
    // build of the same sketch in a new folder.
    const LoggedPrototypeTools tools = logged_prototype_tools(m_temp.path());
    const fs::path library = m_temp / "user" / "libraries" / "Reading";
    write_text(library / "library.properties", "name=Reading\nversion=1.0.0\narchitectures=*\n");
    write_text(library / "src" / "Reading.h", "#define READING_TYPE int\n#define reading_type long\n");
    const std::string head = "#include <Reading.h>\n";
    const std::string setup = "void setup() {\n  Serial.begin(9600);\n}\n";
    const std::string loop = "void loop() {\n  Serial.println(twice(3));\n}\n";
    const std::string twice = "long twice(long x) {\n  return 2 * x;\n}\n";
    const std::string twice_int = "long twice(int x) {\n  return 2 * x;\n}\n";
    const std::string thrice = "long thrice(long x) {\n  return 3 * x;\n}\n";
    const std::string counter = "static int counter() {\n  return 4;\n}\n";
    const std::string count_up = "static int count_up() {\n  return 4;\n}\n";
    const std::string blink = "void blink(int times = 2) {\n  delay(times);\n}\n";
    const std::string reading = "READING_TYPE reading() {\n  return 7;\n}\n";
    const std::string lowered = "reading_type lowered() {\n  return 7;\n}\n";
    const std::string first = "int first_one() {\n  return 1;\n}\n";
    const std::string overload = "long twice(long x, long y) {\n  return x + y;\n}\n";
    const std::string hello = "void hello() { Serial.print(F(\"hi\")); }\n";
    const std::string later = "int later(int a) {\n  return a;\n}\n";
    const std::string guarded = "#if 1\nint guarded() {\n  return 1;\n}\n#endif\n";
    const std::string rest = twice_int + blink + reading + lowered + overload + hello;
    const std::string done = head + first + setup + count_up + loop + rest;
    const std::string calls_early = "int first_one() {\n  return early();\n}\nint early() {\n  return 1;\n}\n";
    enum class Tools { full_steps, ctags_on_the_edit, none };
    struct Step {
        std::string_view description;
        std::string code;
        Tools tools;
    };
    const std::vector<Step> functions{
        {"the first build", head + setup + loop + twice, Tools::full_steps},
        {"a function added at the end", head + setup + loop + twice + thrice, Tools::none},
        {"a static function added between two", head + setup + counter + loop + twice + thrice, Tools::none},
        {"a function removed", head + setup + counter + loop + twice, Tools::none},
        {"a function renamed", head + setup + count_up + loop + twice, Tools::none},
        {"a signature changed", head + setup + count_up + loop + twice_int, Tools::none},
        {"a function with a default argument added, which gets no prototype", head + setup + count_up + loop + twice_int + blink, Tools::none},
        {"a head with a word spelt as the compiler's macros", head + setup + count_up + loop + twice_int + blink + reading, Tools::full_steps},
        {"a head with a macro of a header", head + setup + count_up + loop + twice_int + blink + reading + lowered, Tools::full_steps},
        {"a function added before the first one, whose prototypes go before it", head + first + setup + count_up + loop + twice_int + blink + reading + lowered, Tools::none},
        {"an overload of a function the sketch defines", done.substr(0, done.size() - hello.size()), Tools::full_steps},
        {"a one-line function whose body holds a macro", done, Tools::full_steps},
        {"an edit inside a body after that", text::replace_all(done, "twice(3)", "twice(4)"), Tools::none},
        {"a function added before setup with a call of it in loop, which takes in the functions between",
         head + first + later + setup + count_up + text::replace_all(loop, "twice(3)", "twice(later(4))") + rest, Tools::none},
        {"a call added in the first function's body with the function after it",
         head + calls_early + later + setup + count_up + text::replace_all(loop, "twice(3)", "twice(later(4))") + rest, Tools::none},
        {"a function added in the markers of the app's blocks",
         head + calls_early + later + "/* @zarn-source-begin:v1ab */ int marked(int a) {\n  return a; /* } */\n} /* @zarn-source-end:v1cd */\n" +
             setup + count_up + text::replace_all(loop, "twice(3)", "twice(later(4))") + rest, Tools::ctags_on_the_edit},
        {"a function added inside a conditional",
         head + calls_early + later + "/* @zarn-source-begin:v1ab */ int marked(int a) {\n  return a; /* } */\n} /* @zarn-source-end:v1cd */\n" +
             setup + count_up + text::replace_all(loop, "twice(3)", "twice(later(4))") + rest + guarded, Tools::full_steps},
        {"the lines made to end in CR LF", text::replace_all(head + setup + loop + twice, "\n", "\r\n"), Tools::full_steps},
        {"a function added at the end of lines that end in CR LF",
         text::replace_all(head + setup + loop + twice, "\n", "\r\n") + thrice, Tools::none},
    };
    const fs::path runner = m_temp / "user" / "libraries" / "Runner";
    write_text(runner / "library.properties", "name=Runner\nversion=1.0.0\narchitectures=*\n");
    write_text(runner / "src" / "Runner.h", "#pragma once\nint runs();\n#define runner_total int total\n");
    write_text(runner / "src" / "Runner.cpp",
               "#include <Arduino.h>\n#include \"Runner.h\"\nint runs() { return 1; }\nvoid setup() {}\nvoid loop() {}\n");
    const std::string runs = "// Runs the library's sketch.\n#include <Runner.h>\n";
    const std::string calls = "int calls(int a) {\n  return called(a);\n}\nint called(int a) {\n  return a + runs();\n}\n";
    const std::vector<Step> without_functions{
        {"the first build of a sketch without functions", runs, Tools::full_steps},
        {"the first functions added, one calling the next", runs + calls, Tools::none},
        {"every function removed", runs, Tools::none},
        {"a variable added, which keeps the prototypes", runs + "int total = 0;\n", Tools::none},
        {"the first functions added after declarations of no function", runs + "int total = 0;\n" + calls,
         Tools::none},
        {"the functions removed again", runs + "int total = 0;\n", Tools::none},
        {"a declaration made of a header's macro", runs + "runner_total = 0;\n", Tools::none},
        {"the first functions added after a header's macro", runs + "runner_total = 0;\n" + calls,
         Tools::full_steps},
        {"a variable set by a call", runs + "int total = runs();\n", Tools::full_steps},
        {"the first functions added after a call", runs + "int total = runs();\n" + calls, Tools::full_steps},
    };
    for (const auto& [name, steps] : {std::pair<std::string, const std::vector<Step>&>("functions", functions),
                                      std::pair<std::string, const std::vector<Step>&>("runner", without_functions)}) {
        const fs::path folder = sketch(name, steps.front().code);
        m_disk.settle();
        for (std::size_t index = 0; index < steps.size(); ++index) {
            const Step& step = steps[index];
            SCOPED_TRACE(step.description);
            write_text(folder / (name + ".ino"), step.code);
            m_disk.settle();
            fs::remove(tools.log);
            fs::remove(tools.counted);
            const ToolResult edited = compile(folder, m_temp / name / "edited", tools.options);
            ASSERT_EQ(edited.status, 0) << edited.out << edited.err;
            EXPECT_EQ(sketch_unit_runs(read_file(tools.log), name).second > 0, step.tools == Tools::full_steps);
            EXPECT_EQ(fs::exists(tools.counted), step.tools != Tools::none);
            const fs::path full = m_temp / name / fmt::format("full{}", index);
            ASSERT_EQ(compile(folder, full, tools.options).status, 0);
            EXPECT_EQ(read_file(m_temp / name / "edited" / "sketch" / (name + ".ino.cpp")),
                      read_file(full / "sketch" / (name + ".ino.cpp")));
            EXPECT_TRUE(firmware(m_temp / name / "edited", name) == firmware(full, name));
        }
    }
}

TEST_F(CliCompile, AFunctionAddedToOneTabOfSeveralKeepsTheLinesOfTheOtherTabsPrototypes) {
    // Each prototype's line is counted in its own tab: an edit of one tab moves the merged lines of the tabs
    // after it, not their numbers. The preprocessor does not run; the unit and firmware are a new folder's.
    const fs::path log = m_temp / "tools.log";
    const fs::path tools = logging_toolchain(m_temp / "logging-tools", log);
    const std::vector<std::string> options{"-v", "--build-property", "compiler.path=" + tools.string() + "/"};
    const fs::path folder = sketch("tabs", "void setup() {\n  Serial.begin(9600);\n}\nvoid loop() {\n  Serial.println(other(2));\n}\n");
    const std::string tab = "int other(int a) {\n  return helper(a);\n}\nint helper(int b) {\n  return b;\n}\n";
    write_text(folder / "tab.ino", tab);
    m_disk.settle();
    ASSERT_EQ(compile(folder, m_temp / "edited", options).status, 0);
    const std::vector<std::pair<fs::path, std::string>> edits{
        {folder / "tabs.ino", "long added(long x) {\n  return x;\n}\n"},
        {folder / "tab.ino", "int third(int c) {\n  return c;\n}\n"},
    };
    for (std::size_t index = 0; index < edits.size(); ++index) {
        SCOPED_TRACE(edits[index].first.filename().string());
        write_text(edits[index].first, read_file(edits[index].first) + edits[index].second);
        m_disk.settle();
        fs::remove(log);
        ASSERT_EQ(compile(folder, m_temp / "edited", options).status, 0);
        EXPECT_EQ(sketch_unit_runs(read_file(log), "tabs").second, 0);
        const fs::path full = m_temp / fmt::format("tabs_full{}", index);
        ASSERT_EQ(compile(folder, full, options).status, 0);
        EXPECT_EQ(read_file(m_temp / "edited" / "sketch" / "tabs.ino.cpp"), read_file(full / "sketch" / "tabs.ino.cpp"));
        EXPECT_TRUE(firmware(m_temp / "edited", "tabs") == firmware(full, "tabs"));
    }
}

TEST_F(CliCompile, AUnitIsTakenOnlyByTheProgramThatMadeIt) {
    // Another program file of ours (another install, which may place prototypes by other rules) sharing the
    // build cache and a build folder takes neither the unit another folder kept nor the last prototypes of the
    // folder: it runs the preprocessor and ctags once, then takes its own.
    const LoggedPrototypeTools tools = logged_prototype_tools(m_temp.path());
    const fs::path other = m_temp / "other-install" / "arduino-cli";
    fs::create_directories(other.parent_path());
    fs::copy_file(k_cli, other);
    const std::string code = "void setup() {\n  Serial.begin(9600);\n}\nvoid loop() {\n  Serial.println(1);\n}\n";
    const fs::path folder = sketch("installs", code);
    m_disk.settle();
    const PrototypeTools runs = tools.runs("installs");
    const auto by_other = [&](const fs::path& build) {
        std::vector<std::string> arguments{other.string()};
        for (std::string& argument : compile_arguments(folder, build, tools.options)) {
            arguments.push_back(std::move(argument));
        }
        return run(arguments);
    };
    ASSERT_EQ(compile(folder, m_temp / "first", tools.options).status, 0);
    EXPECT_EQ(prototype_runs(runs), std::pair(true, true));
    ASSERT_EQ(by_other(m_temp / "second").status, 0);
    EXPECT_EQ(prototype_runs(runs), std::pair(true, true)) << "the unit the first folder kept";
    write_text(folder / "installs.ino", code + "int counter = 0;\n");
    m_disk.settle();
    ASSERT_EQ(by_other(m_temp / "first").status, 0);
    EXPECT_EQ(prototype_runs(runs), std::pair(true, true)) << "the first folder's last prototypes";
    write_text(folder / "installs.ino", code + "int counter = 0;\nlong total = 2;\n");
    m_disk.settle();
    ASSERT_EQ(by_other(m_temp / "first").status, 0);
    EXPECT_EQ(prototype_runs(runs), std::pair(false, false)) << "its own";
}

TEST_F(CliCompile, AFolderThatTookAnotherFoldersUnitTakesTheLastPrototypesOnTheNextEdit) {
    // A new folder takes the unit another folder made of the same sketch, with its proof: the proof is the
    // new folder's own too, so the next edit that keeps the prototypes runs neither the preprocessor nor
    // ctags there, and builds what a new folder builds of the edited sketch.
    const LoggedPrototypeTools tools = logged_prototype_tools(m_temp.path());
    const std::string code = "void setup() {\n  Serial.begin(9600);\n}\nvoid loop() {\n  Serial.println(1);\n}\n";
    const fs::path folder = sketch("copied", code);
    m_disk.settle();
    const PrototypeTools runs = tools.runs("copied");
    ASSERT_EQ(compile(folder, m_temp / "first", tools.options).status, 0);
    EXPECT_EQ(prototype_runs(runs), std::pair(true, true));
    ASSERT_EQ(compile(folder, m_temp / "second", tools.options).status, 0);
    EXPECT_EQ(prototype_runs(runs), std::pair(false, false)) << "the other folder's unit";
    for (const std::string& edited : {code + "int counter = 0;\n", code + "int counter = 0;\nlong total = 2;\n"}) {
        SCOPED_TRACE(edited);
        write_text(folder / "copied.ino", edited);
        m_disk.settle();
        ASSERT_EQ(compile(folder, m_temp / "second", tools.options).status, 0);
        EXPECT_EQ(prototype_runs(runs), std::pair(false, false));
        const fs::path full = m_temp / "full";
        fs::remove_all(full);
        ASSERT_EQ(compile(folder, full, tools.options).status, 0);
        (void)prototype_runs(runs);
        EXPECT_EQ(read_file(m_temp / "second" / "sketch" / "copied.ino.cpp"), read_file(full / "sketch" / "copied.ino.cpp"));
        EXPECT_TRUE(firmware(m_temp / "second", "copied") == firmware(full, "copied"));
    }
}

TEST_F(CliCompile, ASketchOfSeveralFilesTakesTheKeptPrototypesUntilAFileTheyCameFromOrTheCompilerChanges) {
    // The sketch's own header is read from its copy in the build folder, which every new folder makes
    // anew: its content vouches for it, even just after an edit. A compiler replaced by a copy of the same
    // bytes, or a header of a quoted name added to a folder searched before the one it was found in, runs
    // the preprocessor and ctags again; a copy of the sketch elsewhere does not.
    const LoggedPrototypeTools tools = logged_prototype_tools(m_temp.path());
    const fs::path libraries = m_temp / "user" / "libraries";
    write_text(libraries / "Early" / "library.properties", "name=Early\nversion=1.0.0\narchitectures=*\n");
    write_text(libraries / "Early" / "src" / "Early.h", "#define EARLY 1\n");
    write_text(libraries / "Reading" / "library.properties", "name=Reading\nversion=1.0.0\narchitectures=*\n");
    write_text(libraries / "Reading" / "src" / "Reading.h", "#define READING_PIN A0\n");
    write_text(libraries / "Reading" / "src" / "Tuning.h", "#define READING_TYPE int\n");
    const std::string code = "#include <Early.h>\n#include <Reading.h>\n#include \"Tuning.h\"\n#include \"report.h\"\n"
                             "void setup() { Serial.begin(9600); }\n"
                             "void loop() { Serial.println(reading() + reported() + EARLY); }\n"
                             "READING_TYPE reading() { return 7; }\nREPORTED reported() { return 3; }\n";
    const fs::path folder = sketch("several", code);
    write_text(folder / "report.h", "#define REPORTED int\n");
    write_text(folder / "more.ino", "int more() { return 1; }\n");
    write_text(folder / "helper.cpp", "int helper() { return 2; }\n");
    const fs::path copy = m_temp / "copies" / "several";
    const auto replace_compiler = [&tools] { replace_by_copy(tools.toolchain / "avr-g++"); };
    struct Step {
        std::string_view description;
        std::function<void()> change;
        bool settle;  // waits until every file settled
        bool copied;  // builds the copy of the sketch
        bool reruns;
        std::string_view prototype;
    };
    const std::vector<Step> steps{
        {"the first folder", [] {}, true, false, true, "int reported();"},
        {"another folder, nothing changed", [] {}, false, false, false, "int reported();"},
        {"a copy of the sketch in another folder",
         [&] {
             fs::create_directories(copy.parent_path());
             fs::copy(folder, copy, fs::copy_options::recursive);
         },
         false, true, false, "int reported();"},
        {"the sketch's header edited", [&] { write_text(folder / "report.h", "#define REPORTED short\n"); }, false,
         false, true, "short reported();"},
        {"another folder just after the edit", [] {}, false, false, false, "short reported();"},
        {"the compiler replaced by a copy of itself", replace_compiler, true, false, true, "short reported();"},
        {"a header of that name added to a library searched first",
         [&] { write_text(libraries / "Early" / "src" / "Tuning.h", "#define READING_TYPE char\n"); }, false, false,
         true, "char reading();"},
    };
    fs::path kept;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const Step& step = steps[index];
        SCOPED_TRACE(step.description);
        change_then_settle(m_disk, step.change, step.settle);
        const fs::path built = step.copied ? copy : folder;
        const fs::path build = m_temp / fmt::format("several_build{}", index);
        const ToolResult result = compile(built, build, tools.options);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        expect_prototypes(tools.runs("several"), result.out, build, step.reruns, step.prototype, kept,
                          {{folder.string(), built.string()}});
        kept = build;
    }
}

TEST_F(CliCompile, ANewBuildFolderTakesTheKeptCompilerSearchUntilTheCompilerOrAFolderItLeftOutChanges) {
    // The compiler's -v search list comes from the last run of the same probe while the compiler and every
    // path its output names are as they were: a compiler replaced by a copy of the same bytes, or a folder
    // made where the compiler found none, runs the probe again.
    const fs::path log = m_temp / "tools.log";
    const fs::path tools = logging_toolchain(m_temp / "logging-tools", log);
    const fs::path extra = m_temp / "extra";
    fs::create_directories(extra);
    const std::vector<std::string> options{"--build-property", "compiler.path=" + tools.string() + "/",
                                           "--build-property",
                                           "compiler.cpp.extra_flags=-I" + (extra / "include").string()};
    const auto probes = [&log] {
        const std::vector<std::string> lines = lines_of(read_file(log));
        fs::remove(log);
        return std::ranges::count_if(lines, [](const std::string& line) { return line.ends_with(" -v"); });
    };
    const auto replace_compiler = [&tools] { replace_by_copy(tools / "avr-g++"); };
    struct Step {
        std::string_view description;
        std::function<void()> change;
        bool settle;  // waits until every file settled
        bool probes;
    };
    const std::vector<Step> steps{
        {"the first sketch", [] {}, true, true},
        {"another sketch", [] {}, false, false},
        {"the compiler replaced by a copy of itself", replace_compiler, true, true},
        {"a sketch after that", [] {}, false, false},
        {"the folder the compiler found missing made", [&] { fs::create_directories(extra / "include"); }, false,
         true},
    };
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const Step& step = steps[index];
        SCOPED_TRACE(step.description);
        change_then_settle(m_disk, step.change, step.settle);
        // A sketch of its own text: no other folder's discovery stands for its preprocessor runs.
        const fs::path folder = sketch(fmt::format("probed{}", index),
                                       fmt::format("void setup() {{}}\nvoid loop() {{ delay({}); }}\n", index));
        const ToolResult result = compile(folder, m_temp / fmt::format("probed_build{}", index), options);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(probes(), step.probes ? 1 : 0);
    }
}

TEST_F(CliCompile, TheNextBuildSeesEveryChangeOfALibraryFolder) {
    // A folder of libraries is read from its record of the last build only while it is as recorded.
    const fs::path libraries = m_temp / "user" / "libraries";
    const auto add_library = [](const fs::path& folder, std::string_view version) {
        write_text(folder / "library.properties", fmt::format("name=Later\nversion={}\narchitectures=*\n", version));
        write_text(folder / "src" / "Later.h", "inline int later() { return 4; }\n");
    };
    write_text(libraries / "Meter" / "src" / "Meter.h", "int meter();\n");
    const fs::path folder = sketch("later", "#include <Later.h>\nvoid setup() { Serial.begin(9600); }\n"
                                            "void loop() { Serial.println(later()); }\n");
    struct Step {
        std::string_view description;
        std::function<void()> change;
        std::string used;  // the version and folder the build uses, "" for a build that finds no library
    };
    const std::string first = "1.0.0   " + (libraries / "Later").string();
    const std::vector<Step> steps{
        {"no such library yet", [] {}, ""},
        {"the library added", [&] { add_library(libraries / "Later", "1.0.0"); }, first},
        {"nothing changed", [] {}, first},
        {"its library.properties edited", [&] { add_library(libraries / "Later", "2.0.0"); },
         "2.0.0   " + (libraries / "Later").string()},
        {"its folder renamed", [&] { fs::rename(libraries / "Later", libraries / "Renamed"); },
         "2.0.0   " + (libraries / "Renamed").string()},
        {"its folder removed", [&] { fs::remove_all(libraries / "Renamed"); }, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.description);
        step.change();
        // Only a folder that settled before the build looked at it is recorded.
        m_disk.settle();
        const ToolResult result = compile(folder, m_temp / "build", {"-v"});
        EXPECT_EQ(result.status, step.used.empty() ? 1 : 0) << result.out << result.err;
        if (step.used.empty()) {
            EXPECT_NE(result.err.find("Later.h: No such file or directory"), std::string::npos) << result.err;
        } else {
            EXPECT_TRUE(std::ranges::any_of(lines_of(result.out), [&step](const std::string& line) {
                return line.starts_with("Later ") && line.ends_with(step.used);
            })) << result.out;
        }
    }
}

TEST_F(CliCompile, ASketchWhoseLibrariesChangeIsPreprocessedAndCompiledOnce) {
    // The include discovery's last run is what ctags reads, and the sketch's compile started ahead of
    // it serves once the libraries (those the lines name and the headers bring) and the prototypes turn
    // out as guessed: an include added or removed is one preprocessor run and one compile of the sketch,
    // with the firmware or the errors of a full build.
    const fs::path log = m_temp / "tools.log";
    const fs::path tools = logging_toolchain(m_temp / "logging-tools", log);
    const std::string blink =
        "void setup() { pinMode(13, OUTPUT); }\nvoid loop() { digitalWrite(13, !digitalRead(13)); }\n";
    const std::string four =
        "#include <Wire.h>\n#include <SPI.h>\n#include <SoftwareSerial.h>\n#include <EEPROM.h>\n"
        "SoftwareSerial other(10, 11);\nvoid setup() { Wire.begin(); SPI.begin(); other.begin(9600); }\n"
        "void loop() { Wire.write(EEPROM.read(0)); other.println(SPI.transfer(0x42)); }\n";
    const std::vector<std::tuple<std::string_view, std::string, std::string>> cases{
        {"a header-only library", blink, "#include <EEPROM.h>\n" + blink},
        {"a library with sources beside four others", four, "#include <HID.h>\n" + four},
        {"a library and a compile error", blink,
         "#include <EEPROM.h>\n" + blink + "int broken = missing_name;\n"},
        {"a library whose header brings two more, used in the body", blink,
         "#include <Sensor.h>\nvoid setup() { pinMode(13, OUTPUT); sensor_read(); }\n"
         "void loop() { digitalWrite(13, !digitalRead(13)); }\n"},
        {"a header of the sketch that includes a library", blink, "#include \"settings.h\"\n" + blink},
        {"a library's include removed", "#include <HID.h>\n" + four, four},
        // The quoted include finds the sketch's own report.h beside it, as the preprocessor does, though
        // a library holds one of that name too. (The line's call makes the discovery run again.)
        {"a line changed beside a header named like a library's", "#include \"report.h\"\n" + blink,
         "#include \"report.h\"\n" + blink + "long changed = millis();\n"},
        // The library of an #include a condition leaves out is not guessed again once a build left it out.
        {"a line changed beside an include a condition leaves out", "#if 0\n#include <EEPROM.h>\n#endif\n" + blink,
         "#if 0\n#include <EEPROM.h>\n#endif\n" + blink + "long changed = millis();\n"},
    };
    const fs::path libraries = m_temp / "user" / "libraries";
    for (const auto& [library, header, source] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Sensor", "#include <Wire.h>\n#include <Scale.h>\nint sensor_read();\n",
              "#include <Sensor.h>\nint sensor_read() { Wire.begin(); return scale(2); }\n"},
             {"Scale", "int scale(int value);\n", "#include <Scale.h>\nint scale(int value) { return 3 * value; }\n"},
             {"Reports", "#include \"report.h\"\n", "#include \"report.h\"\nint reported() { return 1; }\n"}}) {
        write_text(libraries / library / "library.properties", "name=" + library + "\nversion=1.0.0\narchitectures=*\n");
        write_text(libraries / library / "src" / (library + ".h"), header);
        write_text(libraries / library / "src" / (library + ".cpp"), source);
    }
    write_text(libraries / "Reports" / "src" / "report.h", "int reported();\n");
    int index = 0;
    for (const auto& [description, before, after] : cases) {
        SCOPED_TRACE(description);
        const std::string name = fmt::format("gains{}", index);
        const fs::path folder = sketch(name, before);
        write_text(folder / "settings.h", "#include <EEPROM.h>\n");
        write_text(folder / "report.h", "void report(int value);\n");
        const fs::path build = m_temp / fmt::format("gains_build{}", index++);
        const std::vector<std::string> logged{"--build-property", "compiler.path=" + tools.string() + "/"};
        ASSERT_EQ(compile(folder, build, logged).status, 0);
        fs::remove(log);
        write_text(folder / (name + ".ino"), after);
        const ToolResult gained = compile(folder, build, logged);
        EXPECT_EQ(sketch_unit_runs(read_file(log), name), std::make_pair(1, 1)) << read_file(log);

        const fs::path full = m_temp / fmt::format("gains_full{}", index);
        const ToolResult reference = compile(folder, full);
        ASSERT_EQ(gained.status, reference.status) << gained.err << reference.err;
        if (reference.status == 0) {
            EXPECT_TRUE(firmware(build, name) == firmware(full, name));
        } else {
            EXPECT_EQ(gained.err, reference.err);
            const std::string error = fmt::format("{}.ino:4:14: error: ", name);
            EXPECT_NE(gained.err.find(error), std::string::npos) << gained.err;
            EXPECT_EQ(gained.err.find(error), gained.err.rfind(error)) << gained.err;
        }
    }
}

TEST_F(CliCompile, RebuildsOnlyWhatChanged) {
    const fs::path folder =
        sketch("wired", "#include <Wire.h>\nvoid setup() { Wire.begin(); }\nvoid loop() {}\n");
    const fs::path build = m_temp / "build";
    const ToolResult first = compile(folder, build, {"--verbose"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_GT(object_compiles(first.out).size(), 20U);
    EXPECT_NE(first.out.find("Used library Version Path\nWire"), std::string::npos) << first.out;
    const auto core_time = fs::last_write_time(build / "core" / "core.a");

    const auto documents_time = fs::last_write_time(build / "build.options.json");
    const auto firmware_before = firmware(build, "wired");

    // Nothing changed, or the sketch only touched: no compiler, archiver or linker runs and no document
    // is rewritten.
    for (const bool touch : {false, true}) {
        SCOPED_TRACE(touch ? "touched" : "unchanged");
        if (touch) {
            fs::last_write_time(folder / "wired.ino", fs::file_time_type::clock::now());
        }
        const ToolResult unchanged = compile(folder, build, {"--verbose"});
        ASSERT_EQ(unchanged.status, 0) << unchanged.err;
        EXPECT_TRUE(object_compiles(unchanged.out).empty()) << unchanged.out;
        for (const std::string_view tool :
             {"avr-gcc ", "avr-g++ ", "avr-gcc-ar ", "avr-objcopy ", "Linking everything"}) {
            EXPECT_EQ(unchanged.out.find(tool), std::string::npos) << tool << unchanged.out;
        }
        EXPECT_NE(unchanged.out.find("Sketch uses "), std::string::npos);
        EXPECT_EQ(fs::last_write_time(build / "build.options.json"), documents_time);
        EXPECT_TRUE(firmware(build, "wired") == firmware_before);
    }

    write_text(folder / "wired.ino", "#include <Wire.h>\nvoid setup() { Wire.begin(8); }\nvoid loop() {}\n");
    const ToolResult changed = compile(folder, build, {"--verbose"});
    ASSERT_EQ(changed.status, 0) << changed.err;
    const auto compiles = object_compiles(changed.out);
    ASSERT_EQ(compiles.size(), 1U) << changed.out;
    EXPECT_NE(compiles.front().find("sketch/wired.ino.cpp.o"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(build / "core" / "core.a"), core_time);

    // A sketch that stops including a library no longer uses it.
    write_text(folder / "wired.ino", "void setup() {}\nvoid loop() {}\n");
    const ToolResult dropped = compile(folder, build);
    ASSERT_EQ(dropped.status, 0) << dropped.err;
    EXPECT_EQ(dropped.out.find("Used library"), std::string::npos) << dropped.out;

    // Other build properties make the old objects unusable.
    const ToolResult other =
        compile(folder, build, {"--verbose", "--build-property", "build.extra_flags=-DZARN_OTHER"});
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_GT(object_compiles(other.out).size(), 20U);
}

}  // namespace
}  // namespace zarn::testing::cli_compile
