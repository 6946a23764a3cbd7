/*
 * Runs arduino-cli as a child process and checks its exit code, its output and what it does to a
 * YAML config file. The tests go through one helper that waits for the program to end, so the
 * results and the file on disk are final when they are compared. Tests that name a config file
 * keep it in a temporary directory of their own.
 */
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/program_runs.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::testing {
namespace {
namespace fs = std::filesystem;

const fs::path k_cli = ::zarn::testing::program_path("arduino-cli");

// The empty last argument is the list of environment edits, so these runs ask for none.
FinishedRun cli(const std::vector<std::string>& arguments) {
    return run_to_end(k_cli, arguments, {});
}

TEST(ArduinoCli, PrintsTheVersionLineInTheRealFormat) {
    const FinishedRun run = cli({"version"});
    EXPECT_EQ(run.exit_code, 0);
    // regex_match must cover the whole output, so a line before or after this one fails the test.
    // Commit and date are checked by shape because they differ between builds.
    EXPECT_TRUE(
        std::regex_match(run.standard_output,
                         std::regex("arduino-cli  Version: 1\\.4\\.1 Commit: [0-9a-z]+ Date: [0-9T:Z-]+\n")))
        << run.standard_output;
}

TEST(ArduinoCli, EditsTheAdditionalUrlsOfTheConfigFile) {
    TempDir temp;
    const fs::path config = temp / "arduino-cli.yaml";
    // Another section follows the list, so an added URL has to go into the middle of the file and
    // not at its end.
    write_file(config,
               "board_manager:\n  additional_urls:\n    - https://one.example/index.json\n"
               "directories:\n  data: /root/packages\n");
    const std::string file = config.string();
    const std::string key = "board_manager.additional_urls";

    EXPECT_EQ(cli({"--config-file", file, "config", "add", key, "https://two.example/index.json"}).exit_code,
              0);
    // Adding a listed URL again changes nothing.
    EXPECT_EQ(cli({"--config-file", file, "config", "add", key, "https://two.example/index.json"}).exit_code,
              0);
    // The full text is compared, which also pins the order, the indentation and the untouched
    // directories section.
    EXPECT_EQ(read_file(config),
              "board_manager:\n  additional_urls:\n    - https://one.example/index.json\n"
              "    - https://two.example/index.json\ndirectories:\n  data: /root/packages\n");

    EXPECT_EQ(
        cli({"--config-file", file, "config", "remove", key, "https://one.example/index.json"}).exit_code, 0);
    EXPECT_EQ(read_file(config),
              "board_manager:\n  additional_urls:\n    - https://two.example/index.json\n"
              "directories:\n  data: /root/packages\n");

    // A value after "--" is never taken for an option.
    EXPECT_EQ(cli({"--config-file", file, "config", "add", key, "--", "-odd"}).exit_code, 0);
    // The list marker, a space and the value "-odd" give "- -odd".
    EXPECT_NE(read_file(config).find("- -odd"), std::string::npos);
}

TEST(ArduinoCli, RefusesWhatItCannotDo) {
    TempDir temp;
    // The file is named here but not created; the last check of the test depends on that.
    const std::string file = (temp / "arduino-cli.yaml").string();
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"frobnicate"}, "Error: unknown command \"frobnicate\" for \"arduino-cli\"\n"},
        {{"config", "add", "board_manager.additional_urls", "u"},
         "Error: no configuration file: use --config-file\n"},
        {{"--config-file", file, "config", "add", "daemon.port", "1"},
         "Error: settings key not supported: daemon.port\n"},
        {{"--config-file", file, "config", "add", "board_manager.additional_urls"},
         "Error: requires a key and at least one value\n"},
        {{"--bogus", "version"}, "Error: unknown flag: --bogus\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const FinishedRun run = cli(c.arguments);
        EXPECT_EQ(run.exit_code, 1);
        // The comparison is exact, so usage text printed after the error would fail it.
        EXPECT_EQ(run.standard_error, c.error);
    }
    // Two of the cases pass this path with an add that is refused, and neither may create the
    // file.
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace zarn::testing
