// Compiles through our arduino-cli with the command-scoped ccache overlay, the forwarders and the
// portable ccache environment, against the real ccache, and the managed CLI's version from the real
// program.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/build_services/ccache_overlay.hpp"
#include "engine/build_services/compile_rows.hpp"
#include "engine/build_services/managed_cli.hpp"
#include "engine/build_services/managed_subprocess.hpp"
#include "engine/sysroot/ccache_forwarders.hpp"
#include "engine/sysroot/portable_ccache.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;
using platform::process::EnvironmentEdit;

// Looked up once, during static initialisation, before any test runs.
const fs::path k_cli = ::zarn::testing::program_path("arduino-cli");

// The status stays -1 when the program gave no result of its own, which run() uses for a failed
// launch.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The first argument is the program, so the list must not be empty. `environment` becomes a list
// of edits on the command.
ToolRun run(const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment = {}) {
    auto command =
        platform::process::make_command(arguments.front(), {arguments.begin() + 1, arguments.end()});
    for (const auto& [name, value] : environment) {
        command.environment.push_back(EnvironmentEdit{name, value});
    }
    auto output = engine::build_services::run_managed_subprocess(command, nullptr);
    // The launch error goes into `err`, so a caller that checks for status 0 and prints `err`
    // reports it without a separate case.
    if (!output) {
        return {-1, "", output.error().message};
    }
    return {output->status, std::move(output->stdout_bytes), std::move(output->stderr_bytes)};
}

// The only subfolder of `folder`.
fs::path only_subfolder(const fs::path& folder) {
    std::vector<fs::path> children;
    for (const auto& entry : fs::directory_iterator(folder)) {
        children.push_back(entry.path());
    }
    EXPECT_EQ(children.size(), 1u) << folder;
    return children.empty() ? folder : children.front();
}

// The counters of `ccache --print-stats` (one "name<TAB>value" per line).
std::map<std::string, long> ccache_stats(const std::map<std::string, std::string>& environment) {
    const ToolRun stats = run({find_tool("ccache").string(), "--print-stats"}, environment);
    EXPECT_EQ(stats.status, 0) << stats.err;
    std::map<std::string, long> counters;
    std::size_t position = 0;
    while (position < stats.out.size()) {
        // The last line may lack a newline; find then gives npos and min() turns it into the size.
        // For "a\t1\nb\t2", 7 characters long, the lines end at 3 and 7, and the position moves to
        // 4 and then 8, which ends the loop.
        const std::size_t end = std::min(stats.out.find('\n', position), stats.out.size());
        const std::string line = stats.out.substr(position, end - position);
        // Lines without a tab are passed over, as they hold no name and value pair.
        if (const std::size_t tab = line.find('\t'); tab != std::string::npos) {
            counters[line.substr(0, tab)] = std::stol(line.substr(tab + 1));
        }
        position = end + 1;
    }
    return counters;
}

