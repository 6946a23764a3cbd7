/*
 * Runs the core commands' bodies against a temporary toolchain root in which a shell script stands
 * in for arduino-cli. A test first lays out folders, an index or the script, then sends a command
 * by name through the fixture's `call` and judges three traces: the outcome, the events the
 * context emitted, and the sub-commands the script logged to "calls". Since the script changes
 * nothing under "packages", folders that vanish there were removed by the command body itself. The
 * gate test adds threads that compete for the context's package gate. Version listing is tested
 * both on index texts directly and over a loopback HTTP server.
 */
#include "app/cores/core_commands.hpp"

#include <algorithm>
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
#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/split.hpp"
#include "engine/sysroot/toolchain_root.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/loopback_server.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::cores {
namespace {

namespace fs = std::filesystem;
using zarn::testing::write_file;

// Joins the command context the bodies work on with a gtest fixture, so a test case gets its own
// `context`, `temp` folder and event list and nothing carries over between cases.
class CoreCommands : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    // Replaces the context's event sink before a body can run. The lambda captures `this`, so it
    // must not be called once the fixture is gone.
    CoreCommands() {
        context.emit_event = [this](std::string_view event, json::Value payload) {
            // A body may run on a `std::async` thread, as in the gate test, so appending takes the
            // lock.
            std::lock_guard guard(mutex);
            // An event is flattened to one text: a null payload leaves the bare name
            // ("install-finished"), a text payload follows after a colon ("install-progress:
            // ..."). A payload of another kind does not fit here, as it is read with `as_string`.
            events.push_back(std::string(event) + (payload.is_null() ? "" : ": " + payload.as_string()));
        };
    }

    // Gives the path without creating it; tests that install no script make the folders they need
    // themselves.
    fs::path root() const { return temp / "sysroot"; }

    // The toolchain root's "arduino-cli" as a script that logs its sub-commands to "calls" and answers
    // what an install would take as our CLI does.
    void install_cli(const std::string& script) {
        // The shared install answers come first and the test's own `script` after them, so "exit
        // 0" or a failing command decides only what those answers leave open. Calling this again
        // in the same test puts a new script in place.
        arduino_client::streaming::write_script_cli(
            root() / "bin/arduino-cli", root() / "calls",
            std::string(arduino_client::streaming::k_script_install_sources) + script);
        write_file(root() / "arduino-cli.yaml", "directories:\n");
    }

    // Hands the arguments straight to the body. `decode_arguments` is not run, so its kind, NUL
    // and path checks do not apply here and a test must set values of the kind the body expects.
    // The calling window is "main", which the question test checks, and `at` rejects a command
    // name that is not in the table.
    dispatch::CommandOutcome call(std::string_view command, const dispatch::Arguments& arguments = {}) {
        return command_bodies().at(command)(dispatch::BodyInput{context, "main", arguments});
    }

    // Guards `events` while a body is running. The tests read the list without it, after the
    // outcome has been handed back.
    std::mutex mutex;
    // Emitted events in order of arrival, in the flattened form the constructor builds.
    std::vector<std::string> events;
};

TEST_F(CoreCommands, InstallAnswersSuccessAfterTheFinishedEvent) {
    install_cli("exit 0");
    dispatch::Arguments arguments;
    arguments.set("package", json::Value{"arduino:avr"});
    const auto outcome = call("install_core", arguments);
    ASSERT_TRUE(outcome) << outcome.error().as_string();
    EXPECT_EQ(outcome->as_string(), "Success");
    // Being last in the list shows that no further event came before the body returned its answer.
    EXPECT_EQ(events.back(), "install-finished");
    // The boards to warm up in advance are listed again from what is now installed.
    EXPECT_EQ(zarn::testing::read_file(root() / "calls"),
              "core update-index\ncore install --sources-only -- arduino:avr\n"
              "core install --index-sha256 https://downloads.arduino.cc/packages/package_index.json=ab -- "
              "arduino:avr@1.8.7\nboard listall --no-color\n");
}

