#include "arduino_client/core_install/core_install.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "arduino_client/core_install/install_cleanup.hpp"
#include "arduino_client/streaming/script_cli_for_tests.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::arduino_client::core_install {
namespace {

namespace fs = std::filesystem;
namespace processes = engine::processes;
using streaming::ScriptCli;

// The root of a toolchain whose CLI is the script: its "arduino-cli.yaml" is the script's configuration.
class ScriptedInstall {
public:
    explicit ScriptedInstall(std::string_view body)
        : m_cli(std::string(streaming::k_script_install_sources) + std::string(body)) {}

    CoreInstallHost host() {
        return CoreInstallHost{
            .state = m_state,
            .toolchain_root = m_cli.folder(),
            .cli = m_cli.program(),
            .emit =
                [this](std::string_view event, json::Value payload) {
                    std::lock_guard guard(m_mutex);
                    m_events.push_back(std::string(event) +
                                       (payload.is_null() ? "" : ": " + payload.as_string()));
                },
            .invalidate_board_package_caches = [this] { ++invalidations; },
            .sync_prewarm_boards = {},
        };
    }

    std::vector<std::string> events() {
        std::lock_guard guard(m_mutex);
        return m_events;
    }

    // Cancels like the command once the script has created "running" in its folder.
    std::thread cancel_when_running() {
        return std::thread([state = m_state, marker = m_cli.folder() / "running"] {
            EXPECT_TRUE(zarn::testing::eventually([&marker] { return fs::exists(marker); }));
            processes::cancel_core_install_processes(*state, std::chrono::seconds(10));
        });
    }

    const ScriptCli& cli() const { return m_cli; }
    const std::shared_ptr<processes::InstallState>& state() const { return m_state; }

    int invalidations = 0;

private:
    ScriptCli m_cli;
    std::shared_ptr<processes::InstallState> m_state = std::make_shared<processes::InstallState>();
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// An install as the command runs it: what it would take is read, then installed.
Result<std::string> read_and_install(const CoreInstallHost& host, const CoreInstallRequest& request) {
    const CoreInstallSources sources = ZARN_TRY(read_core_install_sources(host, request));
    return run_core_install(host, request, sources);
}

constexpr std::string_view k_default_pin =
    "--index-sha256 https://downloads.arduino.cc/packages/package_index.json=ab";

// Installs arduino:avr 1.8.7 when asked to install, printing progress; `update_index` runs for the index.
std::string installing_cli(std::string_view update_index = "exit 0") {
    return "case \"$1 $2\" in\n"
           "  'core update-index') " +
           std::string(update_index) +
           " ;;\n"
           "  'core install') mkdir -p \"$(dirname \"$log\")/packages/arduino/hardware/avr/1.8.7\"\n"
           "    printf 'Downloading arduino:avr@1.8.7...\\n'; printf 'Installed\\n' ;;\n"
           "esac";
}

TEST(CoreInstall, StreamsEveryStepAndFinishes) {
    ScriptedInstall install(installing_cli());
    const auto result = read_and_install(install.host(), {"arduino:avr", "  ", std::nullopt});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, "Success");
    const std::vector<std::string> expected{
        "install-progress: DEBUG: Resolved CLI Path: " + install.cli().program().string(),
        "install-progress: Syncing Package Index...",
        "install-progress: Updating package index (this may take a while)...",
        "install-progress: Index sync completed.",
        "install-progress: Installing core: arduino:avr@1.8.7 (Index: None)",
    };
    const auto events = install.events();
    ASSERT_GE(events.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5), expected);
    std::string progress;
    for (std::size_t i = 5; i + 1 < events.size(); ++i) {
        progress += events[i] + "|";
    }
    EXPECT_NE(progress.find("install-progress: DEBUG: Log thread active|"), std::string::npos);
    EXPECT_NE(progress.find("Downloading arduino:avr@1.8.7..."), std::string::npos);
    EXPECT_EQ(events.back(), "install-finished");
    EXPECT_EQ(install.invalidations, 1);
    // The install takes the release it read, from that index's content alone.
    EXPECT_EQ(install.cli().calls(),
              (std::vector<std::string>{"core update-index", "core install --sources-only -- arduino:avr",
                                        fmt::format("core install {} -- arduino:avr@1.8.7", k_default_pin)}));
}