class CcacheCompile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp also keeps the test body from running, so nothing is compiled
        // against a missing fixture.
        ASSERT_TRUE(fs::is_directory(avr_fixture_root() / "packages")) << "avr_root fixture missing";
        // A root of our own, a copy of the fixture's: the forwarders, the cache store and the CLI are
        // written into it, never into the shared fixture. Not hard links, which change the shared files'
        // change times (their link counts) under the tests beside this one that judge a library or
        // core tree settled by them.
        fs::create_directories(root());
        // `cp -a` keeps permissions, times and links, so the copied compilers stay executable. The
        // target must not exist yet, or cp would put a second `packages` folder inside it.
        const CommandResult copy = run_command(fmt::format(
            "cp -a '{}' '{}'", (avr_fixture_root() / "packages").string(), (root() / "packages").string()));
        ASSERT_EQ(copy.exit_code, 0) << copy.output;
        // `user` points into the temporary folder, so libraries from a sketchbook on the machine
        // do not take part in the build.
        write_tree_file(m_config, fmt::format("directories:\n  data: {}\n  user: {}\n", root().string(),
                                              (m_temp / "user").string()));
    }

    fs::path root() const { return m_temp / "root"; }

    // Builds the sketch into `build` and returns the CLI's result unchecked, leaving it to the
    // test to judge the status.
    ToolRun compile(const fs::path& build, const std::vector<std::string>& properties,
                    const std::map<std::string, std::string>& environment) {
        std::vector<std::string> arguments{
            k_cli.string(), "--config-file",   m_config.string(), "compile",     "--jobs", "3",
            "-b",           "arduino:avr:uno", "--build-path",    build.string()};
        for (const std::string& property : properties) {
            arguments.push_back("--build-property");
            arguments.push_back(property);
        }
        // Ends the options, so the sketch path is read as a positional argument.
        arguments.push_back("--");
        arguments.push_back(m_sketch.string());
        // A core cache of each build folder's own, so that every build compiles the core through ccache.
        auto isolated = environment;
        // build-a gets build-a-cache beside it and build-b gets build-b-cache. With a shared
        // folder the second build could take the finished core from the first, and ccache would
        // see almost no compilations to count.
        isolated["ARDUINO_BUILD_CACHE_PATH"] =
            (build.parent_path() / (build.filename().string() + "-cache")).string();
        return run(arguments, isolated);
    }

    TempDir m_temp;
    fs::path m_config = m_temp / "arduino-cli.yaml";
    // Arduino expects the main file to carry the folder's name, hence blink/blink.ino in the
    // tests.
    fs::path m_sketch = m_temp / "blink";
};

TEST_F(CcacheCompile, SecondBuildFolderHitsTheCacheAndGivesTheSameFirmware) {
    ZARN_REQUIRE_TOOL("ccache");
    write_tree_file(m_sketch / "blink.ino",
                    "void setup() { pinMode(13, OUTPUT); }\n"
                    "void loop() { digitalWrite(13, !digitalRead(13)); delay(250); }\n");
    fs::create_directories(root() / "tools");
    fs::copy_file(find_tool("ccache"), root() / "tools" / "zarn-ccache");

    const auto shims = engine::sysroot::ensure_ccache_shims(root());
    ASSERT_TRUE(shims) << shims.error().message;
    // Success and readiness are separate: the call can return a value without the forwarders being
    // ready for use.
    ASSERT_TRUE(shims->ready);
    EXPECT_TRUE(fs::exists(root() / "bin" / "ccache" / "avr-g++"));
    // The folder covers more than the compilers: objcopy, which does not compile anything, has an
    // entry too.
    EXPECT_TRUE(fs::exists(root() / "bin" / "ccache" / "avr-objcopy"));

    const fs::path platform = only_subfolder(root() / "packages" / "arduino" / "hardware" / "avr");
    const auto overlay = engine::build_services::build_ccache_property_overlay(
        root(), platform / "platform.txt", engine::build_services::CcacheAvailability::available);
    ASSERT_TRUE(overlay);
    std::vector<std::string> properties;
    // The overlay holds one property per line, and each becomes its own --build-property. The loop
    // counts on a newline after the last property as well, which moves the position to size() and
    // ends it.
    for (std::size_t position = 0; position < overlay->size();) {
        const std::size_t end = overlay->find('\n', position);
        properties.push_back(overlay->substr(position, end - position));
        position = end + 1;
    }

    auto environment = engine::sysroot::set_portable_ccache_env(
        root() / "cache" / "ccache", engine::sysroot::fast_cache_key_text("arduino:avr:uno", "test", "", ""),
        engine::sysroot::CcacheLinks::hard_links);
    // Running under a compiler's name, ccache looks for the real compiler on this path only.
    environment["CCACHE_PATH"] =
        (only_subfolder(root() / "packages" / "arduino" / "tools" / "avr-gcc") / "bin").string();

    const ToolRun first = compile(m_temp / "build-a", properties, environment);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const auto after_first = ccache_stats(environment);
    // The store starts empty, so the first build has misses and no hits. More than ten misses show
    // that the core's files went through ccache, not just the sketch.
    EXPECT_GT(after_first.at("direct_cache_miss"), 10);
    EXPECT_EQ(after_first.at("direct_cache_hit"), 0);

    // Same sketch, properties and environment, but another build folder, so hits show that the
    // cache does not depend on the build path.
    const ToolRun second = compile(m_temp / "build-b", properties, environment);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    const auto after_second = ccache_stats(environment);
    // Every core and variant object comes from the cache.
    EXPECT_GE(after_second.at("direct_cache_hit"), after_first.at("direct_cache_miss") - 1);
    // The counters add up over the life of the store, so the first build's misses are subtracted
    // to get those of the second.
    EXPECT_LE(after_second.at("direct_cache_miss") - after_first.at("direct_cache_miss"), 1);
    // Objects taken from the cache must give the same firmware, byte for byte, as freshly compiled
    // ones.
    EXPECT_EQ(read_file(m_temp / "build-a" / "blink.ino.hex"),
              read_file(m_temp / "build-b" / "blink.ino.hex"));
    EXPECT_TRUE(fs::is_directory(root() / "cache" / "ccache"));
}

