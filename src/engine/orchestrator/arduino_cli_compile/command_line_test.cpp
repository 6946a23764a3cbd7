/*
 * Runs build_cli_command_line against a small toolchain and library tree in a temporary folder and
 * compares the arguments and log lines it returns. The fixture supplies two libraries, one outside
 * the sketchbook and one inside it, which is what separates Release from the fast profiles. Each
 * test starts from the same inputs and changes only the settings it is about. No compile is
 * started; only the command line and the shim folder are looked at.
 */
#include "engine/orchestrator/arduino_cli_compile/command_line.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "engine/build_services/library_shim_folder.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::engine::orchestrator {
namespace {

namespace fs = std::filesystem;
using build_services::CompileProfileKind;
using testing::TempDir;

// Shared tree and helpers. The inputs point into the fixture, so they are valid only while the
// test object lives.
class CliCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Doubles as the sketchbook root and as a library inside it, which Release can find
        // through its own configuration.
        fs::create_directories(m_temp / "root" / "sketchbook" / "libraries" / "Exposed");
        fs::create_directories(m_temp / "libs" / "Servo");
        fs::create_directories(m_temp / "sketch");
        testing::write_tree_file(m_temp / "libs" / "Servo" / "library.properties", "name=Servo\n");
    }

    // Leaves the optional settings unset and the flags false, so a test that wants one must turn
    // it on itself. The board text must decode, since value() is called without a check.
    CliCommandInputs inputs(CompileProfileKind profile, std::string_view fqbn = "arduino:avr:uno") const {
        CliCommandInputs in;
        in.profile = profile;
        in.toolchain_root = m_temp / "root";
        in.board = fqbn::BoardTarget::decode(fqbn).value();
        in.jobs = 3;
        // Handed over as a pointer, not a copy; the list has to outlive the call that builds the
        // command line.
        in.libraries = &m_libraries;
        in.build_path = m_temp / "build";
        in.sketch_folder = m_temp / "sketch";
        return in;
    }

    // Compares whole log lines, including the final line feed.
    static bool has_line(const CliCommandLine& line, std::string_view text) {
        return std::find(line.log_lines.begin(), line.log_lines.end(), text) != line.log_lines.end();
    }

    static bool has_argument_pair(const CliCommandLine& line, std::string_view option,
                                  const std::string& value) {
        // Writing the bound as index + 1 keeps it right for an empty list, where size() - 1 would
        // wrap round to a huge number.
        for (std::size_t index = 0; index + 1 < line.arguments.size(); ++index) {
            if (line.arguments[index] == option && line.arguments[index + 1] == value) {
                return true;
            }
        }
        return false;
    }

    // Must be declared before m_libraries, whose initialiser uses it; members are initialised in
    // order of declaration.
    TempDir m_temp;
    std::vector<fs::path> m_libraries{m_temp / "libs" / "Servo",
                                      m_temp / "root" / "sketchbook" / "libraries" / "Exposed"};
};

TEST_F(CliCommandLineTest, ReleaseNamesEachLibraryExceptThoseTheSketchbookExposes) {
    CliCommandInputs in = inputs(CompileProfileKind::release);
    // Set on purpose although it has no effect here: the exact list below shows that Release adds
    // no "--libraries" even when the setting asks for it.
    in.include_global_library_root = "true";
    const CliCommandLine line = build_cli_command_line(in);
    // The whole list is compared, so an extra argument, such as an unwanted build property or the
    // exposed library, fails the test as surely as a missing one.
    const std::vector<std::string> expected = {"--config-file",
                                               (m_temp / "root" / "arduino-cli.yaml").string(),
                                               "compile",
                                               "--jobs",
                                               "3",
                                               "--discovery-timeout",
                                               "100ms",
                                               "-b",
                                               "arduino:avr:uno",
                                               "--build-path",
                                               (m_temp / "build").string(),
                                               "--library",
                                               (m_temp / "libs" / "Servo").string()};
    EXPECT_EQ(line.arguments, expected);
    EXPECT_TRUE(has_line(line, "[INFO] Native Release: configured sketchbook already exposes " +
                                   m_libraries[1].string() +
                                   "; omitted redundant --library argument to keep build options stable.\n"));
    EXPECT_TRUE(
        has_line(line, "[INFO] Native Release: Arduino CLI owns the configured sketchbook library root.\n"));
    EXPECT_FALSE(fs::exists(m_temp / "sketch" / "zarn_shim_libs")) << "release never builds a shim";
    EXPECT_FALSE(line.verbose);
}

