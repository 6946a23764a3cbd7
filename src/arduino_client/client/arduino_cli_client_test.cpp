#include "arduino_client/client/arduino_cli_client.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "arduino_client/streaming/script_cli_for_tests.hpp"
#include "base/path_text/path_text.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::arduino_client::client {
namespace {
namespace fs = std::filesystem;
using zarn::testing::TempDir;
using zarn::testing::write_file;

// A toolchain root whose "arduino-cli" is a shell script.
class ScriptRoot {
public:
    explicit ScriptRoot(std::string_view script) { streaming::write_script_root(root(), script); }
    fs::path root() const { return m_folder.path(); }
    fs::path program() const { return m_folder / "bin/arduino-cli"; }
    ArduinoCliClient client() const {
        return create_arduino_cli_client({.root = root(), .manifest = nullptr});
    }

private:
    TempDir m_folder;
};

// The run of one command on a registry of its own.
Result<std::string> run(const ArduinoCliClient& client, std::vector<std::string> arguments) {
    return run_arduino_cli_command(client, "arduino-cli test", std::move(arguments),
                                   std::make_shared<engine::processes::InstallState>());
}

Result<std::string> run_checked(const ScriptRoot& root, std::vector<std::string> arguments) {
    ArduinoCliClient client = root.client();
    ZARN_TRY(check_cli_presence(client));
    return run(client, std::move(arguments));
}

TEST(ArduinoCliClient, ReturnsStandardOutputLinesEachEndedByOneLineFeed) {
    struct Case {
        std::string name;
        std::string script;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"nothing printed", "exit 0", ""},
        {"last line without terminator", "printf 'a\\nb'", "a\nb\n"},
        {"carriage return line ends", "printf 'a\\r\\nb\\r\\n'", "a\nb\n"},
        {"lone carriage return stays", "printf 'a\\rb\\n'", "a\rb\n"},
        {"empty lines kept", "printf '\\n\\nx\\n'", "\n\nx\n"},
        {"reading stops at a line that is not UTF-8",
         "printf 'ok\\n\\377\\nlater\\n'; head -c 1000000 /dev/zero", "ok\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptRoot root(row.script);
        auto output = run_checked(root, {"board", "list", "--format", "json"});
        ASSERT_TRUE(output.has_value()) << output.error().message;
        EXPECT_EQ(*output, row.output);
    }
}

TEST(ArduinoCliClient, PassesTheConfigurationBeforeTheCallersArguments) {
    ScriptRoot root("for a in \"$@\"; do echo \"$a\"; done");
    auto output = run_checked(root, {"board", "list", "--format", "json"});
    ASSERT_TRUE(output.has_value()) << output.error().message;
    EXPECT_EQ(*output, "--config-file\n" + (root.root() / "arduino-cli.yaml").string() +
                           "\nboard\nlist\n--format\njson\n");
}

TEST(ArduinoCliClient, NonZeroExitFailsWithTheStatusAndNeverTheOutput) {
    struct Case {
        std::string script;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"echo '{\"ports\":[]}'; echo 'secret detail' >&2; exit 1",
         "Command failed with status: exit code: 1"},
        {"exit 42", "Command failed with status: exit code: 42"},
        {"echo partial; kill -9 $$", "Command failed with status: signal: 9 (SIGKILL)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.script);
        ScriptRoot root(row.script);
        auto output = run_checked(root, {"board", "list"});
        ASSERT_FALSE(output.has_value());
        EXPECT_EQ(output.error().message, row.message);
    }
}

TEST(ArduinoCliClient, StandardErrorIsLoggedAsWarningsAndNeverReturned) {
    testing::LogCapture& logs = testing::LogCapture::installed();
    logs.take();
    ScriptRoot root("echo '{\"a\":1}'; echo 'warning: slow index https://k:s@h.example/i.json?t=x' >&2");
    auto output = run_checked(root, {"board", "list", "https://user:pw@example.com/i.json?token=1"});
    ASSERT_TRUE(output.has_value()) << output.error().message;
    EXPECT_EQ(*output, "{\"a\":1}\n");
    std::vector<std::string> lines;
    std::ranges::transform(logs.take(), std::back_inserter(lines), testing::level_target_and_message);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[INFO] arduino::client: Running: " + path_text::quoted_path_text(root.program()) +
                            " [\"board\", \"list\", \"https://example.com/i.json\"]");
    // Both streams are read at once, so their lines may interleave either way.
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines[1], "[INFO] arduino::client: [CLI] {\"a\":1}");
    EXPECT_EQ(lines[2], "[WARN] arduino::client: [CLI] warning: slow index https://h.example/i.json");
}

