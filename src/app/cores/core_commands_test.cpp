#include "app/cores/core_commands.hpp"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"
#include "arduino_client/streaming/script_cli_for_tests.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::cores {
namespace {

namespace fs = std::filesystem;
using zarn::testing::write_file;

class CoreCommands : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    CoreCommands() {
        context.emit_event = [this](std::string_view event, json::Value payload) {
            std::lock_guard guard(mutex);
            events.push_back(std::string(event) + (payload.is_null() ? "" : ": " + payload.as_string()));
        };
    }

    fs::path root() const { return temp / "sysroot"; }

    // The toolchain root's "arduino-cli" as a script that logs its sub-commands to "calls".
    void install_cli(const std::string& script) {
        arduino_client::streaming::write_script_cli(root() / "bin/arduino-cli", root() / "calls", script);
        write_file(root() / "arduino-cli.yaml", "directories:\n");
    }

    dispatch::CommandOutcome call(std::string_view command, const dispatch::Arguments& arguments = {}) {
        return command_bodies().at(command)(dispatch::BodyInput{context, "main", arguments});
    }

    std::mutex mutex;
    std::vector<std::string> events;
};

TEST_F(CoreCommands, InstallAnswersSuccessAfterTheFinishedEvent) {
    install_cli("exit 0");
    dispatch::Arguments arguments;
    arguments.set("package", json::Value{"arduino:avr"});
    const auto outcome = call("install_core", arguments);
    ASSERT_TRUE(outcome) << outcome.error().as_string();
    EXPECT_EQ(outcome->as_string(), "Success");
    EXPECT_EQ(events.back(), "install-finished");
    EXPECT_EQ(zarn::testing::read_file(root() / "calls"), "core update-index\ncore install -- arduino:avr\n");
}

TEST_F(CoreCommands, InstallWithoutTheManagedProgramFails) {
    fs::create_directories(root());
    dispatch::Arguments arguments;
    arguments.set("package", json::Value{"arduino:avr"});
    const auto outcome = call("install_core", arguments);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().as_string(),
              "Executable not found at: " + (root() / "bin/arduino-cli").string());
}

TEST_F(CoreCommands, CancelWithNothingRunningStillCleansUp) {
    install_cli("exit 0");
    fs::create_directories(root() / "staging/x");
    fs::create_directories(root() / "tmp/y");
    const auto outcome = call("cancel_core_install");
    ASSERT_TRUE(outcome) << outcome.error().as_string();
    EXPECT_TRUE(outcome->is_null());
    EXPECT_EQ(zarn::testing::read_file(root() / "calls"), "cache clean\n");
    EXPECT_FALSE(fs::exists(root() / "staging"));
    EXPECT_FALSE(fs::exists(root() / "tmp"));
}

}  // namespace
}  // namespace zarn::app::cores