TEST(CoreInstall, RequestedVersionMustBeInstalledAfterwards) {
    struct Case {
        const char* version;
        const char* error;  // empty for success
    };
    const std::vector<Case> cases{
        {" v1.8.7 ", ""},
        {"1.8.6",
         "Arduino CLI reported success, but requested core arduino:avr@1.8.6 is not present (found: 1.8.7)."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.version);
        ScriptedInstall install(installing_cli());
        const auto result = read_and_install(install.host(), {"arduino:avr", row.version, std::nullopt});
        EXPECT_EQ(result ? "" : result.error().message, row.error);
        EXPECT_EQ(install.events().back() == "install-finished", result.has_value());
    }
    EXPECT_TRUE(is_requested_version_installed({"v2.0.0"}, "2.0.0"));
    EXPECT_FALSE(is_requested_version_installed({}, "2.0.0"));
}

TEST(CoreInstall, FailedIndexUpdateOnlyWarns) {
    ScriptedInstall install(installing_cli("exit 1"));
    ASSERT_TRUE(read_and_install(install.host(), {"arduino:avr", std::nullopt, std::nullopt}));
    const auto events = install.events();
    EXPECT_NE(
        std::ranges::find(events, "install-progress: WARNING: Index update returned status: exit code: 1"),
        events.end());
}

TEST(CoreInstall, FailedInstallReportsOnlyStandardError) {
    ScriptedInstall install(
        "[ \"$2\" = install ] && { echo progress; echo 'platform not found' >&2; exit 2; }; exit 0");
    const auto result = read_and_install(install.host(), {"zarn:none", std::nullopt, std::nullopt});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "Process finished with status: exit code: 2\n\nDetails:\nplatform not found\n");
    EXPECT_NE(install.events().back(), "install-finished");
}

TEST(CoreInstall, CancellationDuringEitherRunEndsWithItsText) {
    struct Case {
        const char* name;
        const char* body;
        const char* error;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"index sync",
         "[ \"$2\" = update-index ] && { touch \"$(dirname \"$log\")/running\"; exec sleep 60; }; exit 0",
         "Index sync cancelled",
         {"core update-index"}},
        {"install",
         "[ \"$2\" = install ] && { echo started; sleep 60 & touch \"$(dirname \"$log\")/running\"; wait; }; "
         "exit 0",
         "Core installation cancelled",
         {"core update-index", "core install --sources-only -- arduino:avr",
          fmt::format("core install {} -- arduino:avr@1.8.7", k_default_pin)}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedInstall install(row.body);
        std::thread canceller = install.cancel_when_running();
        const auto result = read_and_install(install.host(), {"arduino:avr", std::nullopt, std::nullopt});
        canceller.join();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, row.error);
        EXPECT_EQ(install.cli().calls(), row.calls);
        EXPECT_EQ(processes::count_registered_install_processes(*install.state()), 0U);
    }
}

TEST(CoreInstall, IndexUrlReplacesConflictingEntriesFirst) {
    ScriptedInstall install(installing_cli());
    zarn::testing::write_file(install.cli().config(),
                              "board_manager:\n  additional_urls:\n"
                              "    - https://old.example/package_zarn_index.json\n"
                              "    - http://127.0.0.1:9/package_zarn_index.json\n");
    const std::string url = "http://127.0.0.1:9/package_zarn_index.json";
    ASSERT_TRUE(read_and_install(install.host(), {"arduino:avr", std::nullopt, url}));
    // The index is read for this run alone; the configuration lists it only for the install.
    const std::vector<std::string> calls{
        "core update-index --additional-urls " + url,
        "core install --sources-only --additional-urls " + url + " -- arduino:avr",
        "config remove board_manager.additional_urls https://old.example/package_zarn_index.json",
        "config add board_manager.additional_urls " + url,
        "core install --additional-urls " + url + " --index-sha256 " + url + "=ab -- arduino:avr@1.8.7"};
    EXPECT_EQ(install.cli().calls(), calls);
    const auto events = install.events();
    for (const std::string& expected :
         {"install-progress: Syncing Package Index for: " + url,
          std::string(
              "install-progress: Removing conflicting URL: https://old.example/package_zarn_index.json"),
          "install-progress: Adding Board Manager URL: " + url,
          "install-progress: Installing core: arduino:avr@1.8.7 (Index: Some(\"" + url + "\"))"}) {
        EXPECT_NE(std::ranges::find(events, expected), events.end()) << expected;
    }
}

