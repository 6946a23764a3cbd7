#include "app/cores/core_commands.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch/test_context.hpp"
#include "arduino_client/streaming/script_cli_for_tests.hpp"
#include "base/json/writer.hpp"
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
    // The boards to warm up in advance are listed again from what is now installed.
    EXPECT_EQ(zarn::testing::read_file(root() / "calls"),
              "core update-index\ncore install -- arduino:avr\nboard listall --no-color\n");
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

TEST_F(CoreCommands, AnInstallAndACompileNeverRunAtOnce) {
    // The CLI's work blocks until "go" exists.
    install_cli("while [ ! -e '" + (temp / "go").string() + "' ]; do sleep 0.01; done");
    dispatch::Arguments arguments;
    arguments.set("package", json::Value{"arduino:avr"});
    accel::CompileAccelState& gate = *context.compile_accel;

    // A compile holds the gate: the install waits for it and says so.
    std::optional<std::shared_lock<runtime::FairSharedMutex>> compile(std::in_place, gate.package_gate);
    auto install = std::async(std::launch::async, [&] { return call("install_core", arguments); });
    ASSERT_TRUE(testing::eventually([&] { return gate.package_gate.waiting() != 0; }));
    EXPECT_FALSE(fs::exists(root() / "calls"));
    compile.reset();

    // Now the install runs, and a compile that starts meanwhile waits for its end.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(root() / "calls"); }));
    auto next_compile = std::async(std::launch::async, [&] {
        std::shared_lock held(gate.package_gate);
        // The CLI was let go and has ended.
        return fs::exists(temp / "go") &&
               engine::processes::count_registered_install_processes(*context.install) == 0;
    });
    while (gate.package_gate.waiting() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    zarn::testing::write_file(temp / "go", "");
    EXPECT_TRUE(next_compile.get());
    const auto outcome = install.get();
    ASSERT_TRUE(outcome) << outcome.error().as_string();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0],
              "install-progress: Zarn Forge: waiting for the active compile or prewarm to finish before Core "
              "installation...");
    EXPECT_TRUE(events[1].starts_with(
        "install-progress: Zarn Forge: managed package gate acquired for Core installation after "))
        << events[1];
}

TEST_F(CoreCommands, InstalledCoresAreListedWithTheirVersionsAndNames) {
    // The document "core list --format json" prints: a platform without an installed version is not
    // installed.
    install_cli(R"(printf '%s' '{"platforms":[)"
                R"({"id":"arduino:avr","installed_version":"1.8.6","latest_version":"1.8.6",)"
                R"("releases":{"1.8.6":{"name":"Arduino AVR Boards"}}},)"
                R"({"id":"esp32:esp32","installed_version":"","latest_version":"3.0.7"},)"
                R"({"id":"acme:samd","installed_version":"0.2.0"}]}')");
    const auto outcome = call("get_installed_cores");
    ASSERT_TRUE(outcome) << outcome.error().as_string();
    EXPECT_EQ(json::write(*outcome),
              R"([{"id":"arduino:avr","installed":"1.8.6","name":"Arduino AVR Boards","latest":"1.8.6"},)"
              R"({"id":"acme:samd","installed":"0.2.0","name":"","latest":null}])");
    EXPECT_EQ(zarn::testing::read_file(root() / "calls"), "core list --format json\n");
}

TEST_F(CoreCommands, InstalledCoresReportAnUnreadableListAsAnError) {
    install_cli("printf 'not json'");
    EXPECT_FALSE(call("get_installed_cores"));
    EXPECT_TRUE(read_installed_cores(R"({"platforms":{}})").value().empty());
}

TEST_F(CoreCommands, TheBundledIndexIsOfferedWithItsCoresAsAFileAddress) {
    // No index beside the program: nothing is offered.
    auto outcome = call("get_bundled_package_index");
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->is_null());

    const fs::path index = temp / "resources/packages/package_zarn_avr_index.json";
    fs::create_directories(index.parent_path());
    write_file(index,
               R"({"packages":[{"name":"arduino","platforms":[{"architecture":"avr"},{"architecture":"avr"},)"
               R"({"architecture":"../up"}],"tools":[]},{"name":"-x","platforms":[{"architecture":"y"}]}]})");
    outcome = call("get_bundled_package_index");
    ASSERT_TRUE(outcome);
    const std::string url = outcome->as_object().find("indexUrl")->as_string();
    EXPECT_TRUE(url.starts_with("file:///") &&
                url.ends_with("/resources/packages/package_zarn_avr_index.json"))
        << url;
    EXPECT_EQ(json::write(*outcome->as_object().find("cores")), R"(["arduino:avr"])");

    // An index that is no JSON document offers nothing, as does none at all.
    write_file(index, "{not json");
    outcome = call("get_bundled_package_index");
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->is_null());
}

TEST_F(CoreCommands, AFileAddressEscapesWhatAPathMayHoldButAnAddressMayNot) {
    EXPECT_EQ(bundled_index_cores(R"({"packages":{}})").value(), std::vector<std::string>{});
    const fs::path odd = temp / "odd folder#1%/resources";
    fs::create_directories(odd / "packages");
    write_file(odd / "packages/package_zarn_avr_index.json", R"({"packages":[]})");
    context.paths.resource_folder = [odd]() -> Result<fs::path> { return odd; };
    const auto outcome = call("get_bundled_package_index");
    ASSERT_TRUE(outcome);
    const std::string url = outcome->as_object().find("indexUrl")->as_string();
    EXPECT_TRUE(url.ends_with("/odd%20folder%231%25/resources/packages/package_zarn_avr_index.json")) << url;
}

}  // namespace
}  // namespace zarn::app::cores