// A core from an index the program does not know, or a new index, goes only after the user's yes, asked
// of the calling window with what the document words: the package, the index's host. The default index,
// the bundled one and the configured ones (no index named) are taken as they are; no answer is a no. An
// install reads the index first (the question names what it holds), but a no adds and installs nothing.
TEST_F(CoreCommands, OnlyTheUsersYesLetsACoreComeFromAnotherIndex) {
    // The script's ready-made answers supply the archive and version that the question is later
    // checked for.
    install_cli("exit 0");
    const fs::path bundled = temp / "resources/packages/package_zarn_avr_index.json";
    fs::create_directories(bundled.parent_path());
    // The bundled index only has to exist at this place to be recognised by its address; it lists
    // no packages.
    write_file(bundled, R"({"packages":[]})");
    // A file address outside the resource folder. Nothing is written there, and having no host it
    // must be asked about with an empty one.
    const std::string page_written = "file://" + (temp / "project/package_evil_index.json").string();
    // `no` means that no question may be put at all; the other two mean exactly one question, with
    // the given reply.
    enum class Asked { no, yes_answered, no_answered };
    const struct {
        std::string name;
        std::string command;
        std::string index_url;  // empty: none named
        Asked asked;
        std::string host;  // the host the question names
    } rows[] = {
        {"an install from a page's http index, no answer", "install_core", "http://127.0.0.1:9/package_x_index.json",
         Asked::no_answered, "127.0.0.1"},
        {"an install from a page's http index, yes", "install_core", "http://127.0.0.1:9/package_x_index.json",
         Asked::yes_answered, "127.0.0.1"},
        {"an install from a page-written file index", "install_core", page_written, Asked::no_answered, ""},
        {"an index added, no answer", "update_package_index", "https://evil.example/package_index.json",
         Asked::no_answered, "evil.example"},
        {"an index added, yes", "update_package_index", "https://evil.example/package_index.json", Asked::yes_answered,
         "evil.example"},
        {"the default index with a query", "update_package_index",
         std::string(engine::sysroot::k_default_main_index_url) + "?x=1", Asked::no_answered, "downloads.arduino.cc"},
        {"the bundled index", "install_core", "file://" + bundled.string(), Asked::no, ""},
        {"the default index", "install_core", std::string(engine::sysroot::k_default_main_index_url), Asked::no, ""},
        {"the configured indexes", "install_core", "", Asked::no, ""},
        {"the configured indexes updated", "update_package_index", "", Asked::no, ""},
    };
    // The "?x=1" row is the narrow case: its host is that of the default index, yet the added
    // query makes it a different address, so it is asked about and refused like a foreign one.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The log grows across calls, so it is removed to let a row see only its own sub-commands.
        fs::remove(root() / "calls");
        std::vector<std::pair<std::string, json::Value>> questions;
        // Set anew for each row because it captures that row's `questions` and reply by reference.
        context.ask_user = [&](std::string_view window, const shell::CoreQuestion& question) {
            questions.emplace_back(std::string(window), question.facts);
            // A row that expects no question would also get a refusal here, so a question asked by
            // mistake shows up in the outcome as well as in the count.
            return row.asked == Asked::yes_answered;
        };
        dispatch::Arguments arguments;
        if (row.command == "install_core") {
            arguments.set("package", json::Value{"vendor:arch"});
        }
        if (!row.index_url.empty()) {
            arguments.set("indexUrl", json::Value{row.index_url});
        }
        const auto outcome = call(row.command, arguments);
        EXPECT_EQ(questions.size(), row.asked == Asked::no ? 0U : 1U);
        if (!questions.empty()) {
            EXPECT_EQ(questions[0].first, "main");
            EXPECT_EQ(*json::find_string(questions[0].second, "host"), row.host);
            // An update concerns no single package, so its question carries an empty text rather
            // than lacking the member.
            EXPECT_EQ(*json::find_string(questions[0].second, "package"),
                      row.command == "install_core" ? "vendor:arch" : "");
            // Only an install can name a version and an archive, which it learned by reading the
            // index before asking.
            if (row.command == "install_core") {
                EXPECT_EQ(*json::find_string(questions[0].second, "version"), "1.8.7");
                EXPECT_EQ(*json::find_string(questions[0].second, "archive"), "https://x.example/a.zip");
            }
        }
        if (row.asked == Asked::no_answered) {
            ASSERT_FALSE(outcome);
            // The message shows the address in its redacted form, so the expectation has to pass
            // through the same function.
            EXPECT_EQ(outcome.error().as_string(),
                      "The index " + platform::http::redact_url(row.index_url) + " was not trusted by the user");
            // No index was added or installed from.
            const std::string calls =
                fs::exists(root() / "calls") ? zarn::testing::read_file(root() / "calls") : std::string();
            // Refreshing the index and fetching sources are allowed before the answer. The real
            // install line starts with "core install --index-sha256" and would fail the prefix
            // test, as would any other sub-command.
            for (const std::string_view line : text::split_all(calls, '\n')) {
                EXPECT_TRUE(line.empty() || line.starts_with("core update-index") ||
                            line.starts_with("core install --sources-only"))
                    << line;
            }
        } else {
            EXPECT_TRUE(outcome) << outcome.error().as_string();
            EXPECT_TRUE(fs::exists(root() / "calls"));
        }
    }
}

