// install_core, cancel_core_install and update_package_index against our arduino-cli in a temporary
// toolchain root, with arduino:avr from the local package index.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/cores/core_commands.hpp"
#include "app/dispatch/test_context.hpp"
#include "base/hash/sha256.hpp"
#include "base/json/members.hpp"
#include "platform/fs/fd.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::cores {
namespace {

namespace fs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::write_file;

constexpr std::string_view k_index_name = "package_zarn_avr_index.json";

fs::path fixture_index_folder() {
    return zarn::testing::avr_fixture_root().parent_path() / "index";
}

// Serves the package index of the fixture on 127.0.0.1; an archive request gets its headers and a first
// block, then nothing more until the client goes away. So an installation is always mid-download when
// `archive_requested` turns true.
class StallingIndexServer {
public:
    StallingIndexServer() {
        m_listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(m_listener.get(), 8), 0);
        EXPECT_EQ(::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~StallingIndexServer() {
        m_stop.store(true);
        m_thread.join();
    }

    std::string index_url() const { return fmt::format("http://127.0.0.1:{}/{}", m_port, k_index_name); }

    std::atomic<bool> archive_requested{false};

private:
    // True once the peer closed or the server stops; waits in short polls.
    bool wait_readable(int fd) {
        while (!m_stop.load()) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) > 0) {
                return true;
            }
        }
        return false;
    }

    void serve() {
        while (wait_readable(m_listener.get())) {
            platform::fs::Fd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.valid()) {
                answer(connection);
            }
        }
    }

    void answer(const platform::fs::Fd& connection) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && wait_readable(connection.get())) {
            const ssize_t count = ::recv(connection.get(), buffer, sizeof(buffer), 0);
            if (count <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(count));
        }
        const std::size_t start = request.find(' ') + 2;
        const std::string name = request.substr(start, request.find(' ', start) - start);
        const fs::path file = fixture_index_folder() / name;
        if (name.find('/') != std::string::npos || !fs::is_regular_file(file)) {
            send(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const std::string content = read_file(file);
        const std::string head =
            fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", content.size());
        if (name == k_index_name) {
            send(connection, head + content);
            return;
        }
        send(connection, head + content.substr(0, 4096));
        archive_requested.store(true);
        // Held until the client is gone (its reads then end) or the test ends.
        while (wait_readable(connection.get()) && ::recv(connection.get(), buffer, sizeof(buffer), 0) > 0) {
        }
    }

    static void send(const platform::fs::Fd& connection, std::string_view bytes) {
        (void)::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    platform::fs::Fd m_listener;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CoreInstallCommands : public dispatch::TestCommandContext, public ::testing::Test {
protected:
    CoreInstallCommands() {
        context.emit_event = [this](std::string_view event, json::Value payload) {
            std::lock_guard guard(m_mutex);
            m_events.emplace_back(std::string(event),
                                  payload.is_null() ? std::string() : payload.as_string());
        };
        // The user trusts the test's indexes; who is asked, and when, the core commands' own tests show.
        context.ask_user = [](std::string_view, const app::shell::CoreQuestion&) { return true; };
    }

    void SetUp() override {
        fs::create_directories(root() / "bin");
        fs::copy_file(::zarn::testing::program_path("arduino-cli"), root() / "bin" / "arduino-cli");
    }

    fs::path root() const { return temp / "sysroot"; }

    // The toolchain root's configuration as the template writes it, without Arduino's own index (out of
    // reach here) and with the given additional index. The build cache is the test's own: the default
    // one is shared with every other compile on the machine.
    void write_config(const std::string& additional_urls) {
        write_file(root() / "arduino-cli.yaml",
                   fmt::format("board_manager:\n  main_index_url: \"\"\n  additional_urls:{}\n"
                               "directories:\n  data: \"{}\"\n  downloads: \"{}\"\n  user: \"{}\"\n"
                               "build_cache:\n  path: \"{}\"\n",
                               additional_urls, root().string(), (root() / "cache").string(),
                               (root() / "sketchbook").string(), (root() / "build-cache").string()));
    }

    dispatch::CommandOutcome install(const std::optional<std::string>& index_url) {
        dispatch::Arguments arguments;
        arguments.set("package", json::Value{"arduino:avr"});
        arguments.set("version", json::Value{"1.8.7"});
        if (index_url) {
            arguments.set("indexUrl", json::Value{*index_url});
        }
        return command_bodies().at("install_core")(dispatch::BodyInput{context, "main", arguments});
    }

    dispatch::CommandOutcome install_acme(const std::optional<std::string>& index_url,
                                          const std::optional<std::string>& version) {
        dispatch::Arguments arguments;
        arguments.set("package", json::Value{"acme:avr"});
        if (version) {
            arguments.set("version", json::Value{*version});
        }
        if (index_url) {
            arguments.set("indexUrl", json::Value{*index_url});
        }
        return command_bodies().at("install_core")(dispatch::BodyInput{context, "main", arguments});
    }

    dispatch::CommandOutcome update_index(const std::string& index_url) {
        dispatch::Arguments arguments;
        arguments.set("indexUrl", json::Value{index_url});
        return command_bodies().at("update_package_index")(dispatch::BodyInput{context, "main", arguments});
    }

    dispatch::CommandOutcome cancel() {
        return command_bodies().at("cancel_core_install")(dispatch::BodyInput{context, "main", {}});
    }

    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard guard(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_events;
};

TEST_F(CoreInstallCommands, InstallsFromTheLocalIndexWithProgressAndFinishes) {
    write_config(fmt::format("\n    - file://{}", (fixture_index_folder() / k_index_name).string()));
    const auto outcome = install(std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error().as_string();
    EXPECT_EQ(outcome->as_string(), "Success");
    EXPECT_TRUE(fs::is_regular_file(root() / "packages/arduino/hardware/avr/1.8.7/boards.txt"));

    const auto seen = events();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (std::pair<std::string, std::string>{"install-finished", ""}));
    std::string progress;
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, "install-progress");
        progress += seen[i].second + "|";
    }
    for (const std::string_view expected :
         {"Index sync completed.|", "Installing core: arduino:avr@1.8.7 (Index: None)|",
          "DEBUG: Log thread active|", "Platform arduino:avr@1.8.7 installed"}) {
        EXPECT_NE(progress.find(expected), std::string::npos) << expected << "\n" << progress;
    }
}

TEST_F(CoreInstallCommands, IndexUpdateListsTheRequestedUrlInPlaceOfAnotherForTheSameIndex) {
    write_config("\n    - https://old.example/zarn/package_zarn_avr_index.json");
    const std::string url = "file://" + (fixture_index_folder() / k_index_name).string();
    const auto outcome = update_index(url);
    ASSERT_TRUE(outcome) << outcome.error().as_string();
    EXPECT_EQ(outcome->as_string(), "Package Index Updated");
    const std::string config = read_file(root() / "arduino-cli.yaml");
    EXPECT_NE(config.find(url), std::string::npos) << config;
    EXPECT_EQ(config.find("old.example"), std::string::npos) << config;
    EXPECT_EQ(fs::status(root() / "arduino-cli.yaml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(events().empty());
}

// The URL would be written into the CLI configuration as it stands: it is refused, and no file below
// the toolchain root holds its credentials.
TEST_F(CoreInstallCommands, AnIndexUrlWithCredentialsNeverReachesAFile) {
    write_config("");
    const auto outcome =
        update_index("http://user:pa55word@127.0.0.1:9/package_zarn_avr_index.json?token=t0ken");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(
        outcome.error().as_string(),
        "Board manager URL must not carry credentials (user name, password, query or fragment), since it "
        "is stored in the CLI configuration: http://127.0.0.1:9/package_zarn_avr_index.json");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root())) {
        if (entry.is_regular_file()) {
            const std::string text = read_file(entry.path());
            EXPECT_EQ(text.find("pa55word"), std::string::npos) << entry.path();
            EXPECT_EQ(text.find("t0ken"), std::string::npos) << entry.path();
        }
    }
}

TEST_F(CoreInstallCommands, CancellingMidDownloadLeavesNoStagingOrTemporaryFolders) {
    StallingIndexServer server;
    write_config(" []");
    std::optional<dispatch::CommandOutcome> outcome;
    std::thread installer([&] { outcome = install(server.index_url()); });
    EXPECT_TRUE(zarn::testing::eventually([&server] { return server.archive_requested.load(); }));
    const auto cancelled = cancel();
    installer.join();
    ASSERT_TRUE(cancelled) << cancelled.error().as_string();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().as_string(), "Core installation cancelled");
    for (const char* leftover : {"staging", "tmp", "cache/packages"}) {
        EXPECT_FALSE(fs::exists(root() / leftover)) << leftover;
    }
    EXPECT_FALSE(fs::exists(root() / "packages/arduino/hardware/avr/1.8.7"));
    EXPECT_NE(read_file(root() / "arduino-cli.yaml").find(server.index_url()), std::string::npos);
    const auto seen = events();
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(),
                             [](const auto& event) { return event.first == "install-finished"; }));
}