TEST_F(CcacheCompile, DependencyProbeOfTheSketchRowYieldsItsMakeRule) {
    write_tree_file(m_sketch / "blink.ino", "#include <Wire.h>\nvoid setup() {}\nvoid loop() {}\n");
    const fs::path build = m_temp / "build";
    // No overlay and no ccache environment: this test needs just the compile database that the
    // build leaves behind.
    const ToolRun compiled = compile(build, {}, {});
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    const auto rows = engine::documents::read_compile_database<engine::build_services::CompileCommandEntry>(
        read_file(build / "compile_commands.json"));
    ASSERT_TRUE(rows) << rows.error().message;
    const auto sketch_row = std::ranges::find_if(*rows, [&](const auto& row) {
        return engine::build_services::is_build_sketch_unit_entry(row, build);
    });
    // Fatal, because the iterator is dereferenced from here on.
    ASSERT_NE(sketch_row, rows->end());
    EXPECT_TRUE(engine::build_services::is_sketch_unit_entry(*sketch_row));

    const fs::path object = build / "sketch" / "blink.ino.cpp.o";
    // The probe writes to a path derived from the object's own .d file and may fail to get one, so
    // it is checked before the command is built.
    const auto depfile = engine::build_services::dependency_probe_temp_path(object.string() + ".d");
    ASSERT_TRUE(depfile) << depfile.error().message;
    const auto command =
        engine::build_services::check_dependency_probe_command(*sketch_row, *depfile, object);
    ASSERT_TRUE(command) << command.error().message;
    const ToolRun probe = run(*command);
    ASSERT_EQ(probe.status, 0) << probe.err;
    const std::string rule = read_file(*depfile);
    // The rule's target must be the build's real object.
    EXPECT_TRUE(rule.starts_with(object.string() + ":")) << rule;
    // One header from each source: the core, a library the sketch includes, and the compiler's C
    // library, which the sketch never names itself.
    for (const std::string_view header : {"/cores/arduino/Arduino.h", "/Wire/src/Wire.h", "/avr/io.h"}) {
        EXPECT_NE(rule.find(header), std::string::npos) << header << " missing from " << rule;
    }

    // A cut-off database is refused as a whole.
    const std::string text = read_file(build / "compile_commands.json");
    // Half of the text ends in the middle of the JSON, and the rows before the cut must not be
    // returned as if they were the full list.
    EXPECT_FALSE(engine::documents::read_compile_database<engine::build_services::CompileCommandEntry>(
        std::string_view(text).substr(0, text.size() / 2)));
}

TEST_F(CcacheCompile, ManagedCliVersionComesFromTheRealProgram) {
    fs::create_directories(root() / "bin");
    // The resolver is given nothing but the root, so the program has to be found below it.
    fs::copy_file(k_cli, root() / "bin" / "arduino-cli");
    const ToolRun version = run({k_cli.string(), "version"});
    ASSERT_EQ(version.status, 0) << version.err;
    std::string expected = version.out;
    // The expected text comes from running the program itself, with trailing newlines and spaces
    // removed, so no version number is written into the test.
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' ')) {
        expected.pop_back();
    }
    // Without this, an empty output would compare equal to an empty answer and the test would pass
    // without proving anything.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(engine::build_services::resolve_arduino_cli_version(root()), expected);
}

}  // namespace
}  // namespace zarn::testing
