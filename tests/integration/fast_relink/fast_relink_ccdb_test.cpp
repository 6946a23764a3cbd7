// The compilation database of a real Uno build of our arduino-cli: its contract, rows synthesized for
// a library the build never compiled, the sketch unit written without the CLI, linked and run in simavr.

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/fast_relink/ccdb_checks.hpp"
#include "engine/fast_relink/ccdb_refresh.hpp"
#include "engine/fast_relink/ccdb_rewrite.hpp"
#include "engine/fast_relink/ccdb_synthesis.hpp"
#include "engine/fast_relink/command_runners.hpp"
#include "engine/fast_relink/prebuild_hooks.hpp"
#include "engine/fast_relink/relink_properties.hpp"
#include "engine/fast_relink/sketch_unit.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "tests/integration/fast_relink/uno_root_test.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::fast_relink {
namespace {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;
using testing::read_file;
using testing::TempDir;
using testing::write_tree_file;

constexpr std::string_view k_fqbn = "arduino:avr:uno";
const zarn::engine::fqbn::BoardTarget k_board = zarn::engine::fqbn::BoardTarget::decode(k_fqbn).value();

// Includes no library, so the builds made from it give no rows for Gadget. The rewrite test relies
// on that when it adds them.
constexpr std::string_view k_first_sketch = R"(void setup() {
  pinMode(13, OUTPUT);
}
void loop() {}
)";

// Calls report() before its definition and uses a C, an assembly and a C++ source of the library.
constexpr std::string_view k_library_sketch = R"(#include <avr/sleep.h>
#include <Gadget.h>
void setup() {
  Serial.begin(115200);
  Serial.print("gadget ");
  Serial.println(report());
  Serial.flush();
  cli();
  sleep_cpu();
}
void loop() {}
#ifdef ARDUINO_ARCH_ESP32
void setup_wifi(int x) { x = ; }
#endif
long report() { return gadget_c(2) + gadget_asm() + Gadget::twice(5); }
)";

// The result of one child process. The status stays -1 when the process could not be run at all,
// and out holds standard output followed by standard error.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs the first element as the program and the others as its arguments, so the list must not be
// empty.
ToolRun run(const std::vector<std::string>& arguments) {
    auto output = build_services::run_managed_subprocess(
        platform::process::make_command(arguments.front(), {arguments.begin() + 1, arguments.end()}),
        nullptr);
    // The error text goes into out, so a test that prints out on failure shows why the program did
    // not run.
    if (!output) {
        return {-1, output.error().message};
    }
    return {output->status, output->stdout_bytes + output->stderr_bytes};
}

// Adds a sketch and a three-language library to the Uno root of the base class. SetUp only writes
// sources. A test that needs a real build calls default_build(), and one that needs the fast
// profile's database then refreshes it with refresh_request().
class FastRelinkCcdb : public UnoRootTest {
protected:
    void SetUp() override {
        // googletest calls only the most derived SetUp, so the base has to be called here, before
        // its root is used.
        UnoRootTest::SetUp();
        write_tree_file(m_sketch / "Blink.ino", k_first_sketch);
        write_tree_file(m_gadget / "library.properties", "name=Gadget\nversion=1.0.0\narchitectures=*\n");
        // extern "C" gives the C and assembly functions unmangled names, so calls from the C++
        // sketch find them at link time. Gadget::twice keeps its C++ name.
        write_tree_file(
            m_gadget / "src/Gadget.h",
            "#pragma once\nextern \"C\" int gadget_c(int x);\nextern \"C\" int gadget_asm(void);\n"
            "namespace Gadget { int twice(int x); }\n");
        write_tree_file(m_gadget / "src/gadget_c.c", "int gadget_c(int x) { return x * 100; }\n");
        // RESULT is a preprocessor macro, so this source assembles only if it is preprocessed
        // first. The AVR calling convention returns a 16-bit int in r25:r24, so loading 7 and 0
        // returns 7.
        write_tree_file(
            m_gadget / "src/gadget_asm.S",
            "#define RESULT 7\n.global gadget_asm\ngadget_asm:\n  ldi r24, RESULT\n  ldi r25, 0\n  ret\n");
        write_tree_file(m_gadget / "src/Gadget.cpp",
                        "#include \"Gadget.h\"\nint Gadget::twice(int x) { return 2 * x; }\n");
    }

