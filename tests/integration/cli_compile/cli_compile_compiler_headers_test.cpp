// A library is looked for only where the compiler would look for it: a header the compiler's own
// folders, the core's or the variant's hold never brings in a library that has a file of its name. Each
// build is judged by what it linked: its firmware and the libraries it lists as used, against a build of
// the same sketch with only the libraries it needs installed.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/cli_compile/cli_compile_support.hpp"
#include "tests/integration/libraries/used_libraries.hpp"

namespace zarn::testing::cli_compile {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// A library's file that gives it a part in any firmware that links it: a constructor that runs before
// setup().
std::pair<std::string, std::string> linked_mark(const std::string& file) {
    return {file, "#include <avr/io.h>\nnamespace { struct Mark { Mark() { DDRB |= 0x21; } } mark; }\n"};
}

// grbl's layout: the firmware's flat folder, whose limit switches live in `limits.h` and whose own
// main() takes the place of the core's.
const Files k_grbl = {
    {"grbl/grbl.h", "#pragma once\n#include \"limits.h\"\n"},
    {"grbl/limits.h", "#ifndef limits_h\n#define limits_h\nvoid limits_init(void);\n#endif\n"},
    {"grbl/limits.c", "#include \"grbl.h\"\n#include <avr/io.h>\nvoid limits_init(void) { DDRD &= ~0x04; PORTD |= 0x04; }\n"},
    {"grbl/main.c", "#include \"grbl.h\"\nint main(void) { limits_init(); for (;;) {} }\n"},
    {"grbl/examples/grblUpload/grblUpload.ino", "#include <grbl.h>\n"},
};

// A library of one's own that holds a header named like the compiler's, which hands on to it.
Files own_library(const std::string& name, const std::string& header, bool below_src) {
    const std::string folder = name + (below_src ? "/src/" : "/");
    return {{name + "/library.properties", "name=" + name + "\nversion=1.0.0\narchitectures=*\n"},
            {folder + header, "#pragma once\n#include_next <" + header + ">\n"},
            linked_mark(folder + name + ".cpp")};
}

const Files k_timeout = {
    {"Timeout/library.properties", "name=Timeout\nversion=1.0.0\narchitectures=*\n"},
    {"Timeout/src/Timeout.h",
     "#pragma once\n#include <limits.h>\ninline unsigned long timeout_never() { return ULONG_MAX; }\n"},
};

class CompilerHeaders : public CliCompile {
protected:
    fs::path libraries() const { return m_temp / "user" / "libraries"; }

    void install(const Files& files) {
        for (const auto& [path, text] : files) {
            write_text(libraries() / path, text);
        }
    }

    // The folders of the libraries `files` install, as the "Used library" table names them.
    std::set<std::string> folders_of(const Files& files) const {
        std::set<std::string> folders;
        for (const auto& [path, text] : files) {
            folders.insert((libraries() / path.substr(0, path.find('/'))).string());
        }
        return folders;
    }
};

TEST_F(CompilerHeaders, AHeaderTheCompilerOrTheCoreProvidesBringsInNoLibraryThatHasAFileOfItsName) {
    const std::string toggle = "void setup() { pinMode(13, OUTPUT); }\nvoid loop() { digitalWrite(13, !digitalRead(13)); }\n";
    const struct Row {
        std::string name;
        Files shadowing;
        Files needed;
        std::string sketch;
    } rows[] = {
        {"grbl_limits", k_grbl, {}, "#include <limits.h>\n" + toggle},
        {"flat_limits", own_library("FlatLimits", "limits.h", false), {},
         "#include <limits.h>\nint top = INT_MAX;\n" + toggle},
        {"src_string", own_library("OwnString", "string.h", true), {},
         "#include <string.h>\nvoid setup() { Serial.begin(9600); Serial.println(strlen(\"shadow\")); }\nvoid loop() {}\n"},
        {"src_util_delay", own_library("OwnDelay", "util/delay.h", true), {},
         "#include <util/delay.h>\nvoid setup() { pinMode(13, OUTPUT); }\nvoid loop() { PORTB ^= 0x20; _delay_ms(100); }\n"},
        {"flat_stdlib", own_library("OwnStdlib", "stdlib.h", false), {},
         "#include <stdlib.h>\nvoid setup() { Serial.begin(9600); Serial.println(atoi(\"42\")); }\nvoid loop() {}\n"},
        {"library_needs_limits", k_grbl, k_timeout,
         "#include <Timeout.h>\nvoid setup() { Serial.begin(9600); Serial.println(timeout_never()); }\nvoid loop() {}\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = sketch(row.name, row.sketch);
        install(row.shadowing);
        install(row.needed);
        const ToolResult shadowed = compile(folder, m_temp / row.name / "shadowed");
        fs::remove_all(libraries());
        install(row.needed);
        const ToolResult alone = compile(folder, m_temp / row.name / "alone");
        fs::remove_all(libraries());

        ASSERT_EQ(alone.status, 0) << alone.out << alone.err;
        ASSERT_EQ(shadowed.status, 0) << shadowed.out << shadowed.err;
        const std::vector<std::string> used = engine::libraries::used_library_paths(shadowed.out);
        EXPECT_EQ(std::set<std::string>(used.begin(), used.end()), folders_of(row.needed)) << shadowed.out;
        EXPECT_EQ(engine::libraries::used_library_paths(alone.out), used);
        // The program the sketch alone makes, byte for byte (shown by its size, which says which it is).
        const std::string hex = row.name + ".ino.hex";
        const std::string built = firmware(m_temp / row.name / "shadowed", row.name).at(hex);
        const std::string expected = firmware(m_temp / row.name / "alone", row.name).at(hex);
        EXPECT_TRUE(built == expected) << built.size() << " bytes of HEX against " << expected.size() << "\n"
                                       << shadowed.out;
    }
}

}  // namespace
}  // namespace zarn::testing::cli_compile
