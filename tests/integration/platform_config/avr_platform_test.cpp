// Property resolution against the packaged arduino:avr platform, checked with Debian's arduino-builder
// and by building and running a sketch with the resolved recipes.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "engine/board_options/option_matrix.hpp"
#include "engine/platform_config/placeholders.hpp"
#include "engine/platform_config/resolve_properties.hpp"
#include "engine/platform_config/runtime_preflight.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::platform_config {
namespace {

namespace fs = std::filesystem;

// Splits the sketch path into directory and file name, so work/sketch/sketch.ino goes in as
// work/sketch and sketch.ino. The FQBN is passed both as text and in parsed form, and the two have
// to describe the same board.
Result<PlatformPropertyMap> resolve_for(const std::string& fqbn, const fs::path& build,
                                        const fs::path& sketch) {
    return resolve_platform_properties({testing::avr_fixture_root(),
                                        fqbn,
                                        build,
                                        sketch.parent_path(),
                                        sketch.filename().string(),
                                        {{"compiler.warning_flags", "-w"}}},
                                       ZARN_TRY(fqbn::parse_fqbn_lenient(fqbn)));
}

// arduino-builder's own view of the same board, its placeholders expanded the same way.
PlatformPropertyMap builder_preferences(const std::string& fqbn, const fs::path& build,
                                        const fs::path& sketch) {
    const fs::path packages = testing::avr_fixture_root() / "packages";
    // The single quotes keep each path one shell argument. Folding stderr into the output puts the
    // tool's own messages into the failure text, and the same merged text is what gets parsed
    // below.
    const auto dump = testing::run_command(fmt::format(
        "arduino-builder -dump-prefs -hardware '{}' -tools '{}' -fqbn '{}' -build-path '{}' '{}' 2>&1",
        packages.string(), (packages / "arduino/tools").string(), fqbn, build.string(), sketch.string()));
    // A function that returns a value cannot use ASSERT, so a failed dump is recorded and parsing
    // goes on. The caller's contains checks then stop the test on the first missing key.
    EXPECT_EQ(dump.exit_code, 0) << dump.output;
    PlatformPropertyMap preferences;
    // If a key appears twice in the dump, the later line wins.
    for (auto& [key, value] : parse_properties_lines(dump.output)) {
        preferences.insert_or_assign(key, value);
    }
    // Has to be set before expansion: a recipe that mentions {runtime.ide.version} then receives
    // 10607. Set afterwards, the key would change but the recipes would keep the text already
    // substituted.
    preferences.insert_or_assign("runtime.ide.version", "10607");
    expand_property_placeholders(preferences);
    return preferences;
}

TEST(AvrPlatform, MatchesArduinoBuilderForUnoNanoAndMega) {
    ZARN_REQUIRE_TOOL("arduino-builder");
    testing::TempDir work;
    const fs::path sketch = work / "sketch/sketch.ino";
    fs::create_directories(sketch.parent_path());
    fs::create_directories(work / "build");
    testing::write_file(sketch, "void setup() {}\nvoid loop() {}\n");
    // Only these keys are compared. A difference in any other property, or a key present on one
    // side only, goes unnoticed unless it is added here.
    const char* keys[] = {"build.mcu",
                          "build.f_cpu",
                          "build.board",
                          "build.core.path",
                          "build.variant.path",
                          "upload.speed",
                          "upload.protocol",
                          "upload.maximum_size",
                          "compiler.path",
                          "compiler.cpp.flags",
                          "recipe.c.o.pattern",
                          "recipe.cpp.o.pattern",
                          "recipe.S.o.pattern",
                          "recipe.ar.pattern",
                          "recipe.c.combine.pattern",
                          "recipe.objcopy.hex.pattern",
                          "recipe.size.pattern",
                          "tools.avrdude.cmd.path",
                          "tools.avrdude.config.path"};
    for (const char* fqbn :
         {"arduino:avr:uno", "arduino:avr:nano:cpu=atmega328old", "arduino:avr:mega:cpu=atmega2560"}) {
        SCOPED_TRACE(fqbn);
        // Both sides get the same build directory and sketch, because those paths end up inside
        // the values being compared.
        const auto ours = resolve_for(fqbn, work / "build", sketch);
        ASSERT_TRUE(ours) << ours.error().message;
        const PlatformPropertyMap theirs = builder_preferences(fqbn, work / "build", sketch);
        for (const char* key : keys) {
            SCOPED_TRACE(key);
            // Presence is asserted before at() is called, so a missing key is reported by name
            // through the trace. This ends the whole test, while a differing value below lets the
            // remaining keys and boards run.
            ASSERT_TRUE(ours->contains(key));
            ASSERT_TRUE(theirs.contains(key));
            EXPECT_EQ(ours->at(key), theirs.at(key));
        }
    }
    // Fixed expectations that do not depend on arduino-builder. They show that the cpu option in
    // the FQBN really selects its own values, even if both sides were to agree on something else.
    EXPECT_EQ(resolve_for("arduino:avr:nano:cpu=atmega328old", work / "build", sketch)->at("upload.speed"),
              "57600");
    EXPECT_EQ(resolve_for("arduino:avr:mega:cpu=atmega2560", work / "build", sketch)->at("build.mcu"),
              "atmega2560");
}

// Covers both outcomes: a value the nano does not offer gives an error naming the rejected
// selection, and a valid one survives the local check with its option still attached, not
// shortened to arduino:avr:nano.
TEST(AvrPlatform, UnknownOptionIsRefusedNeverDropped) {
    const auto matrix =
        board_options::load_board_option_matrix(testing::avr_fixture_root(), "arduino:avr:nano");
    ASSERT_TRUE(matrix);
    EXPECT_EQ(
        board_options::validate_board_configuration("arduino:avr:nano", "cpu=atmega9000", matrix)
            .error()
            .message,
        "Board configuration rejected for arduino:avr:nano: cpu=atmega9000. The installed core does not "
        "advertise these key/value selections; refusing to fall back to board defaults.");
    EXPECT_EQ(board_options::preproof_compile_target_locally(
                  testing::avr_fixture_root(),
                  fqbn::split_fqbn_board_options("arduino:avr:nano:cpu=atmega328old"), std::nullopt)
                  .value()
                  .text(),
              "arduino:avr:nano:cpu=atmega328old");
}

TEST(AvrPlatform, PreflightBlocksABoardWhoseToolsAreMissing) {
    testing::TempDir root;
    // The parent directory must exist before the link is made. Linking only the hardware folder
    // gives a root with board definitions but no tools folder.
    fs::create_directories(root / "packages/arduino");
    fs::create_directory_symlink(testing::avr_fixture_root() / "packages/arduino/hardware",
                                 root / "packages/arduino/hardware");
    const auto properties =
        resolve_platform_properties({root.path(), "arduino:avr:uno", root / "b", root / "s", "s.ino", {}},
                                    fqbn::parse_fqbn_lenient("arduino:avr:uno").value());
    // Resolution is expected to succeed without the tools; reporting the unresolved path is the
    // job of the preflight.
    ASSERT_TRUE(properties) << properties.error().message;
    const auto preflight = preflight_board_runtime(*properties);
    ASSERT_TRUE(preflight.blocked());
    EXPECT_EQ(
        board_runtime_preflight_message(preflight, "arduino:avr:uno"),
        "Board runtime preflight blocked arduino:avr:uno before Arduino CLI: unresolved runtime tool "
        "path(s): "
        "runtime.tools.avr-gcc.path. Install a Core/tool package that provides the selected board's runtime "
        "files, or select a supported board/Core version.");

    // The counterpart with the full fixture: the same board passes, so the block above comes from
    // the missing tools and not from the board or from build and sketch paths that were never
    // created.
    const auto complete = resolve_for("arduino:avr:uno", root / "b", root / "s/s.ino");
    ASSERT_TRUE(complete);
    EXPECT_FALSE(preflight_board_runtime(*complete).blocked());
}

// Runs one resolved recipe through the shell, as a person would by hand with the per-file placeholders filled
// in.
void run_recipe(const PlatformPropertyMap& properties, const std::string& key,
                const std::vector<std::pair<std::string, std::string>>& values) {
    std::string command = properties.at(key);
    for (const auto& [name, value] : values) {
        // For source_file the pattern is \{source_file\}, which replaces every {source_file} in
        // the command. Names are used as regex text and values as replacement formats, where $ has
        // a special meaning, so both must be plain. Pairs apply in order, and later ones also see
        // text inserted earlier.
        command = std::regex_replace(command, std::regex("\\{" + name + "\\}"), value);
    }
    const auto result = testing::run_command(command + " 2>&1");
    // A failure here returns from this helper only; the calling test carries on unless it checks
    // HasFatalFailure itself.
    ASSERT_EQ(result.exit_code, 0) << command << "\n" << result.output;
}

TEST(AvrPlatform, ResolvedRecipesBuildASketchThatRunsInTheSimulator) {
    ZARN_REQUIRE_TOOL("simavr");
    testing::TempDir work;
    const fs::path build = work / "build";
    const fs::path sketch = work / "hello/hello.ino";
    // The compiler does not create output directories, so the folder for the core objects must
    // exist before the first recipe runs.
    fs::create_directories(build / "core");
    fs::create_directories(sketch.parent_path());
    // The source is written directly as C++ with its Arduino.h include, so no .ino conversion is
    // involved. hello.ino itself is never created; its path only supplies the directory and name
    // for resolution.
    testing::write_file(
        build / "hello.ino.cpp",
        "#include <Arduino.h>\n"
        "#include <avr/sleep.h>\n"
        "void setup() { Serial.begin(9600); Serial.println(\"zarn says hello\"); Serial.println(2.5); "
        "Serial.flush(); cli(); sleep_enable(); sleep_cpu(); }\n"
        "void loop() {}\n");
    const auto properties = resolve_for("arduino:avr:uno", build, sketch);
    ASSERT_TRUE(properties) << properties.error().message;
    const std::string includes = fmt::format("\"-I{}\" \"-I{}\"", properties->at("build.core.path"),
                                             properties->at("build.variant.path"));

    std::vector<std::future<void>> compiles;
    std::vector<fs::path> core_objects;
    for (const auto& entry : fs::directory_iterator(properties->at("build.core.path"))) {
        const std::string extension = entry.path().extension().string();
        const std::string recipe = extension == ".c"     ? "recipe.c.o.pattern"
                                   : extension == ".cpp" ? "recipe.cpp.o.pattern"
                                   : extension == ".S"   ? "recipe.S.o.pattern"
                                                         : "";
        // Headers and other files have no recipe and are skipped.
        if (recipe.empty()) {
            continue;
        }
        // The suffix is added to the full file name, so main.cpp becomes main.cpp.o and sources
        // differing only in extension keep separate objects.
        const fs::path object = build / "core" / (entry.path().filename().string() + ".o");
        core_objects.push_back(object);
        // Recipe, source and object are copied because they go out of scope with each iteration.
        // The properties and includes are held by reference, which works because every future is
        // waited for below.
        compiles.push_back(std::async(std::launch::async, [&, recipe, source = entry.path(), object] {
            run_recipe(
                *properties, recipe,
                {{"includes", includes}, {"source_file", source.string()}, {"object_file", object.string()}});
        }));
    }
    for (auto& compile : compiles) {
        compile.get();
    }
    // A failed compile ends only its own task, so this check keeps the test from archiving objects
    // that were not built.
    ASSERT_FALSE(HasFatalFailure());
    // Runs one at a time because every call updates the same archive. The link step must be given
    // the same core/core.a name.
    for (const fs::path& object : core_objects) {
        run_recipe(*properties, "recipe.ar.pattern",
                   {{"archive_file", "core/core.a"}, {"object_file", object.string()}});
    }
    run_recipe(*properties, "recipe.cpp.o.pattern",
               {{"includes", includes},
                {"source_file", (build / "hello.ino.cpp").string()},
                {"object_file", (build / "hello.ino.cpp.o").string()}});
    // The object path brings its own quotes, since this placeholder can stand for a list of
    // several files.
    run_recipe(*properties, "recipe.c.combine.pattern",
               {{"object_files", "\"" + (build / "hello.ino.cpp.o").string() + "\""},
                {"archive_file", "core/core.a"}});
    run_recipe(*properties, "recipe.objcopy.hex.pattern", {});
    ASSERT_TRUE(fs::is_regular_file(build / "hello.ino.hex"));

    // The sketch sleeps with interrupts off at the end, which ends the simulation.
    const auto run = testing::run_command(fmt::format("timeout 10 simavr -m atmega328p -f 16000000 '{}' 2>&1",
                                                      (build / "hello.ino.elf").string()));
    // Only the output is checked, not the exit code. Arduino prints floating-point numbers with
    // two decimals by default, so 2.5 appears as 2.50.
    EXPECT_NE(run.output.find("zarn says hello"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("2.50"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace zarn::engine::platform_config