TEST_F(CoreCommands, InstallWithoutTheManagedProgramFails) {
    // The root exists but holds no program, so the failure is about the missing executable and not
    // about a missing root.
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
    // Leftovers of an earlier install: both folders hold an entry, so removing them has to be
    // recursive.
    fs::create_directories(root() / "staging/x");
    fs::create_directories(root() / "tmp/y");
    const auto outcome = call("cancel_core_install");
    ASSERT_TRUE(outcome) << outcome.error().as_string();
    EXPECT_TRUE(outcome->is_null());
    // The cache is cleaned through the CLI, while the two folders are removed without a further
    // sub-command.
    EXPECT_EQ(zarn::testing::read_file(root() / "calls"), "cache clean\n");
    EXPECT_FALSE(fs::exists(root() / "staging"));
    EXPECT_FALSE(fs::exists(root() / "tmp"));
}

TEST_F(CoreCommands, AnInstallAndACompileNeverRunAtOnce) {
    // The CLI's work blocks until "go" exists.
    install_cli("while [ ! -e '" + (temp / "go").string() + "' ]; do sleep 0.01; done");
    dispatch::Arguments arguments;
    arguments.set("package", json::Value{"arduino:avr"});
    // The same gate the install body takes, reached through the shared context.
    accel::CompileAccelState& gate = *context.compile_accel;

    // A compile holds the gate: the install waits for it and says so.
    std::optional<std::shared_lock<runtime::FairSharedMutex>> compile(std::in_place, gate.package_gate);
    auto install = std::async(std::launch::async, [&] { return call("install_core", arguments); });
    // A waiter on the gate proves that the install has got as far as asking for it. Without this
    // step the next check could pass merely because the thread had not started.
    ASSERT_TRUE(testing::eventually([&] { return gate.package_gate.waiting() != 0; }));
    EXPECT_FALSE(fs::exists(root() / "calls"));
    // The lock sits in an `optional` so that it can be dropped here, in mid-test, rather than at
    // the end of the scope.
    compile.reset();

    // Now the install runs, and a compile that starts meanwhile waits for its end.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(root() / "calls"); }));
    // Returns what it saw at the moment it got the gate. If it got in while the install was still
    // at work, "go" would be absent or a process still registered, and the result would be false.
    auto next_compile = std::async(std::launch::async, [&] {
        std::shared_lock held(gate.package_gate);
        // The CLI was let go and has ended.
        return fs::exists(temp / "go") &&
               engine::processes::count_registered_install_processes(*context.install) == 0;
    });
    // "go" may be written only once the second compile is queued. Written earlier, the install
    // could finish first and the compile would get the gate without having waited, proving
    // nothing.
    while (gate.package_gate.waiting() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    zarn::testing::write_file(temp / "go", "");
    EXPECT_TRUE(next_compile.get());
    const auto outcome = install.get();
    ASSERT_TRUE(outcome) << outcome.error().as_string();
    // Stops the test here if events are missing, since the next lines index the first two.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0],
              "install-progress: Zarn Forge: waiting for the active compile or prewarm to finish before Core "
              "installation...");
    // The text ends with the time waited, which differs from run to run, so only its beginning is
    // compared.
    EXPECT_TRUE(events[1].starts_with(
        "install-progress: Zarn Forge: managed package gate acquired for Core installation after "))
        << events[1];
}

