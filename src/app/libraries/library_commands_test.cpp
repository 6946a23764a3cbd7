/*
 * Runs the command bodies by name against a shell script that stands in for the managed CLI, and
 * checks their answers together with the log of sub-commands the script received. The library list
 * cache belongs to the process and outlives the fixture, so each test that fills it ends with a
 * removal, which empties it again.
 */
#include "app/libraries/library_commands.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"
#include "arduino_client/streaming/script_cli_for_tests.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::libraries {
namespace {

namespace fs = std::filesystem;
using zarn::testing::write_file;

class LibraryCommands : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    // Has to be the folder the context gives as toolchain root, or the commands would not find the
    // script.
    fs::path root() const { return temp / "sysroot"; }

    // The toolchain root's "arduino-cli" as a script that logs its sub-commands to "calls".
    void install_cli(const std::string& script) {
        arduino_client::streaming::write_script_cli(root() / "bin/arduino-cli", root() / "calls", script);
        write_file(root() / "arduino-cli.yaml", "directories:\n");
    }

    // A log that does not exist reads as empty, so a test can expect "no CLI call" even without a
    // script installed.
    std::string calls() const {
        return fs::exists(root() / "calls") ? zarn::testing::read_file(root() / "calls") : "";
    }

    // Goes through the registered table and not to the functions directly, so the command's name
    // and its wrapper are tested too.
    dispatch::CommandOutcome call(std::string_view command,
                                  std::initializer_list<std::pair<const char*, json::Value>> values = {}) {
        dispatch::Arguments arguments;
        for (const auto& [key, value] : values) {
            arguments.set(key, value);
        }
        return command_bodies().at(command)(dispatch::BodyInput{context, "main", arguments});
    }
};

// No script is installed here: a body that looked for the CLI would answer with a different error.
TEST_F(LibraryCommands, BlankInputsAnswerWithoutTheCli) {
    EXPECT_EQ(call("search_arduino_libraries", {{"query", json::Value{"  "}}})->as_string(),
              R"({"libraries":[],"total":0,"status":"empty_query"})");
    EXPECT_EQ(call("install_arduino_library", {{"name", json::Value{" "}}}).error().as_string(),
              "Library name is empty");
    EXPECT_EQ(call("uninstall_arduino_library", {{"name", json::Value{""}}}).error().as_string(),
              "Library name is empty");
    EXPECT_EQ(calls(), "");
}

TEST_F(LibraryCommands, InstallAndUninstallAnswerTheTrimmedTexts) {
    // The script succeeds without printing anything, so the answers below can come only from the
    // arguments.
    install_cli("exit 0");
    EXPECT_EQ(
        call("install_arduino_library", {{"name", json::Value{" DHT "}}, {"version", json::Value{" 1.4.6 "}}})
            ->as_string(),
        "DHT@1.4.6");
    EXPECT_EQ(
        call("install_arduino_library", {{"name", json::Value{"Servo"}}, {"version", json::Value{"  "}}})
            ->as_string(),
        "Servo");
    EXPECT_EQ(call("uninstall_arduino_library", {{"name", json::Value{" Servo "}}})->as_string(), "Servo");
    EXPECT_EQ(call("update_arduino_library_index")->as_string(), "ok");
    // The "--" ends the options, so a name that begins with a dash is still taken as a name.
    EXPECT_EQ(calls(),
              "lib install -- DHT@1.4.6\nlib install -- Servo\nlib uninstall -- Servo\nlib update-index\n");
}

TEST_F(LibraryCommands, RefusesDuringShutdownAndWithoutTheManagedProgram) {
    EXPECT_FALSE(call("list_arduino_libraries"));
    install_cli("exit 0");
    // The program is now in place, so this refusal comes from the flag, and the empty log shows
    // that no process was started.
    context.install->shutting_down.store(true);
    EXPECT_EQ(call("list_arduino_libraries").error().as_string(),
              "Application shutdown is already in progress");
    EXPECT_EQ(calls(), "");
}

TEST_F(LibraryCommands, ListsFromTheCliOnceUntilAnInstallChangesTheLibraries) {
    install_cli(R"(echo '{"installed_libraries":[]}')");
    EXPECT_EQ(call("list_arduino_libraries")->as_string(), R"({"installed_libraries":[]})");
    // Answered from the cache: the log below has one list call before the removal, and the next
    // list asks the CLI again.
    EXPECT_EQ(call("list_arduino_libraries")->as_string(), R"({"installed_libraries":[]})");
    EXPECT_EQ(call("uninstall_arduino_library", {{"name", json::Value{"Servo"}}})->as_string(), "Servo");
    EXPECT_TRUE(call("list_arduino_libraries"));
    EXPECT_EQ(calls(), "lib list --format json\nlib uninstall -- Servo\nlib list --format json\n");
    // The list kept for the process is dropped again, so no other test sees it.
    EXPECT_TRUE(call("uninstall_arduino_library", {{"name", json::Value{"Servo"}}}));
}

TEST_F(LibraryCommands, AListTheCliBeganBeforeAnInstallEndedIsNotKept) {
    // The first list holds, once begun, until the test lets it go.
    const std::string began = (root() / "began").string();
    const std::string hold = (root() / "hold").string();
    // Only "lib list" waits; the removal runs straight through while the first list is still held.
    install_cli("if [ \"$1\" = lib ] && [ \"$2\" = list ]; then touch '" + began + "'; while [ -e '" + hold +
                "' ]; do sleep 0.01; done; echo '{\"installed_libraries\":[]}'; fi");
    // Must exist before the thread starts, or the script would not wait.
    write_file(hold, "");
    std::thread first([this] { EXPECT_TRUE(call("list_arduino_libraries")); });
    // Once the script has begun, the first list has already read its generation. The deadline of
    // 60 s keeps a script that never starts from hanging the test.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !fs::exists(began) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(call("uninstall_arduino_library", {{"name", json::Value{"Servo"}}}));
    fs::remove(hold);
    // The first list must have finished, and so had its chance to store its text, before the next
    // one is asked for.
    first.join();
    // Had the first list been kept, this call would add no third line to the log.
    EXPECT_TRUE(call("list_arduino_libraries"));
    EXPECT_EQ(calls(), "lib list --format json\nlib uninstall -- Servo\nlib list --format json\n");
    EXPECT_TRUE(call("uninstall_arduino_library", {{"name", json::Value{"Servo"}}}));
}

}  // namespace
}  // namespace zarn::app::libraries
