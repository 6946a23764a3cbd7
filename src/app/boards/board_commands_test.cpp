/*
 * Tests the board commands end to end through command_bodies(), with a shell script standing in
 * for the Arduino CLI. A test first writes a script with install_cli(), then sends a command with
 * call() and compares the whole outcome, error text included. The CLI root and the custom board
 * packages lie under the fixture's temp folder, and context.install carries the shutdown flag and
 * the registered child processes. Tests that set the shutdown flag do so last, because it makes
 * the later calls fail.
 */
#include "app/boards/board_commands.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"
#include "arduino_client/streaming/script_cli_for_tests.hpp"
#include "base/json/writer.hpp"
#include "base/path_text/path_text.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::boards {
namespace {
namespace fs = std::filesystem;
using zarn::testing::write_file;

class BoardCommands : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    fs::path root() const { return temp / "sysroot"; }
    fs::path program() const { return root() / "bin/arduino-cli"; }

    // May be called again within a test; the new script then replaces the former one.
    void install_cli(const std::string& script) {
        arduino_client::streaming::write_script_root(root(), script);
    }

    // Without an fqbn the argument stays unset, which differs from sending an empty string. An
    // unknown command name makes at() throw, which fails the test.
    dispatch::CommandOutcome call(std::string_view command, std::optional<std::string> fqbn = std::nullopt) {
        dispatch::Arguments arguments;
        if (fqbn) {
            arguments.set("fqbn", json::Value(*fqbn));
        }
        return command_bodies().at(command)(dispatch::BodyInput{context, "main", arguments});
    }
};

TEST_F(BoardCommands, BoardListReturnsTheCliOutputUnparsed) {
    // The line on standard error must not show up in the result.
    install_cli("echo '['; echo '  {\"port\": {}}'; echo ']'; echo 'index stale' >&2");
    EXPECT_EQ(call("arduino_board_list"), json::Value("[\n  {\"port\": {}}\n]\n"));
    // The script prints no final newline, yet the expected text ends in one: the output is put
    // together line by line.
    install_cli("printf 'No boards found.'");
    EXPECT_EQ(call("arduino_board_list"), json::Value("No boards found.\n"));
}

TEST_F(BoardCommands, BoardListFailuresNameTheStatusOrTheMissingFile) {
    // Nothing is installed yet, so the presence check fails, and it names the configuration file
    // first. On the same empty root "get_board_details" names the binary instead, as it goes
    // through a different check.
    EXPECT_EQ(call("arduino_board_list"),
              std::unexpected(json::Value("Arduino CLI configuration not found at " +
                                          path_text::quoted_path_text(root() / "arduino-cli.yaml"))));
    // For this command the error holds the exit status and leaves out the script's standard error;
    // "get_board_details" reports that text.
    install_cli("echo '{}'; echo 'Error: serial discovery failed' >&2; exit 1");
    EXPECT_EQ(call("arduino_board_list"),
              std::unexpected(json::Value("Command failed with status: exit code: 1")));
    context.install->shutting_down.store(true);
    EXPECT_EQ(call("arduino_board_list"),
              std::unexpected(json::Value("Application shutdown is already in progress")));
}

TEST_F(BoardCommands, BoardListChildIsRegisteredAndEndedByTheShutdownDrain) {
    install_cli("sleep 60");
    std::optional<dispatch::CommandOutcome> outcome;
    // The call blocks until its child ends, so it needs a thread of its own. The thread writes
    // outcome, which may be read here only after join().
    std::jthread listing([&] { outcome = call("arduino_board_list"); });
    // Draining before the child is registered would find nothing to end, and the listing would
    // then not be cut short.
    zarn::testing::eventually(
        [this] { return engine::processes::count_registered_install_processes(*context.install) > 0; });
    ASSERT_EQ(engine::processes::count_registered_install_processes(*context.install), 1u);
    engine::processes::drain_install_processes_for_shutdown(*context.install, std::chrono::seconds(30));
    listing.join();
    EXPECT_EQ(outcome, std::unexpected(json::Value("Command failed with status: signal: 9 (SIGKILL)")));
}