TEST_F(CliCommandLineTest, SketchbookRootAndVerboseFollowTheirSettings) {
    // One row per rule. A truthy setting counts despite blanks and capitals, "2" does not count,
    // and an unset value leaves the choice to the profile: quick_fast skips the root and
    // portable_fast includes it. The last row shows that a locked build overrides even "yes".
    struct Case {
        CompileProfileKind profile;
        bool locked;
        std::optional<std::string> include_setting;
        bool root_included;
    };
    const Case cases[] = {
        {CompileProfileKind::shared_fast, false, " TRUE ", true},
        {CompileProfileKind::shared_fast, false, "2", false},
        {CompileProfileKind::quick_fast, false, std::nullopt, false},
        {CompileProfileKind::portable_fast, false, std::nullopt, true},
        {CompileProfileKind::portable_fast, true, "yes", false},
    };
    const std::string root = (m_temp / "root" / "sketchbook" / "libraries").string();
    // An entry another build left in the shim folder: the CLI never sees it.
    const fs::path shims = m_temp / "sketch" / "zarn_shim_libs";
    // If the arguments were gathered by listing the shim folder, this leftover would show up among
    // them.
    fs::create_directories(shims / "Servo_recursive_00_11");
    // The expected arguments name entries inside the shim folder, in the order of the library
    // list, and not the libraries' real paths.
    std::vector<std::string> entries;
    for (const fs::path& library : m_libraries) {
        entries.insert(entries.end(),
                       {"--library", (shims / build_services::shim_entry_name(library)).string()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.profile) << " locked=" << c.locked);
        CliCommandInputs in = inputs(c.profile);
        in.locked = c.locked;
        in.include_global_library_root = c.include_setting;
        const CliCommandLine line = build_cli_command_line(in);
        EXPECT_EQ(has_argument_pair(line, "--libraries", root), c.root_included);
        EXPECT_EQ(
            has_line(
                line,
                "[INFO] Fast compile: skipped global library-root scan; using resolved dependency shim\n"),
            !c.root_included);
        EXPECT_EQ(line.arguments[1], (m_temp / "root" / "arduino-cli-fast.yaml").string());
        // Collects only the library arguments, with their values and in order, so the other
        // options can change without affecting this comparison.
        std::vector<std::string> handed;
        for (std::size_t index = 0; index + 1 < line.arguments.size(); ++index) {
            if (line.arguments[index] == "--library" || line.arguments[index] == "--libraries") {
                handed.insert(handed.end(), {line.arguments[index], line.arguments[index + 1]});
            }
        }
        // The sketchbook root is appended after the shim entries, so it has to come last here too.
        std::vector<std::string> expected = entries;
        if (c.root_included) {
            expected.insert(expected.end(), {"--libraries", root});
        }
        EXPECT_EQ(handed, expected);
    }

    // "Yes" is accepted without regard to case, while the bare letter is not. The Release profile
    // serves here because the verbose flag does not depend on the profile.
    for (const auto& [setting, verbose] : {std::pair{"Yes", true}, std::pair{"y", false}}) {
        CliCommandInputs in = inputs(CompileProfileKind::release);
        in.verbose_compile = setting;
        const CliCommandLine line = build_cli_command_line(in);
        EXPECT_EQ(line.verbose, verbose) << setting;
        EXPECT_EQ(line.arguments.back() == "--verbose", verbose) << setting;
        EXPECT_EQ(has_line(line, "[INFO] Verbose compile logging enabled (ZARN_VERBOSE_COMPILE)\n"), verbose);
    }
}

TEST_F(CliCommandLineTest, QuickFastNamesBoardOptionsOnlyWhenTheFqbnHasThem) {
    const std::string_view options_line =
        "[INFO] Quick-fast compatibility: board options detected, preserving required hooks\n";
    EXPECT_FALSE(has_line(build_cli_command_line(inputs(CompileProfileKind::quick_fast, "arduino:avr:uno")),
                          options_line));
    // The fourth part of the board name carries the option that triggers the line.
    EXPECT_TRUE(has_line(
        build_cli_command_line(inputs(CompileProfileKind::quick_fast, "arduino:avr:nano:cpu=atmega328old")),
        options_line));
    // The same board under shared_fast logs the optimization line but not the one about options,
    // which belongs to quick_fast alone.
    const CliCommandLine shared =
        build_cli_command_line(inputs(CompileProfileKind::shared_fast, "arduino:avr:nano:cpu=atmega328old"));
    EXPECT_FALSE(has_line(shared, options_line));
    EXPECT_TRUE(has_line(shared, "[INFO] Fast compile: using -O1 optimization for speed\n"));
}

TEST_F(CliCommandLineTest, AFailedShimFallsBackToOneArgumentPerLibrary) {
    // A file where the sketch folder should be makes the shim impossible.
    testing::write_tree_file(m_temp / "not-a-folder", "x");
    CliCommandInputs in = inputs(CompileProfileKind::quick_fast);
    in.sketch_folder = m_temp / "not-a-folder";
    const CliCommandLine line = build_cli_command_line(in);
    EXPECT_TRUE(has_line(line, "[WARN] Falling back to per-library native evaluation...\n"));
    EXPECT_TRUE(has_argument_pair(line, "--library", m_libraries[0].string()));
    // This library lies in the sketchbook and is still named, because leaving out exposed
    // libraries is reserved for Release.
    EXPECT_TRUE(has_argument_pair(line, "--library", m_libraries[1].string()));

    // An empty list is valid input: neither the shim nor the fallback may then add a "--library".
    const std::vector<fs::path> none;
    in.libraries = &none;
    const CliCommandLine empty = build_cli_command_line(in);
    EXPECT_EQ(std::count(empty.arguments.begin(), empty.arguments.end(), "--library"), 0);
}

}  // namespace
}  // namespace zarn::engine::orchestrator
