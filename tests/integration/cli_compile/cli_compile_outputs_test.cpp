// What a compile reports besides the firmware: the compilation database, the properties, the --json
// document, the libraries it was given, and the sizes.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "engine/build_services/library_shim_folder.hpp"
#include "tests/integration/cli_compile/cli_compile_support.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing::cli_compile {
namespace {

// Runs the command-line tool's compile on small sketches written below a temporary folder and
// checks what it leaves and says besides a working firmware. Each test writes its sketch and any
// libraries first, passes them to the fixture's compile helper with a build folder and extra
// arguments, then reads the status, both output streams and the files in the build folder. Several
// tests compile more than once and compare the results, so they either use a build folder per run
// or depend on the order of runs in a shared one.
TEST_F(CliCompile, ACompileReadsNoTlsConfiguration) {
    // A compile opens no connection: a TLS configuration that would break OpenSSL's digests is never read.
    const fs::path configuration = m_temp / "broken-openssl.cnf";
    // The sections chain from init through list to module, which names a provider file that does
    // not exist. With activate = 1, OpenSSL tries to load it as soon as it reads this
    // configuration.
    write_text(configuration, "openssl_conf = init\n[init]\nproviders = list\n[list]\nmissing = module\n"
                              "[module]\nactivate = 1\nmodule = /nonexistent/provider.so\n");
    const fs::path folder = sketch("offline", "void setup() {}\nvoid loop() {}\n");
    // The last argument adds environment variables for the tool's process, so OPENSSL_CONF reaches
    // the compile without changing the test's own environment.
    const ToolResult result = compile(folder, m_temp / "build", {}, {{"OPENSSL_CONF", configuration.string()}});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(fs::exists(m_temp / "build" / "offline.ino.hex"));
}

// Takes each row of compile_commands.json, deletes the object it names, runs the row's arguments
// in its directory and compares the new object with the deleted one byte by byte. A row that lacks
// a flag, or gives a wrong path or folder, fails here.
TEST_F(CliCompile, CompilationDatabaseRowsReplayToIdenticalObjects) {
    const fs::path folder =
        sketch("replay", "#include <SPI.h>\nvoid setup() { SPI.begin(); }\nvoid loop() {}\n");
    const fs::path build = m_temp / "build";
    // GCC names LTO sections with a random seed and records the assembler's temporary input in debug
    // data; a fixed seed per object and -pipe make every compile reproducible.
    ASSERT_EQ(
        compile(folder, build, {"--build-property", "build.extra_flags=-frandom-seed={object_file} -pipe"})
            .status,
        0);
    const auto rows = json::parse(read_file(build / "compile_commands.json"));
    ASSERT_TRUE(rows);
    // Guards the loop below, which would pass without checking anything if the database were
    // empty. The core's own sources make up most of the rows for a sketch this small.
    ASSERT_GT(rows->as_array().size(), 20U);
    for (const json::Value& row : rows->as_array()) {
        const json::Object& entry = row.as_object();
        std::vector<std::string> arguments;
        for (const json::Value& argument : entry.find("arguments")->as_array()) {
            arguments.push_back(argument.as_string());
        }
        // The argument after -o is the object's path. The assertion comes first because output + 1
        // may not be used when -o is absent.
        const auto output = std::find(arguments.begin(), arguments.end(), "-o");
        ASSERT_NE(output, arguments.end());
        const fs::path object = *(output + 1);
        SCOPED_TRACE(object.string());
        const std::string original = read_file(object);
        // The old object has to go before the replay; otherwise a command that wrote nothing would
        // leave it in place and compare equal.
        fs::remove(object);
        const ToolResult replay = run(arguments, fs::path(entry.find("directory")->as_string()));
        ASSERT_EQ(replay.status, 0) << replay.err;
        // Compared through EXPECT_TRUE so that a mismatch does not print two binary objects into
        // the test log.
        EXPECT_TRUE(read_file(object) == original);
    }
}

// The listing run still generates the sketch's .cpp, the database and the options file, but must
// stop before the core archive and the firmware. The two absent files stand for the compile and
// link steps.
TEST_F(CliCompile, CompilationDatabaseOnlyCompilesNothing) {
    const fs::path folder = sketch("listed", "void setup() {}\nvoid loop() {}\n");
    const fs::path build = m_temp / "build";
    const ToolResult listed = compile(folder, build, {"--only-compilation-database"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(fs::exists(build / "compile_commands.json"));
    EXPECT_TRUE(fs::exists(build / "sketch" / "listed.ino.cpp"));
    EXPECT_TRUE(fs::exists(build / "build.options.json"));
    EXPECT_FALSE(fs::exists(build / "core" / "core.a"));
    EXPECT_FALSE(fs::exists(build / "listed.ino.hex"));
}

// The runs share one build folder and build on each other: first the properties alone, then a
// compile without the library, then the same compile with it. Their order matters, because each
// run's checks depend on what has been written so far.
TEST_F(CliCompile, ShowsPropertiesAndUsesUserLibrariesAndOverrides) {
    const fs::path folder = sketch("props",
                                   "#include <Blinker.h>\n#ifndef ZARN_FLAG\n#error no flag\n#endif\n"
                                   "void setup() { blinker_start(); }\nvoid loop() {}\n");
    const fs::path build = m_temp / "build";
    const ToolResult shown = compile(folder, build, {"--show-properties=expanded"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The newline on either side makes this match a whole line, so a longer key or value that
    // merely contains the text does not pass.
    EXPECT_NE(shown.out.find("\nbuild.path=" + build.string() + "\n"), std::string::npos);
    EXPECT_NE(shown.out.find("\nbuild.project_name=props.ino\n"), std::string::npos);
    // Has to be checked before the compiles below, which use the same folder and may write this
    // file themselves.
    EXPECT_FALSE(fs::exists(build / "build.options.json"));

    // The flag is set here although the library does not exist yet, so the failure is down to the
    // header and not to the sketch's own #error.
    const ToolResult missing = compile(folder, build, {"--build-property", "build.extra_flags=-DZARN_FLAG"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Blinker.h: No such file or directory"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("Error during build: "), std::string::npos) << missing.err;

    // The space in "own libs" checks that the library's path survives as one argument all the way
    // to the compiler.
    const fs::path library = m_temp / "own libs" / "Blinker";
    write_text(library / "library.properties", "name=Blinker\nversion=0.3.1\narchitectures=*\n");
    write_text(library / "src" / "Blinker.h", "void blinker_start();\n");
    write_text(library / "src" / "Blinker.cpp",
               "#include <Arduino.h>\nvoid blinker_start() { pinMode(13, OUTPUT); }\n");
    const ToolResult built = compile(
        folder, build, {"--build-property", "build.extra_flags=-DZARN_FLAG", "--library", library.string()});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    // The used-library table is padded: the name fills 13 columns (7 letters and 6 spaces) and the
    // version 8 (5 characters and 3 spaces). A change to the column widths breaks this text.
    EXPECT_NE(built.out.find("Blinker      0.3.1   " + library.string()), std::string::npos) << built.out;
    // The source is src/Blinker.cpp, yet src does not appear in the object's path below the build
    // folder.
    EXPECT_TRUE(fs::exists(build / "libraries" / "Blinker" / "Blinker.cpp.o"));

    // Calls the tool directly so that the command line has no -b option at all.
    const ToolResult no_board =
        run({k_cli.string(), "--config-file", m_config.string(), "compile", folder.string()});
    EXPECT_EQ(no_board.status, 1);
    EXPECT_NE(no_board.err.find("Missing FQBN (Fully Qualified Board Name)"), std::string::npos)
        << no_board.err;
    // An FQBN has the form packager:architecture:board. A lone "arduino" gives just the packager,
    // which is a different error from giving no board.
    const ToolResult half_board =
        run({k_cli.string(), "--config-file", m_config.string(), "compile", "-b", "arduino", folder.string()});
    EXPECT_EQ(half_board.status, 1);
    EXPECT_NE(half_board.err.find("Error during build: FQBN missing architecture"), std::string::npos)
        << half_board.err;
}

// With --json the build's output, its folder and properties come back as one document on standard
// output, a failure included, so a caller reads everything from it.
TEST_F(CliCompile, TheObjectOfASourceThatIsALinkIsNamedAfterTheLinkInsideTheBuildFolder) {
    // A library's source may be a link to a file elsewhere: its object is named after the source as the
    // library lists it, below the build folder, never after where the link leads.
    struct Row {
        std::string description;
        std::string source;  // the link, in the library's folder
    };
    const std::vector<Row> rows{{"a library with a src folder", "src/Linked.cpp"},
                                {"a flat library", "Linked.cpp"}};
    // The row number goes into the library, sketch and build names. Libraries of earlier rows stay
    // in the user folder, so distinct header names keep each sketch tied to its own library.
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(rows[row].description);
        const std::string name = fmt::format("Linked{}", row);
        const fs::path library = m_temp / "user" / "libraries" / name;
        // Puts the header beside the link: "src/Linked.cpp" gives src/Linked0.h, while
        // "Linked.cpp" has an empty parent path and gives Linked1.h.
        const fs::path header = fs::path(rows[row].source).parent_path() / (name + ".h");
        write_text(library / "library.properties", fmt::format("name={}\nversion=1.0.0\narchitectures=*\n", name));
        write_text(library / header, "int linked_value();\n");
        // The target is called impl.cpp, unlike the link, so an object named after the target
        // could not be mistaken for the expected one.
        const fs::path elsewhere = m_temp / fmt::format("elsewhere-{}", row);
        write_text(elsewhere / "impl.cpp", "int linked_value() { return 7; }\n");
        // The header is written before this because the link needs its folder to exist.
        fs::create_symlink(elsewhere / "impl.cpp", library / rows[row].source);
        const fs::path folder = sketch(fmt::format("linked{}", row),
                                       "#include <" + name + ".h>\nvoid setup() { Serial.begin(9600); }\n"
                                       "void loop() { Serial.println(linked_value()); }\n");
        const fs::path build = m_temp / fmt::format("build-{}", row);
        const ToolResult built = compile(folder, build, {});
        ASSERT_EQ(built.status, 0) << built.out << built.err;
        // Both layouts give the same object name, Linked.cpp.o, directly below the library's own
        // folder.
        EXPECT_TRUE(fs::is_regular_file(build / "libraries" / name / "Linked.cpp.o"));
        // Lists the target's folder; the empty braces are the end iterator. An object or
        // dependency file written by following the link would show up as a second entry.
        EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(elsewhere), {}),
                  std::vector<fs::path>{elsewhere / "impl.cpp"});
    }
}

// Parses the standard output of one good and one failing compile. Both must be a single JSON
// document with nothing on standard error, so a stray progress line on either stream fails the
// test.
TEST_F(CliCompile, JsonResultCarriesTheBuildOutputPropertiesAndError) {
    const fs::path build = m_temp / "build";
    const ToolResult built =
        compile(sketch("shown", "void setup() {}\nvoid loop() {}\n"), build, {"--json", "--verbose"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(built.err, "");
    const auto document = json::parse(built.out);
    ASSERT_TRUE(document) << built.out;
    const json::Object& result = document->as_object();
    EXPECT_TRUE(result.find("success")->as_bool());
    // On success the key is absent, for which find gives nullptr. The failing build below differs:
    // its builder_result key is present but holds null.
    EXPECT_EQ(result.find("error"), nullptr);
    const std::string& out = result.find("compiler_out")->as_string();
    EXPECT_NE(out.find("Sketch uses "), std::string::npos) << out;
    // The --verbose option applies inside the document too: the compile commands land in
    // compiler_out instead of on the terminal.
    EXPECT_FALSE(object_compiles(out).empty()) << out;
    const json::Object& builder = result.find("builder_result")->as_object();
    EXPECT_EQ(builder.find("build_path")->as_string(), build.string());
    const json::Array& properties = builder.find("build_properties")->as_array();
    // Properties are listed as plain "key=value" strings, so the search compares the whole entry.
    EXPECT_NE(std::find(properties.begin(), properties.end(), json::Value("build.project_name=shown.ino")),
              properties.end());
    EXPECT_TRUE(fs::exists(build / "shown.ino.hex"));

    // Compiles into the folder of the good build, so files left there must not turn the failure
    // into a success.
    const ToolResult failed =
        compile(sketch("broken", "void setup() { missing(); }\nvoid loop() {}\n"), build, {"--json"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "");
    const auto refused = json::parse(failed.out);
    ASSERT_TRUE(refused) << failed.out;
    const json::Object& failure = refused->as_object();
    EXPECT_FALSE(failure.find("success")->as_bool());
    EXPECT_TRUE(failure.find("builder_result")->is_null());
    EXPECT_NE(failure.find("compiler_err")->as_string().find("was not declared in this scope"),
              std::string::npos)
        << failed.out;
    // The compiler's own message is in compiler_err, while error holds the tool's summary with the
    // exit status of the failed command.
    EXPECT_NE(failure.find("error")->as_string().find("exit status 1"), std::string::npos) << failed.out;
}

// Follows two library folders through the shim code into a real compile. One has
// library.properties; the other has just a library.json, which the shim has to make usable for the
// build.
TEST_F(CliCompile, TheShimFolderEntriesServePlainLibrariesAndJsonOnlyPackages) {
    const fs::path plain = m_temp / "libs" / "Blinker";
    write_text(plain / "library.properties", "name=Blinker\nversion=0.3.1\narchitectures=*\n");
    write_text(plain / "src" / "Blinker.h", "void blinker_start();\n");
    write_text(plain / "src" / "Blinker.cpp",
               "#include <Arduino.h>\nvoid blinker_start() { pinMode(13, OUTPUT); }\n");
    // The folder name has a space and differs from the "JsonCounter" in the manifest.
    const fs::path package = m_temp / "libs" / "Json Counter";
    write_text(package / "library.json",
               R"({"name": "JsonCounter", "version": "2.1.0", "architectures": ["avr"]})");
    write_text(package / "src" / "JsonCounter.h", "int json_counter();\n");
    write_text(package / "src" / "JsonCounter.cpp", "int json_counter() { return 7; }\n");
    const fs::path folder = sketch("shimmed",
                                   "#include <Blinker.h>\n#include <JsonCounter.h>\n"
                                   "void setup() { blinker_start(); json_counter(); }\nvoid loop() {}\n");

    const auto shims = engine::build_services::prepare_compat_library_shims({plain, package}, folder);
    ASSERT_TRUE(shims.has_value()) << shims.error().message;
    std::vector<std::string> arguments;
    // Appends the options for the prepared entries to arguments, which then go to compile as they
    // are.
    engine::build_services::push_library_arguments(arguments, shims->entries);
    const ToolResult built = compile(folder, m_temp / "build", arguments);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_NE(built.out.find("Blinker"), std::string::npos) << built.out;
    // The version comes from library.json, so this shows that the manifest's data reached the
    // build. The name has 11 letters and 2 spaces, the same 13 columns as in the table above.
    EXPECT_NE(built.out.find("JsonCounter  2.1.0"), std::string::npos) << built.out;
}

TEST_F(CliCompile, TheSizeReportIsTheSizeToolsWithoutRunningIt) {
    // The platform's size command runs only in a form other than `size -A <elf>`: the same report, warning
    // and refusal come of both.
    const fs::path state = m_temp / "state";
    const fs::path tools = scripted_toolchain(m_temp / "tools", state, "");
    // Takes the first entry below avr-gcc as the version folder, so the version need not be
    // spelled out here.
    const fs::path real = fs::directory_iterator(avr_fixture_root() / "packages/arduino/tools/avr-gcc")->path();
    // The script adds one line with its arguments to size-runs, then becomes the real avr-size
    // with the same arguments. The number of lines is therefore the number of runs.
    write_text(tools / "avr-size", fmt::format("#!/bin/sh\necho \"$*\" >> '{}'\nexec '{}' \"$@\"\n",
                                               (state / "size-runs").string(), (real / "bin/avr-size").string()));
    fs::permissions(tools / "avr-size", fs::perms::owner_all);
    // The path ends in a slash because the recipe joins compiler.path and the command name with
    // nothing between them.
    const std::vector<std::string> toolchain{"--build-property", "compiler.path=" + tools.string() + "/"};
    // Adding -d changes the form of the command but not its report, since decimal is already the
    // default of size.
    const std::string other_form =
        "recipe.size.pattern=\"{compiler.path}{compiler.size.cmd}\" -A -d \"{build.path}/{build.project_name}.elf\"";
    // One sketch with the status expected of both compiles, and the text looked for in standard
    // output and standard error.
    struct Row {
        const char* name;
        std::string code;
        int status;
        std::string printed;
        std::string error;
    };
    // The rows cover normal, scarce and exceeded space. A buffer of 1600 bytes plus 9 bytes of
    // other variables gives the 1609 reported. A table of 31900 bytes leaves 356 of the 32256
    // allowed, too few for the rest of the program.
    const std::vector<Row> rows{
        {"fits", "#include <EEPROM.h>\nint counter = 3;\nvoid setup() { EEPROM.write(0, counter); }\n"
                 "void loop() { ++counter; }\n",
         0, "Global variables use ", ""},
        {"low on memory", "volatile char buffer[1600];\nvoid setup() { buffer[analogRead(0)] = 1; }\nvoid loop() {}\n",
         0, "Global variables use 1609 bytes (78%)", "Low memory available, stability problems may occur.\n"},
        {"too big", "const unsigned char table[31900] PROGMEM = {1};\n"
                    "void setup() { PORTB = pgm_read_byte(&table[analogRead(0)]); }\nvoid loop() {}\n",
         1, "Maximum is 32256 bytes.",
         "Sketch too big; see https://support.arduino.cc/hc/en-us/articles/360013825179 for tips on reducing it.\n"
         "Error during build: text section exceeds available space in board\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = sketch("sized", row.code);
        // Clears the log of the previous row; otherwise the check after the first compile would
        // see old runs and the count after the second would be too high.
        fs::remove(state / "size-runs");
        const fs::path listed = m_temp / "listed";
        const ToolResult ours = compile(folder, listed, toolchain);
        EXPECT_FALSE(fs::exists(state / "size-runs")) << read_file(state / "size-runs");
        const fs::path run = m_temp / "run";
        std::vector<std::string> with_tool = toolchain;
        with_tool.insert(with_tool.end(), {"--build-property", other_form});
        const ToolResult tools_own = compile(folder, run, with_tool);
        // One line proves that the second compile really ran the tool, so the comparisons below
        // set two different routes against each other.
        EXPECT_EQ(lines_of(read_file(state / "size-runs")).size(), 1U);
        EXPECT_EQ(ours.status, row.status) << ours.out << ours.err;
        EXPECT_EQ(tools_own.status, row.status) << tools_own.out << tools_own.err;
        // The two compiles use different build folders, whose paths appear in the output, so those
        // are evened out before comparing.
        EXPECT_EQ(with_build_named(ours.out, listed), with_build_named(tools_own.out, run));
        EXPECT_EQ(with_build_named(ours.err, listed), with_build_named(tools_own.err, run));
        EXPECT_NE(ours.out.find(row.printed), std::string::npos) << ours.out;
        EXPECT_NE(ours.err.find(row.error), std::string::npos) << ours.err;
        EXPECT_EQ(read_file(listed / "sized.ino.hex"), read_file(run / "sized.ino.hex"));
    }
    // The verbose output names the platform's command as before.
    fs::remove(state / "size-runs");
    // The log was removed just before, so the last check of this test sees this compile alone: the
    // size command is printed in its usual place but not run.
    const ToolResult verbose = compile(sketch("sized", "void setup() {}\nvoid loop() {}\n"), m_temp / "verbose",
                                       {"--verbose", "--build-property", "compiler.path=" + tools.string() + "/"});
    ASSERT_EQ(verbose.status, 0) << verbose.out << verbose.err;
    EXPECT_NE(verbose.out.find(fmt::format("\n{}/avr-size -A {}/sized.ino.elf\n", tools.string(),
                                           (m_temp / "verbose").string())),
              std::string::npos)
        << verbose.out;
    EXPECT_FALSE(fs::exists(state / "size-runs"));
}

}  // namespace
}  // namespace zarn::testing::cli_compile