TEST_F(CoreCommands, InstalledCoresAreReadFromTheFoldersWithTheirNewestVersion) {
    // No CLI in the root: the list comes from the folders alone.
    fs::create_directories(root() / "packages/arduino/hardware/avr/1.8.6");
    // Versions are compared by number: 1.8.10 beats 1.8.6, although as plain text "1.8.6" would
    // sort after "1.8.10".
    fs::create_directories(root() / "packages/arduino/hardware/avr/1.8.10");
    fs::create_directories(root() / "packages/acme/hardware/samd/beta");
    // Names without numbers still need a fixed winner: of "alpha" and "beta" the later one is
    // reported.
    fs::create_directories(root() / "packages/acme/hardware/samd/alpha");
    fs::create_directories(root() / "packages/acme/hardware/onlyfile");
    // A file named like a version does not count as one, so this architecture has no version and
    // is left out of the list.
    write_file(root() / "packages/acme/hardware/onlyfile/1.0.0", "not a folder");
    // An architecture folder without any version folder is not an installed core either.
    fs::create_directories(root() / "packages/empty/hardware/avr");
    const auto outcome = call("get_installed_cores");
    ASSERT_TRUE(outcome) << outcome.error().as_string();
    std::vector<std::string> listed;
    for (const json::Value& entry : outcome->as_array()) {
        listed.push_back(json::write(entry));
    }
    // Folder iteration has no set order, so the entries are sorted before they are compared.
    std::ranges::sort(listed);
    EXPECT_EQ(listed,
              (std::vector<std::string>{
                  R"({"id":"acme:samd","installed":"beta","name":"acme:samd","latest":null})",
                  R"({"id":"arduino:avr","installed":"1.8.10","name":"arduino:avr","latest":null})"}));
    EXPECT_FALSE(fs::exists(root() / "calls"));
}

TEST_F(CoreCommands, TheBundledIndexIsOfferedWithItsCoresAsAFileAddress) {
    // No index beside the program: nothing is offered.
    auto outcome = call("get_bundled_package_index");
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->is_null());

    const fs::path index = temp / "resources/packages/package_zarn_avr_index.json";
    fs::create_directories(index.parent_path());
    // Two good entries among unusable ones: an entry without a version adds none to its core,
    // "../up" would leave the packages folder, and the vendor "-x" starts like an option.
    write_file(index,
               R"({"packages":[{"name":"arduino","platforms":[{"architecture":"avr","version":"1.8.6"},)"
               R"({"architecture":"avr","version":"1.8.7"},{"architecture":"avr"},)"
               R"({"architecture":"../up"}],"tools":[]},{"name":"-x","platforms":[{"architecture":"y"}]}]})");
    outcome = call("get_bundled_package_index");
    ASSERT_TRUE(outcome);
    const std::string url = outcome->as_object().find("indexUrl")->as_string();
    EXPECT_TRUE(url.starts_with("file:///") &&
                url.ends_with("/resources/packages/package_zarn_avr_index.json"))
        << url;
    EXPECT_EQ(json::write(*outcome->as_object().find("cores")), R"(["arduino:avr"])");
    // Versions stay in index order here, 1.8.6 before 1.8.7, unlike the newest-first list of
    // `list_core_versions_from_index`.
    EXPECT_EQ(json::write(*outcome->as_object().find("versions")), R"({"arduino:avr":["1.8.6","1.8.7"]})");

    // An index that is no JSON document offers nothing, as does none at all.
    write_file(index, "{not json");
    outcome = call("get_bundled_package_index");
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->is_null());
}