TEST(ArduinoCliClient, PresenceCheckNamesTheMissingFile) {
    TempDir folder;
    const fs::path root = folder.path();
    ArduinoCliClient client = create_arduino_cli_client({.root = root, .manifest = nullptr});
    const std::string config = path_text::quoted_path_text(root / "arduino-cli.yaml");
    const std::string program = path_text::quoted_path_text(root / "bin/arduino-cli");

    EXPECT_EQ(check_cli_presence(client).error().message, "Arduino CLI configuration not found at " + config);
    fs::create_directories(root / "arduino-cli.yaml");
    EXPECT_EQ(check_cli_presence(client).error().message, "Arduino CLI configuration not found at " + config);
    EXPECT_FALSE(client.config_path.has_value());

    fs::remove(root / "arduino-cli.yaml");
    write_file(root / "arduino-cli.yaml", "");
    EXPECT_EQ(check_cli_presence(client).error().message, "Bundled Arduino CLI not found at " + program);
    EXPECT_EQ(client.config_path, root / "arduino-cli.yaml");
    fs::create_directories(root / "bin/arduino-cli");
    EXPECT_EQ(check_cli_presence(client).error().message, "Bundled Arduino CLI not found at " + program);
}

TEST(ArduinoCliClient, RunWithoutPresenceCheckOrProgramFails) {
    ScriptRoot root("echo never");
    ArduinoCliClient unchecked = root.client();
    EXPECT_EQ(run(unchecked, {"version"}).error().message, "Config not initialized");
    fs::remove(root.program());
    EXPECT_EQ(run(unchecked, {"version"}).error().message,
              "Arduino CLI binary not found at " + path_text::quoted_path_text(root.program()));
}

TEST(ArduinoCliClient, RefusesAProgramThatIsNotTheManagedOne) {
    ScriptRoot root("echo ran");
    ArduinoCliClient client = root.client();
    ASSERT_TRUE(check_cli_presence(client).has_value());
    TempDir elsewhere;
    write_file(elsewhere / "other", "#!/bin/sh\necho other\n");
    fs::permissions(elsewhere / "other", fs::perms::owner_all);
    fs::remove(root.program());
    fs::create_symlink(elsewhere / "other", root.program());

    auto output = run(client, {"version"});
    ASSERT_FALSE(output.has_value());
    EXPECT_EQ(output.error().message,
              "Refusing to run an unmanaged Arduino CLI at " + path_text::quoted_path_text(root.program()));
}

TEST(ArduinoCliClient, TheRunIsRegisteredWhileItLastsAndRefusedOnceShutdownBegan) {
    ScriptRoot root("echo ran");
    ArduinoCliClient client = root.client();
    ASSERT_TRUE(check_cli_presence(client).has_value());
    auto state = std::make_shared<engine::processes::InstallState>();

    auto output = run_arduino_cli_command(client, "arduino-cli version", {"version"}, state);
    EXPECT_EQ(output, "ran\n");
    EXPECT_EQ(engine::processes::count_registered_install_processes(*state), 0u);

    state->shutting_down.store(true);
    auto refused = run_arduino_cli_command(client, "arduino-cli version", {"version"}, state);
    EXPECT_EQ(refused.error().message, "Application shutdown is already in progress");
}

TEST(ArduinoCliClient, ExitStatusTexts) {
    using platform::process::ExitStatus;
    EXPECT_EQ(exit_status_text(ExitStatus{.code = 1, .signal = 0}), "exit code: 1");
    EXPECT_EQ(exit_status_text(ExitStatus{.code = static_cast<int>(0xC0000005u), .signal = 0}),
              "exit code: 0xc0000005");
    EXPECT_EQ(exit_status_text(ExitStatus{.code = 143, .signal = 15}), "signal: 15 (SIGTERM)");
}

TEST(ArduinoCliClient, ErrorTextPrefersStandardError) {
    const struct {
        std::string_view out, err, expected;
    } cases[] = {
        {"ignored", "  Error: no such board \n", "Error: no such board"},
        {"  word\n", "", "word"},
        {" \n", " \t", "Unknown arduino-cli error"},
        {"", "bad \xff byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(arduino_cli_error_text(c.out, c.err), c.expected);
    }
}

}  // namespace
}  // namespace zarn::arduino_client::client