TEST_F(BoardCommands, BoardDetailsRunsTheManagedCliForTheFqbnOrTheCustomBoardsBase) {
    // The script prints its own arguments as JSON, so the result shows the exact command line. The
    // space after the colon is gone from the expected text because the details are parsed and
    // written again.
    install_cli("printf '{\"args\": \"%s\"}' \"$*\"");
    const std::string config = (root() / "arduino-cli.yaml").string();
    EXPECT_EQ(call("get_board_details", "arduino:avr:uno"),
              json::Value(R"({"args":"--config-file )" + config +
                          R"( board details -b arduino:avr:uno --format json"})"));

    fs::create_directories(temp / "desktop/Zarn/boards/myboard");
    // The two FQBNs differ on purpose: the details must be asked for "fqbn_base", not for "fqbn".
    write_file(temp / "desktop/Zarn/boards/myboard/board.json",
               R"({"id": "myboard", "fqbn": "vendor:arch:old", "fqbn_base": "vendor:arch:board"})");
    EXPECT_EQ(call("get_board_details", "myboard"),
              json::Value(R"({"args":"--config-file )" + config +
                          R"( board details -b vendor:arch:board --format json"})"));
}

TEST_F(BoardCommands, BoardDetailsFailures) {
    EXPECT_EQ(call("get_board_details", "arduino:avr:uno"),
              std::unexpected(
                  json::Value("Arduino CLI binary not found at " + path_text::quoted_path_text(program()))));

    // On a failing exit the standard error becomes the message unchanged, final newline included,
    // and the partial standard output is dropped.
    install_cli("echo 'partial'; printf 'Error getting board details: Unknown FQBN\\n' >&2; exit 1");
    EXPECT_EQ(call("get_board_details", "arduino:avr:nothing"),
              std::unexpected(json::Value("Error getting board details: Unknown FQBN\n")));

    // Exit code 0 with plain text reaches the JSON parser. Just the prefix is compared, since the
    // parser's own message follows it.
    install_cli("echo 'Board name: Arduino Uno'");
    auto invalid = call("get_board_details", "arduino:avr:uno");
    ASSERT_FALSE(invalid.has_value());
    EXPECT_TRUE(invalid.error().as_string().starts_with("Arduino CLI returned invalid board details JSON: "));

    // A CLI must be installed at this point, because its presence is checked before the leading
    // "-" is.
    EXPECT_EQ(call("get_board_details", "-b"),
              std::unexpected(json::Value("Refusing board details for an FQBN that starts with \"-\"")));

    context.install->shutting_down.store(true);
    EXPECT_EQ(call("get_board_details", "arduino:avr:uno"),
              std::unexpected(json::Value("Application shutdown is already in progress")));
}

TEST_F(BoardCommands, PinAliasesComeFromTheVariantTheDetailsName) {
    fs::create_directories(temp / "core/variants/standard");
    write_file(temp / "core/variants/standard/pins_arduino.h", "#define LED_BUILTIN 13\n#define A0 14\n");
    // The header is found by joining the platform path, "variants" and the variant name from these
    // two build properties.
    write_file(temp / "details.json",
               R"({"build_properties": ["build.variant=standard", "runtime.platform.path=)" +
                   (temp / "core").string() + R"("], "version": "1.8.7"})");
    install_cli("cat '" + (temp / "details.json").string() + "'");

    auto aliases = call("get_installed_core_pin_aliases", "  arduino:avr:uno  ");
    ASSERT_TRUE(aliases.has_value()) << json::write(aliases.error());
    EXPECT_TRUE(aliases->as_string().starts_with(
        R"({"pins":[{"aliases":["LED_BUILTIN"],"value":"13"},{"aliases":["A0"],"value":"14"}],"schema_version":1,)"))
        << aliases->as_string();
    EXPECT_NE(aliases->as_string().find(R"("fqbn":"arduino:avr:uno")"), std::string::npos);

    // In turn: two fields, an inner carriage return, an inner line feed, and 4 + 1021 = 1025
    // bytes, one over the limit. The installed script would still answer, so the error can come
    // only from the check of the FQBN.
    for (const std::string& fqbn : {std::string("arduino:avr"), std::string("a:b:c\rd"),
                                    std::string("a:b:c\nd"), "a:b:" + std::string(1021, 'c')}) {
        SCOPED_TRACE(fqbn);
        EXPECT_EQ(call("get_installed_core_pin_aliases", fqbn),
                  std::unexpected(json::Value("Invalid resolved FQBN for Core pin aliases")));
    }

    // The value is an integer, but the name LED yields no alias, and a header without aliases is
    // an error, not an empty catalogue.
    write_file(temp / "core/variants/standard/pins_arduino.h", "#define LED 13\n");
    EXPECT_EQ(call("get_installed_core_pin_aliases", "arduino:avr:uno"),
              std::unexpected(json::Value("pins_arduino.h contained no provable integer pin aliases")));
}

}  // namespace
}  // namespace zarn::app::boards