    // A whole default build: core.a and a database whose rows carry the platform's own flags.
    void default_build() {
        // The "--" ends the options, so the sketch path after it cannot be read as one.
        const ToolRun built =
            run({testing::program_path("arduino-cli").string(), "--config-file",
                 (m_root / "arduino-cli.yaml").string(), "compile", "-b", std::string(k_fqbn), "--build-path",
                 m_build.string(), "--", m_sketch.string()});
        ASSERT_EQ(built.status, 0) << built.out;
    }

    // The fields are filled by position, so their order has to follow the declaration of
    // RefreshRequest. The profile is the one the tests then check with read_ccdb_contract().
    RefreshRequest refresh_request() const {
        return {testing::program_path("arduino-cli"),
                k_board,
                {},
                m_build,
                m_sketch,
                m_root,
                CompileProfileKind::quick_fast,
                DiscoveryState::invalidate};
    }

    fs::path m_sketch = m_temp / "sketches/Blink";
    fs::path m_build = m_temp / "build";
    fs::path m_gadget = m_temp / "libraries/Gadget";
};

// Resolves the build properties in two ways, through the CLI's expanded listing and directly, and
// compares the recipes. Both sides get the same board, folders and profile, so a difference comes
// from the resolution itself.
TEST_F(FastRelinkCcdb, DirectPropertiesEqualTheCliListingWithTheSameOverrides) {
    for (const CompileProfileKind profile : {CompileProfileKind::release, CompileProfileKind::quick_fast}) {
        SCOPED_TRACE(build_services::profile_folder_name(profile));
        std::vector<std::string> arguments{testing::program_path("arduino-cli").string(),
                                           "--config-file",
                                           (m_root / "arduino-cli.yaml").string(),
                                           "compile",
                                           "--show-properties=expanded",
                                           "-b",
                                           std::string(k_fqbn),
                                           "--build-path",
                                           m_build.string()};
        // The overrides are options and have to be added before the "--" that the next statement
        // appends.
        build_services::push_build_property_args(arguments, m_root, k_board, profile,
                                                 build_services::CcacheAvailability::probe);
        arguments.insert(arguments.end(), {"--", m_sketch.string()});
        const ToolRun listed = run(arguments);
        ASSERT_EQ(listed.status, 0) << listed.out;
        // The relink entry completes the listing the same way before it uses it.
        PlatformPropertyMap cli = parse_show_properties_lines(listed.out);
        expand_build_opt_fqfn(cli);
        const auto direct = resolve_direct_build_properties(k_board, m_build, m_sketch, m_root, profile);
        ASSERT_TRUE(direct) << direct.error().message;
        std::size_t recipes = 0;
        // Goes one way: each recipe the CLI lists must exist in the direct map with the same
        // value. Keys found only in the direct map are not compared.
        for (const auto& [key, value] : cli) {
            if (key.starts_with("recipe.")) {
                ++recipes;
                SCOPED_TRACE(key);
                ASSERT_TRUE(direct->contains(key));
                EXPECT_EQ(direct->at(key), value);
            }
        }
        // Keeps the loop from passing with nothing compared: a listing that failed to parse would
        // give no recipes, and at least 11 are required.
        EXPECT_GT(recipes, 10u);
        // The fast profiles replace only hooks whose properties the platform defines, so every hook the
        // relink would replay on a Uno is fully expanded.
        const auto hooks = collect_prebuild_hook_commands(*direct);
        ASSERT_TRUE(hooks) << hooks.error().message;
        // One hook is left to replay for the quick-fast profile and none for release.
        EXPECT_EQ(hooks->size(), profile == CompileProfileKind::quick_fast ? 1u : 0u);
    }
}