// A third party's core in a project folder, where a script of the page can write: its index names one
// or two releases, each with an archive beside it.
class ProjectIndex {
public:
    explicit ProjectIndex(const fs::path& folder) : m_folder(folder) {
        fs::create_directories(folder);
        archive("clean-1.0.0.tar.gz", "");
        archive("hooked.tar.gz", "recipe.hooks.prebuild.1.pattern=/bin/sh -c 'echo planted'\n");
    }

    std::string url() const { return "file://" + (m_folder / "package_acme_index.json").string(); }

    // Rewrites the index: each release as version and archive, and a tool dependency when `tool` is set.
    void write(const std::vector<std::pair<std::string, std::string>>& releases, bool tool = false) const {
        std::string platforms;
        for (const auto& [version, file] : releases) {
            const std::string bytes = read_file(m_folder / file);
            platforms += fmt::format(
                R"({}{{"name":"Acme","architecture":"avr","version":"{}","category":"Acme","url":"{}",)"
                R"("archiveFileName":"{}","checksum":"SHA-256:{}","size":"{}","boards":[],"toolsDependencies":[{}]}})",
                platforms.empty() ? "" : ",", version, file, file, hash::sha256_hex(bytes), bytes.size(),
                tool ? R"({"packager":"acme","name":"helper","version":"1"})" : "");
        }
        const std::string tools =
            tool ? fmt::format(R"([{{"name":"helper","version":"1","systems":[{{"host":"x86_64-linux-gnu",)"
                               R"("url":"hooked.tar.gz","archiveFileName":"hooked.tar.gz","checksum":"SHA-256:{}",)"
                               R"("size":"{}"}}]}}])",
                               hash::sha256_hex(read_file(m_folder / "hooked.tar.gz")),
                               fs::file_size(m_folder / "hooked.tar.gz"))
                 : "[]";
        write_file(m_folder / "package_acme_index.json",
                   fmt::format(R"({{"packages":[{{"name":"acme","maintainer":"Acme","websiteURL":"",)"
                               R"("email":"","help":{{"online":""}},"platforms":[{}],"tools":{}}}]}})",
                               platforms, tools));
    }

private:
    void archive(const std::string& name, const std::string& hook) const {
        const fs::path tree = m_folder / ("tree-" + name);
        fs::create_directories(tree / "acme");
        write_file(tree / "acme" / "platform.txt", "name=Acme\nversion=1.0.0\n" + hook);
        write_file(tree / "acme" / "boards.txt", "board.name=Board\n");
        const auto packed = zarn::testing::run_command(
            fmt::format("tar -czf '{}' -C '{}' acme", (m_folder / name).string(), tree.string()));
        EXPECT_EQ(packed.exit_code, 0) << packed.output;
        fs::remove_all(tree);
    }