TEST_F(CoreCommands, AFileAddressEscapesWhatAPathMayHoldButAnAddressMayNot) {
    // A "packages" member that is an object instead of a list yields an empty result, not an
    // error.
    EXPECT_EQ(bundled_index_cores(R"({"packages":{}})").value(), std::vector<OfferedCore>{});
    const fs::path odd = temp / "odd folder#1%/resources";
    fs::create_directories(odd / "packages");
    write_file(odd / "packages/package_zarn_avr_index.json", R"({"packages":[]})");
    // Points the context at the oddly named folder; the path is captured by value, so the lambda
    // holds its own copy.
    context.paths.resource_folder = [odd]() -> Result<fs::path> { return odd; };
    const auto outcome = call("get_bundled_package_index");
    ASSERT_TRUE(outcome);
    const std::string url = outcome->as_object().find("indexUrl")->as_string();
    // The blank becomes %20, "#" becomes %23 and "%" becomes %25. Left raw, "#" would begin a
    // fragment and cut the path short, and "%" would read as the start of an escape.
    EXPECT_TRUE(url.ends_with("/odd%20folder%231%25/resources/packages/package_zarn_avr_index.json")) << url;
}

}  // namespace
}  // namespace zarn::app::cores

namespace zarn::app::cores {
namespace {

// Builds arguments in a single expression. The values are copied, as the elements of an
// `initializer_list` are const.
dispatch::Arguments arguments_of(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
    dispatch::Arguments arguments;
    for (const auto& [key, value] : members) {
        arguments.set(key, value);
    }
    return arguments;
}

TEST_F(CoreCommands, UninstallRemovesAVendorWithoutCoresAndKeepsOneThatStillHasSome) {
    install_cli("echo 'Uninstalling done'");
    fs::create_directories(root() / "packages/esp32/tools/xtensa");
    // An architecture folder without a version, so esp32 counts as a vendor with no cores left and
    // its tools go too. Vendor acme still has avr 1.0.0 and must stay.
    fs::create_directories(root() / "packages/esp32/hardware/esp32");
    fs::create_directories(root() / "packages/acme/hardware/avr/1.0.0");
    fs::create_directories(root() / "packages/acme/hardware/samd");
    const auto only = call("uninstall_core", arguments_of({{"package", "esp32:esp32"}}));
    ASSERT_TRUE(only) << only.error().as_string();
    // The CLI's own output comes first; the closing note is added only when the vendor's folder
    // was removed, as the acme answer below shows.
    EXPECT_EQ(only->as_string(), "Uninstalling done\n\n\n已彻底清理 esp32 的工具链");
    EXPECT_FALSE(fs::exists(root() / "packages/esp32"));
    const auto kept = call("uninstall_core", arguments_of({{"package", "acme:samd"}}));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->as_string(), "Uninstalling done\n");
    EXPECT_TRUE(fs::exists(root() / "packages/acme/hardware/avr/1.0.0"));
    // The boards are listed again after each uninstall, whether or not the vendor's folder went
    // with it.
    EXPECT_EQ(zarn::testing::read_file(root() / "calls"),
              "core uninstall esp32:esp32\nboard listall --no-color\ncore uninstall acme:samd\nboard listall "
              "--no-color\n");