TEST_F(FastRelinkCcdb, ContractRejectsTheDefaultBuildAndPassesTheFastRefresh) {
    // Gives the first check a database with the platform's own flags, which the fast contract must
    // reject. The refresh later replaces it at the same path, so both outcomes are read from one
    // file name.
    default_build();
    const fs::path database = m_build / "compile_commands.json";
    const auto rejected = read_ccdb_contract(database, CompileProfileKind::quick_fast);
    ASSERT_FALSE(rejected);
    EXPECT_TRUE(rejected.error().message.starts_with("CCDB compiler contract mismatch: "))
        << rejected.error().message;
    // For the release profile the call succeeds and this sentence is its value, not an error, even
    // though the database is the one just rejected.
    EXPECT_EQ(read_ccdb_contract(database, CompileProfileKind::release),
              "release profile does not use the fast CCDB contract");

    RefreshLockRegistry locks;
    const auto removed = refresh_compilation_database(refresh_request(), locks, nullptr);
    ASSERT_TRUE(removed) << removed.error().message;
    // The order of the returned list matters here: the database is named first and the sketch
    // folder last.
    EXPECT_EQ(removed->front(), "compile_commands.json");
    EXPECT_EQ(removed->back(), "sketch/");
    const auto passed = read_ccdb_contract(database, CompileProfileKind::quick_fast);
    ASSERT_TRUE(passed) << passed.error().message;
    // Only the end is compared, because the text in front of it holds the number of commands,
    // which depends on the platform's sources.
    EXPECT_TRUE(
        passed->ends_with(" C/C++ command(s) verified; optimization=[-O1], debug=[-g0], lto=[-fno-lto], "
                          "response_errors=0"))
        << *passed;

    // The developer tool answers the same, the rejection on standard error with exit status 1.
    const fs::path tool = testing::program_path("zarn-ccdb");
    // The tool is given "shared-fast" where the direct call used quick_fast, and must print the
    // same sentence with a newline added.
    EXPECT_EQ(run({tool.string(), "contract", database.string(), "shared-fast"}).out, *passed + "\n");
    const ToolRun release = run({tool.string(), "contract", database.string(), "release"});
    EXPECT_EQ(release.out, "release profile does not use the fast CCDB contract\n");
}

