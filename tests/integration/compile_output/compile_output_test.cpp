// The compile log readers on real builds: sizes read from our compile equal those Debian's
// arduino-builder prints for the same sketch, and a compiler error in generated code leads back to
// its block through the trusted sketch alias and the generator's source map.

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/compile/build_log/build_log.hpp"
#include "app/compile/sketch_size/sketch_size.hpp"
#include "app/compile/source_map/source_map.hpp"
#include "base/json/reader.hpp"
#include "base/text/split.hpp"
#include "tests/support/program_runs.hpp"
#include "tests/support/sketch_generator.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::compile {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_tree_file;

// Each test gets its own temporary directory and an arduino-cli config inside it, then drives the
// real toolchain through compile() and feeds the captured output to the log readers. SetUp must
// have written the config before compile() runs, because the command line names that file.
class CompileOutput : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so a missing fixture shows up as
    // this message and not as a confusing compile failure. The config takes installed packages
    // from the fixture but keeps the user directory inside m_temp.
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(testing::avr_fixture_root() / "packages")) << "avr_root fixture missing";
        write_tree_file(m_config,
                        fmt::format("directories:\n  data: {}\n  user: {}\n",
                                    testing::avr_fixture_root().string(), (m_temp / "user").string()));
    }

    // Returns the finished run without judging its exit code, since one test needs success and the
    // other needs a compiler failure. The caller picks the build path, which keeps build products
    // apart from the sketch folder.
    testing::FinishedRun compile(const fs::path& sketch_folder, const fs::path& build) const {
        return testing::run_to_end(::zarn::testing::program_path("arduino-cli"),
                                   {"--config-file", m_config.string(), "compile", "-b", "arduino:avr:uno",
                                    "--build-path", build.string(), sketch_folder.string()},
                                   {});
    }

    testing::TempDir m_temp;
    // Must stay declared after m_temp: members are initialised in declaration order and this path
    // is built from it.
    fs::path m_config = m_temp / "arduino-cli.yaml";
};

TEST_F(CompileOutput, SizesEqualThoseArduinoBuilderPrints) {
    ZARN_REQUIRE_TOOL("arduino-builder");
    const std::string code =
        "int counter;\n"
        "void setup() { Serial.begin(9600); pinMode(13, OUTPUT); }\n"
        "void loop() { Serial.println(++counter); digitalWrite(13, counter & 1); delay(250); }\n";
    // arduino-cli expects the main .ino to carry its folder's name, hence sizes/sizes.ino.
    const fs::path folder = m_temp / "sizes";
    write_tree_file(folder / "sizes.ino", code);

    const testing::FinishedRun ours = compile(folder, m_temp / "ours");
    ASSERT_EQ(ours.exit_code, 0) << ours.standard_output << ours.standard_error;
    const fs::path packages = testing::avr_fixture_root() / "packages";
    fs::create_directories(m_temp / "theirs");
    // Same board and same fixture tools as compile(), so both builds use one toolchain and their
    // byte counts can be compared exactly.
    const testing::FinishedRun theirs =
        testing::run_to_end("/usr/bin/arduino-builder",
                            {"-hardware", "/usr/share/arduino-builder", "-hardware", packages.string(),
                             "-tools", (packages / "arduino" / "tools").string(), "-fqbn", "arduino:avr:uno",
                             "-build-path", (m_temp / "theirs").string(), (folder / "sizes.ino").string()},
                            {});
    ASSERT_EQ(theirs.exit_code, 0) << theirs.standard_output << theirs.standard_error;

    // The oracle's numbers, read without our parser.
    std::smatch flash;
    // Both match objects hold iterators into theirs.standard_output, so that string must stay
    // alive and unchanged until the groups are read below.
    std::smatch ram;
    ASSERT_TRUE(std::regex_search(theirs.standard_output, flash, std::regex("Sketch uses ([0-9]+) bytes")))
        << theirs.standard_output;
    ASSERT_TRUE(
        std::regex_search(theirs.standard_output, ram, std::regex("Global variables use ([0-9]+) bytes")));

    // Our log as the compile's sink receives it, line by line.
    BuildLogObservation observation;
    // The newline is put back on each split line before it is classified.
    for (const std::string_view line : text::split_log_lines(ours.standard_output)) {
        classify_build_log_line(observation, std::string(line) + "\n");
    }
    const SketchSizes sizes =
        parse_sketch_size_lines(engine::build_services::render_bounded_log(observation.log));
    EXPECT_EQ(sizes.flash, std::stoull(flash[1]));
    EXPECT_EQ(sizes.ram, std::stoull(ram[1]));
    // The size line is also kept apart from the log, and parsing it alone must give the same flash
    // figure.
    ASSERT_TRUE(observation.sketch_uses_line.has_value());
    EXPECT_EQ(parse_sketch_size_lines(*observation.sketch_uses_line).flash, sizes.flash);
}