    // A name that could reach outside the packages folder runs nothing.
    EXPECT_FALSE(call("uninstall_core", arguments_of({{"package", "../x"}})));
    install_cli("echo 'Error: platform not installed' >&2; exit 1");
    // A failing CLI turns its error output into the command's error unchanged, final newline
    // included, and no folder is cleaned up after it.
    EXPECT_EQ(call("uninstall_core", arguments_of({{"package", "acme:avr"}})),
              std::unexpected(json::Value("Error: platform not installed\n")));
    EXPECT_TRUE(fs::exists(root() / "packages/acme/hardware/avr/1.0.0"));
}

TEST_F(CoreCommands, CleanCacheRefusesAFailedClean) {
    install_cli("exit 0");
    EXPECT_EQ(call("clean_cache"), json::Value("Cache Cleared"));
    // The second script fails with its own code, so the message must carry both the code and the
    // error output.
    install_cli("echo 'cannot remove' >&2; exit 3");
    EXPECT_EQ(
        call("clean_cache"),
        std::unexpected(json::Value("arduino-cli cache clean failed with exit code 3: cannot remove\n")));
}

TEST_F(CoreCommands, InstalledCoreQueriesAndTheCompatibilityReportReadTheToolchainRoot) {
    fs::create_directories(root() / "packages/arduino/hardware/avr/1.8.7");
    // Blanks around the vendor and the architecture are dropped before the folder is looked up.
    EXPECT_EQ(call("check_core_installed", arguments_of({{"package", " arduino : avr "}})),
              json::Value(true));
    // An id without a colon names no core: the answer is false, not an error.
    EXPECT_EQ(call("check_core_installed", arguments_of({{"package", "arduino"}})), json::Value(false));
    // A leading small "v" is dropped, so "v1.8.7" finds the folder "1.8.7"; a capital "V" is kept
    // and finds none.
    EXPECT_EQ(call("check_core_version_installed",
                   arguments_of({{"package", "arduino:avr"}, {"version", "v1.8.7"}})),
              json::Value(true));
    EXPECT_EQ(call("check_core_version_installed",
                   arguments_of({{"package", "arduino:avr"}, {"version", "V1.8.7"}})),
              json::Value(false));

    // The requirement names another package, "x:y", and the report must still be about the one in
    // the "package" argument.
    const auto report = call(
        "check_core_compatibility",
        arguments_of(
            {{"package", "arduino:avr"},
             {"requirement", json::parse(R"({"package":"x:y","recommended_version":"1.8.7"})").value()}}));
    ASSERT_TRUE(report) << report.error().as_string();
    EXPECT_EQ(*report->as_object().find("package"), json::Value("arduino:avr"));
    EXPECT_EQ(*report->as_object().find("usable"), json::Value(true));
    EXPECT_EQ(*report->as_object().find("installed_version"), json::Value("1.8.7"));
    EXPECT_EQ(call("check_core_compatibility",
                   arguments_of({{"package", "arduino:avr"}, {"requirement", "1.8.7"}})),
              std::unexpected(json::Value("Core compatibility requirement must be a JSON object")));
}

TEST(CoreVersions, AnIndexListsItsCoreNewestFirstWithoutUnusableTexts) {
    // Builds an index from a comma-separated version list. A second vendor, "ESP32", always offers
    // 9.9.9; if names were matched without regard to case, that version would head every result.
    const auto index = [](const std::string& versions) {
        std::string platforms;
        for (const std::string_view version : text::split_all(versions, ',')) {
            platforms += std::string(platforms.empty() ? "" : ",") +
                         R"({"architecture":"esp32","version":")" + std::string(version) + R"("})";
        }
        return R"({"packages":[{"name":"esp32","platforms":[)" + platforms +
               R"(]},{"name":"ESP32","platforms":[{"architecture":"esp32","version":"9.9.9"}]}]})";
    };
    const struct {
        std::string versions;
        std::string listed;
    } cases[] = {
        {"3.3.6-cn,3.3.6,3.3.7-rc1", "3.3.7-rc1 3.3.6 3.3.6-cn"},
        {"2.0,1.0.0,1.0.0", "1.0.0 2.0"},
        {"1.0 0,1@2," + std::string(129, '1') + ",1.2.3", "1.2.3"},
    };
    // First row: a suffix ranks below the same plain version, but 3.3.7-rc1 still beats 3.3.6.
    // Second: the two-part "2.0" comes after the three-part 1.0.0, and the repeated version
    // appears once. Third: a blank, an "@" and a text of 129 digits each rule a version out.
    for (const auto& row : cases) {
        const auto versions = list_core_versions_from_index("esp32:esp32", index(row.versions));
        ASSERT_TRUE(versions) << versions.error().message;
        std::string listed;
        for (const std::string& version : *versions) {
            listed += (listed.empty() ? "" : " ") + version;
        }
        EXPECT_EQ(listed, row.listed) << row.versions;
    }
    // An id must have exactly two parts; a third is refused rather than ignored.
    EXPECT_EQ(list_core_versions_from_index("esp32:esp32:x", index("1.0.0")).error().message,
              "Invalid Core ID (vendor:architecture required)");
    // The vendor is matched by exact case, and a core the index does not list is an error, not an
    // empty list.
    EXPECT_EQ(list_core_versions_from_index("Esp32:esp32", index("1.0.0")).error().message,
              "No versions for Esp32:esp32 in this package index");
    // Text after the document makes the whole index invalid. Only the prefix is compared, as the
    // rest is the JSON reader's own wording.
    EXPECT_TRUE(list_core_versions_from_index("esp32:esp32", R"({"packages":[]} trailing)")
                    .error()
                    .message.starts_with("Invalid Board Manager JSON: "));
}

TEST_F(CoreCommands, CoreVersionsComeFromAnHttpIndexWithTheStableOrCnLatest) {
    platform::http::testing::LoopbackServer server(
        {{"/index.json",
          {200,
           R"({"packages":[{"name":"esp32","platforms":[{"architecture":"esp32","version":"3.3.6-cn"},)"
           R"({"architecture":"esp32","version":"3.3.5"}]}]})",
           ""}}});
    // The blanks around the address are there on purpose: the result must give it back trimmed.
    const auto listed = call(
        "get_core_versions",
        arguments_of({{"coreId", "esp32:esp32"}, {"indexUrl", " " + server.base_url() + "/index.json "}}));
    ASSERT_TRUE(listed) << listed.error().as_string();
    const json::Object& result = listed->as_object();
    EXPECT_EQ(*result.find("index_url"), json::Value(server.base_url() + "/index.json"));
    EXPECT_EQ(json::write(*result.find("versions")), R"(["3.3.6-cn","3.3.5"])");
    // A "-cn" version may be the latest: 3.3.6-cn is chosen over the plain but older 3.3.5.
    EXPECT_EQ(*result.find("latest"), json::Value("3.3.6-cn"));
    EXPECT_NE(server.received().at(0).head.find("User-Agent: Zarn-Core-Catalog/1"), std::string::npos);

    // The first text does not parse as an address. The other two do, and are refused for their
    // scheme and for the user name in front of the host.
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {"not a url", "Invalid package index URL"},
        {"ftp://127.0.0.1/index.json", "Package indexes require an HTTP(S) URL without credentials"},
        {"http://user@127.0.0.1/index.json", "Package indexes require an HTTP(S) URL without credentials"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(call("get_core_versions", arguments_of({{"coreId", "esp32:esp32"}, {"indexUrl", row.url}})),
                  std::unexpected(json::Value(row.error)));
    }
    // The one request is still that of the successful call above.
    EXPECT_TRUE(server.received().size() == 1);
    // The server is up but was given no entry for this path, so the failure comes from its
    // response and not from the address checks.
    const auto missing =
        call("get_core_versions",
             arguments_of({{"coreId", "esp32:esp32"}, {"indexUrl", server.base_url() + "/none.json"}}));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().as_string().starts_with("Package index response failed: "))
        << missing.error().as_string();
}

}  // namespace
}  // namespace zarn::app::cores