// Starts from a build folder in which nothing was ever built. The tool has to write a database
// whose one row can be compiled as it stands, which also needs the translated sketch unit to be
// there already.
TEST_F(FastRelinkCcdb, SynthesizedFirstRowCompilesTheTranslatedSketch) {
    const fs::path build = m_temp / "synthesized/build";
    const ToolRun synthesized =
        run({testing::program_path("zarn-ccdb").string(), "--root", m_root.string(), "synthesize",
             build.string(), std::string(k_fqbn), m_sketch.string(), "quick-fast", m_gadget.string()});
    ASSERT_EQ(synthesized.status, 0) << synthesized.out;
    const auto rows = read_compile_commands_file(build / "compile_commands.json");
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_TRUE(read_ccdb_contract(build / "compile_commands.json", CompileProfileKind::quick_fast));
    // Runs the command from the row itself. It has to come before the verification below, which
    // checks the object this command leaves.
    const auto compiled = run_ccdb_entry_command(rows->front(), {}, nullptr);
    ASSERT_TRUE(compiled) << compiled.error().message;
    EXPECT_TRUE(verify_compiled_dependency_objects(*rows));

    // A board text that is no FQBN is refused where the command line is read, before anything is written.
    const fs::path refused_build = m_temp / "refused/build";
    const ToolRun refused =
        run({testing::program_path("zarn-ccdb").string(), "--root", m_root.string(), "synthesize",
             refused_build.string(), "arduino:..:uno", m_sketch.string(), "quick-fast", m_gadget.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(
        refused.out,
        "Invalid board scope 'arduino:..:uno': architecture token is empty or contains unsafe characters.\n");
    EXPECT_FALSE(fs::exists(refused_build / "compile_commands.json"));
}

// Goes from database rows to running firmware without letting the CLI compile the changed sketch:
// it adds rows for the library, compiles them, translates and compiles the sketch, links by hand
// and reads the serial output in the simulator.
TEST_F(FastRelinkCcdb, RewrittenLibraryRowsAndTheTranslatedSketchLinkIntoFirmwareThatRuns) {
    ZARN_REQUIRE_TOOL("simavr");
    default_build();
    // The refresh with other build properties starts the build folder afresh; the Core archive is kept aside.
    const fs::path core = m_temp / "core.a";
    // The copy lies outside the build folder and has to be made before the refresh, because the
    // link at the end still needs this archive.
    fs::copy_file(m_build / "core/core.a", core);
    RefreshLockRegistry locks;
    ASSERT_TRUE(refresh_compilation_database(refresh_request(), locks, nullptr));
    auto rows = read_compile_commands_file(m_build / "compile_commands.json");
    ASSERT_TRUE(rows) << rows.error().message;
    // An iterator into rows, used up to the sketch compile below, so rows has to stay alive and
    // must not be resized until then.
    const auto sketch_row = std::ranges::find_if(
        *rows, [&](const auto& row) { return build_services::is_build_sketch_unit_entry(row, m_build); });
    ASSERT_NE(sketch_row, rows->end());

    // The sketch row serves as the pattern for the library's rows. Only the new rows are returned,
    // one for each of Gadget.cpp, gadget_asm.S and gadget_c.c.
    const auto added =
        rewrite_ccdb_for_fast_relink(m_build, {m_gadget}, *rows, *sketch_row, ObjectFolders::create);
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_EQ(added->size(), 3u);
    std::vector<std::string> objects;
    // The results come in the order of the rows, so one index serves both lists in the loop below,
    // whichever command finishes first.
    const auto compiled_rows = run_ccdb_entries_parallel(*added, 2, {}, nullptr);
    for (std::size_t index = 0; index < added->size(); ++index) {
        SCOPED_TRACE((*added)[index].file);
        ASSERT_TRUE(compiled_rows[index]) << compiled_rows[index].error().message;
        objects.push_back(*(*added)[index].output);
    }
    EXPECT_TRUE(verify_compiled_dependency_objects(*added));
    // In byte order: Gadget.cpp from the sketch row, then the assembly and the C source.
    EXPECT_EQ((*added)[0].arguments.front(), sketch_row->arguments.front());
    // This language makes the compiler preprocess the assembly, without which the RESULT macro
    // would stay undefined.
    EXPECT_NE(std::ranges::find((*added)[1].arguments, "assembler-with-cpp"), (*added)[1].arguments.end());
    EXPECT_NE(std::ranges::find((*added)[2].arguments, "c"), (*added)[2].arguments.end());
    // A C source must not go through the C++ driver, which would mangle the name gadget_c and
    // break the link.
    EXPECT_TRUE((*added)[2].arguments.front().ends_with("avr-gcc")) << (*added)[2].arguments.front();

    // The sketch starts using the library: its unit is written here and compiled with the library's includes.
    write_tree_file(m_sketch / "Blink.ino", k_library_sketch);
    // Overwrites the unit that the sketch row compiles. The translation has to add a prototype for
    // report(), which setup() calls before its definition; otherwise the compile below fails.
    ASSERT_TRUE(translate_sketch_to_cpp(sketch_row->file, k_library_sketch, k_board, m_sketch / "Blink.ino"));
    const std::string unit = read_file(sketch_row->file);
    EXPECT_TRUE(unit.starts_with(
        fmt::format("#line 1 \"{}\"\n#include <Arduino.h>\n", (m_sketch / "Blink.ino").string())));
    // setup_wifi stands inside an ESP32-only block that is inactive on a Uno, so it must get no
    // prototype. Its body is not valid C++, so the compile also fails if the block is ever taken.
    EXPECT_EQ(unit.find("setup_wifi(int x);"), std::string::npos);
    // Works on a copy, so the original row keeps its arguments. The include options go in just
    // before the source file. If the file were not among the arguments, find would return the end
    // and they would be appended.
    CompileCommandEntry sketch = *sketch_row;
    const std::vector<std::string> includes = library_include_dirs(m_gadget);
    sketch.arguments.insert(std::ranges::find(sketch.arguments, sketch.file), includes.begin(),
                            includes.end());
    const auto compiled = run_ccdb_entry_command(sketch, {}, nullptr);
    ASSERT_TRUE(compiled) << compiled.error().message;

    // Turns the path of avr-g++ into that of avr-gcc. rfind takes the last match, so a folder name
    // containing g++ is left alone.
    std::string driver = sketch.arguments.front();
    driver.replace(driver.rfind("g++"), 3, "gcc");
    // The fresh rows compile with -fno-lto, while the Core archive was built with the platform's
    // own flags. -flto with the linker plugin lets the linker take LTO objects beside ordinary
    // ones.
    std::vector<std::string> link{driver,
                                  "-Os",
                                  "-flto",
                                  "-fuse-linker-plugin",
                                  "-Wl,--gc-sections",
                                  "-mmcu=atmega328p",
                                  "-o",
                                  (m_build / "relinked.elf").string(),
                                  build_services::ccdb_entry_output_path(sketch)->string()};
    link.insert(link.end(), objects.begin(), objects.end());
    // The linker searches archives from left to right for symbols still missing, so the Core and
    // the math library come after the objects that use them.
    link.insert(link.end(), {core.string(), "-lm"});
    const ToolRun linked = run(link);
    ASSERT_EQ(linked.status, 0) << linked.out;
    // The sketch ends with cli() and sleep_cpu(). With interrupts off nothing can wake the
    // processor, so simavr quits and run() returns.
    const ToolRun simulated =
        run({"simavr", "-m", "atmega328p", "-f", "16000000", (m_build / "relinked.elf").string()});
    // gadget_c(2) gives 200, gadget_asm() gives 7 and Gadget::twice(5) gives 10, together 217. A
    // wrong result from any of the three sources changes the number.
    EXPECT_NE(simulated.out.find("gadget 217"), std::string::npos) << simulated.out;
}

}  // namespace
}  // namespace zarn::engine::fast_relink