TEST_F(CompileOutput, CompilerErrorInGeneratedCodeLeadsBackToItsBlock) {
    ZARN_REQUIRE_TOOL("node");
    // A goto to a label that no block defines: the compiler refuses the goto's line.
    const testing::GeneratedSketch sketch =
        testing::generate_uno_sketch(m_temp / "generator", R"({"blocks": {"languageVersion": 0, "blocks": [
        {"type": "serial_print", "id": "printBlock",
         "inputs": {"MSG": {"block": {"type": "text", "id": "textBlock", "fields": {"TEXT": "hi"}}}},
         "next": {"block": {"type": "controls_goto_custom", "id": "gotoBlock", "fields": {"LABEL": "nowhere"}}}}]}})");
    const auto normalised = normalize_compile_sourcemap(sketch.code, sketch.source_map);
    ASSERT_TRUE(normalised.has_value()) << normalised.error().message;

    // The sketch copy in the build cache that the compiler names in its diagnostics.
    const fs::path build_root = m_temp / "ZARN_Builds";
    // The copy sits under build_root, the same root the tracker is given below, and holds exactly
    // the sketch text the tracker is created with.
    const fs::path copy = build_root / "generated" / "generated.ino";
    write_tree_file(copy, sketch.code);
    const fs::path build = m_temp / "build";
    const testing::FinishedRun failed = compile(copy.parent_path(), build);
    ASSERT_NE(failed.exit_code, 0);

    std::vector<std::pair<std::string, json::Value>> events;
    const auto observation = std::make_shared<runtime::PoisonMutex<BuildLogObservation>>();
    const auto tracker = std::make_shared<runtime::PoisonMutex<SketchAliasTracker>>(
        new_sketch_alias_tracker("run-1", sketch.code, build_root));
    // The callback captures events by reference, so the vector is declared before the sink and
    // outlives it.
    const CompileEventSink sink(
        [&](std::string_view event, json::Value payload) { events.emplace_back(event, payload); },
        observation, tracker, CompileAudience::foreground);
    std::optional<std::uint64_t> error_line;
    // The path is matched literally: each regex metacharacter gets a backslash, with $& standing
    // for the matched character, so generated.ino becomes generated\.ino. Group 1 is the line
    // number: a path followed by ":12:3: error: ... nowhere" yields 12.
    const std::regex diagnostic(
        std::regex_replace(copy.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        ":([0-9]+):[0-9]+: error: .*nowhere");
    // All of stderr goes through the sink, while error_line keeps the first matching diagnostic.
    for (const std::string_view line : text::split_log_lines(failed.standard_error)) {
        sink.emit_compile_log_line(line);
        std::match_results<std::string_view::const_iterator> match;
        if (!error_line && std::regex_search(line.begin(), line.end(), match, diagnostic)) {
            error_line = std::stoull(match[1]);
        }
    }
    ASSERT_TRUE(error_line.has_value()) << failed.standard_error;
    const auto alias =
        std::ranges::find(events, "compile-sketch-alias", &decltype(events)::value_type::first);
    ASSERT_NE(alias, events.end()) << failed.standard_error;
    EXPECT_EQ(*alias->second.as_object().find("status"), json::Value("trusted"));
    EXPECT_EQ(*alias->second.as_object().find("basename"), json::Value("generated.ino"));
    // The alias is announced once for the whole run, however many lines name the sketch.
    EXPECT_EQ(std::ranges::count(events, "compile-sketch-alias", &decltype(events)::value_type::first), 1);

    const auto saved = save_compile_sourcemap(build, *normalised);
    // Two layers are checked: the outer one tells whether saving failed and carries the error, the
    // inner one whether a path came back. Hence the double dereference when reading the file.
    ASSERT_TRUE(saved.has_value() && saved->has_value()) << (saved ? "" : saved.error().message);
    const json::Value map = *json::parse(read_file(**saved));
    std::optional<std::string> block;
    // Starting at the maximum lets the first range that contains the error line win.
    std::uint64_t narrowest = UINT64_MAX;
    for (const json::Value& mapping : map.as_object().find("mappings")->as_array()) {
        const std::uint64_t start = mapping.as_object().find("lineStart")->as_u64();
        const std::uint64_t end = mapping.as_object().find("lineEnd")->as_u64();
        if (start <= *error_line && *error_line <= end && end - start < narrowest) {
            narrowest = end - start;
            block = mapping.as_object().find("blockId")->as_string();
        }
    }
    // If no mapping contains the line, block stays empty and the comparison fails.
    EXPECT_EQ(block, "gotoBlock") << "line " << *error_line << "\n" << sketch.code;
}

}  // namespace
}  // namespace zarn::app::compile