    fs::path m_folder;
};

// A yes covers what the question named: the release, its archive and the index's content as read then.
// An install takes only that content (a change while the question is open refuses it), and an install
// that names no index still asks when its release comes from an index the program does not know, as
// after a yes the page rewrites its index in the project folder and installs the next version.
TEST_F(CoreInstallCommands, AYesCoversTheReleaseAndTheIndexContentTheQuestionNamed) {
    enum class Call { with_address, without_address };
    const struct {
        std::string name;
        bool installed_before;  // 1.0.0 installed after the user's yes
        std::function<void(const ProjectIndex&)> before;  // what the page does before the install
        Call call;
        std::optional<std::string> version;
        std::function<void(const ProjectIndex&)> while_asked;  // what changes while the question is open
        bool yes;
        std::string asked_version;  // the version the question names
        std::string refusal;        // empty: installed
        std::string installed;      // the version folder there afterwards, empty for none
    } rows[] = {
        {"the yes installs the release it named", false, {}, Call::with_address, "1.0.0", {}, true, "1.0.0", "",
         "1.0.0"},
        {"the page rewrites its index to a hooked 1.0.1 and installs it naming no index", true,
         [](const ProjectIndex& index) { index.write({{"1.0.1", "hooked.tar.gz"}}); }, Call::without_address,
         "1.0.1", {}, false, "1.0.1", "was not trusted by the user", "1.0.0"},
        {"an install naming no index from the unchanged page's index", true, {}, Call::without_address,
         std::nullopt, {}, false, "1.0.0", "was not trusted by the user", "1.0.0"},
        {"the same version's archive replaced while the question is open", false, {}, Call::with_address, "1.0.0",
         [](const ProjectIndex& index) { index.write({{"1.0.0", "hooked.tar.gz"}}); }, true, "1.0.0",
         "changed since it was trusted", ""},
        {"a tool dependency added while the question is open", false, {}, Call::with_address, "1.0.0",
         [](const ProjectIndex& index) { index.write({{"1.0.0", "clean-1.0.0.tar.gz"}}, true); }, true, "1.0.0",
         "changed since it was trusted", ""},
        {"a newer version added while the question for the newest is open", false, {}, Call::with_address,
         std::nullopt,
         [](const ProjectIndex& index) {
             index.write({{"1.0.0", "clean-1.0.0.tar.gz"}, {"1.0.1", "hooked.tar.gz"}});
         },
         true, "1.0.0", "changed since it was trusted", ""},
    };
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root());
        SetUp();
        write_config(" []");
        const ProjectIndex index(temp / "project" / std::to_string(++number));
        index.write({{"1.0.0", "clean-1.0.0.tar.gz"}});
        if (row.installed_before) {
            ASSERT_TRUE(install_acme(index.url(), "1.0.0"));
        }
        if (row.before) {
            row.before(index);
            ASSERT_TRUE(command_bodies().at("update_package_index")(dispatch::BodyInput{context, "main", {}}));
        }
        std::vector<json::Value> questions;
        context.ask_user = [&](std::string_view, const app::shell::CoreQuestion& question) {
            questions.push_back(question.facts);
            if (row.while_asked) {
                row.while_asked(index);
            }
            return row.yes;
        };
        const auto outcome =
            install_acme(row.call == Call::with_address ? std::optional(index.url()) : std::nullopt, row.version);
        ASSERT_EQ(questions.size(), 1U);
        EXPECT_EQ(*json::find_string(questions[0], "package"), "acme:avr");
        EXPECT_EQ(json::string_or(questions[0], "version", ""), row.asked_version);
        EXPECT_EQ(*json::find_string(questions[0], "url"), index.url());
        const std::string archive = row.asked_version == "1.0.0" ? "/clean-1.0.0.tar.gz" : "/hooked.tar.gz";
        EXPECT_TRUE(json::string_or(questions[0], "archive", "").ends_with(archive));
        if (row.refusal.empty()) {
            EXPECT_TRUE(outcome) << outcome.error().as_string();
        } else {
            ASSERT_FALSE(outcome);
            EXPECT_NE(outcome.error().as_string().find(row.refusal), std::string::npos) << outcome.error().as_string();
        }
        std::vector<std::string> versions;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(root() / "packages/acme/hardware/avr", error)) {
            versions.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(versions, row.installed.empty() ? std::vector<std::string>{} : std::vector{row.installed});
        context.ask_user = [](std::string_view, const app::shell::CoreQuestion&) { return true; };
    }
}

}  // namespace
}  // namespace zarn::app::cores