// An index address with credentials would be stored in clear in the CLI configuration: it is refused
// before anything runs, and neither the refusal nor an event shows the credentials.
TEST(CoreInstall, IndexCredentialsAreRefusedAndNeverShown) {
    ScriptedInstall install(installing_cli());
    const std::string secret_url = "https://user:secret@packages.example/package_zarn_index.json?token=abc";
    const auto refused = read_and_install(install.host(), {"arduino:avr", std::nullopt, secret_url});
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().message,
        "Board manager URL must not carry credentials (user name, password, query or fragment), since it "
        "is stored in the CLI configuration: https://packages.example/package_zarn_index.json");
    EXPECT_TRUE(install.cli().calls().empty());
    for (const std::string& event : install.events()) {
        EXPECT_EQ(event.find("secret"), std::string::npos) << event;
        EXPECT_EQ(event.find("token"), std::string::npos) << event;
    }

    const std::string url = "https://packages.example/package_zarn_index.json";
    ASSERT_TRUE(read_and_install(install.host(), {"arduino:avr", std::nullopt, url}));
    const auto events = install.events();
    EXPECT_NE(std::ranges::find(events,
                                "install-progress: Installing core: arduino:avr@1.8.7 (Index: "
                                "Some(\"https://packages.example/package_zarn_index.json\"))"),
              events.end());
    EXPECT_EQ(install.cli().calls().front(), "core update-index --additional-urls " + url);
}

TEST(CoreInstall, RefusesBadPackagesUrlsAndAMissingCli) {
    ScriptedInstall install("exit 0");
    EXPECT_EQ(read_and_install(install.host(), {"../x:avr", std::nullopt, std::nullopt}).error().message,
              "Invalid core package: ../x:avr");
    EXPECT_EQ(read_and_install(install.host(), {"arduino:avr", std::nullopt, "-x"}).error().message,
              "Invalid board manager URL: -x");
    EXPECT_TRUE(install.cli().calls().empty());

    CoreInstallHost missing = install.host();
    missing.cli = install.cli().folder() / "bin" / "arduino-cli";
    EXPECT_EQ(read_and_install(missing, {"arduino:avr", std::nullopt, std::nullopt}).error().message,
              "Executable not found at: " + missing.cli.string());
    EXPECT_EQ(install.events().back(),
              "install-progress: CRITICAL: executable not found at " + missing.cli.string());
}

TEST(CoreInstall, PackageIndexUpdateWithoutUrlOnlyUpdates) {
    const ScriptCli cli("echo 'index unreachable' >&2; exit 1");
    const auto state = std::make_shared<processes::InstallState>();
    EXPECT_EQ(set_board_manager_url(state, cli.folder(), cli.program(), "  ").error().message,
              "index unreachable\n");
    EXPECT_EQ(cli.calls(), std::vector<std::string>{"core update-index"});
}

TEST(CoreInstall, CleanupAfterCancellationRemovesStagingAndTmp) {
    const ScriptCli cli("exit 0");
    fs::create_directories(cli.folder() / "staging" / "packages");
    fs::create_directories(cli.folder() / "tmp" / "extract");
    clean_cli_cache_task(cli.program(), cli.folder(), std::make_shared<processes::InstallState>(),
                         std::chrono::milliseconds(0));
    EXPECT_EQ(cli.calls(), std::vector<std::string>{"cache clean"});
    EXPECT_FALSE(fs::exists(cli.folder() / "staging"));
    EXPECT_FALSE(fs::exists(cli.folder() / "tmp"));
}

}  // namespace
}  // namespace zarn::arduino_client::core_install
