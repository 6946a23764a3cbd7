/*
 * Drives the three update commands end to end against a loopback server, with a test publisher
 * signing the envelopes and a made-up installation below the temporary folder. The fixture stands
 * in for the page: it records progress stages, can cancel or leave the home page from inside an
 * event, and notes the exit code. A test first publishes an offer, which also points the
 * environment at the channel, then builds the command bodies from the options and calls them by
 * name. Results are compared as text, so refusals and null answers read alike.
 */
#include "app/update/update_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/dispatch/test_context.hpp"
#include "app/records/app_update.hpp"
#include "base/json/reader.hpp"
#include "base/version/version.hpp"
#include "engine/processes/foreground_builds.hpp"
#include "platform/http/loopback_server.hpp"
#include "update_protocol/test_publisher.hpp"

namespace zarn::app::update {
namespace {

using platform::http::testing::CannedResponse;
using platform::http::testing::LoopbackServer;
using zarn::testing::read_file;
using zarn::testing::write_file;
using zarn::testing::write_tree_file;

constexpr std::string_view k_endpoint_path = "/zarn-updates/v1/linux-x86_64/latest.json";
// 300,003 bytes long. The failure cases derive bodies one byte shorter and one byte longer from it
// to probe the size checks on both sides.
const std::string k_installer = std::string(300000, 'z') + "end";

std::string installer_path(std::string_view version) {
    return fmt::format("/zarn-updates/releases/{}/ZARN-V{}-linux-x86_64.tar.gz", version, version);
}

// Flattens an outcome to one string: the refusal's text, "null" for an empty answer, or the JSON
// of a value. A single comparison can then cover both success and failure.
std::string text_of(const dispatch::CommandOutcome& outcome) {
    if (!outcome) {
        return outcome.error().as_string();
    }
    return outcome->kind() == json::Kind::null ? "null" : json::write(*outcome);
}

class UpdateCommandsTest : public ::testing::Test, protected dispatch::TestCommandContext {
protected:
    UpdateCommandsTest() {
        // Commands treat an inactive home page as an abandoned update, so it has to be active
        // before a check can offer or a download can finish.
        update.home_page_active.store(true);
        context.emit_event = [this](std::string_view name, json::Value payload) {
            // Guards `stages`, as events may be emitted from another thread than the test's. The
            // tests read the list after the command has returned.
            const std::lock_guard lock(m_events_mutex);
            if (name == "app-update-progress") {
                stages.push_back(payload.as_object().find("stage")->as_string());
                // Raised from within the event, so the flag is set while the transfer is still
                // running and has to be noticed by its next piece or tick.
                if (interruption == Interruption::cancel_on_first_event) {
                    update.cancel_requested.store(true);
                }
                // The "verifying" event is sent just before the installer is verified, so this
                // hits the check that follows verification and not the ones in the transfer.
                if (interruption == Interruption::leave_home_while_verifying &&
                    stages.back() == "verifying") {
                    update.home_page_active.store(false);
                }
            }
        };
        context.exit_application = [this](int code) { exit_code.store(code); };
        // The trailing newline is deliberate: it must be trimmed before the id is compared.
        write_tree_file(temp / "install" / "package-id.txt", "ZARN-V91-alpha-current-user\n");
        write_tree_file(temp / "install" / "engine" / "bin" / "update-helper", "#!/bin/sh\n");
        write_tree_file(temp / "install" / "bin" / "corvane", "");
        // The installation root is derived from this path by going up twice, which yields `temp /
        // "install"`.
        options.executable_path = [this]() -> Result<std::filesystem::path> {
            return temp / "install" / "bin" / "corvane";
        };
        // Well below the 1000 used by the stalled responses, so the limit is reached before the
        // server goes on, and the test stays short.
        options.stall_limit = std::chrono::milliseconds(300);
        options.exit_delay = std::chrono::milliseconds(0);
    }

    // Serves the channel from `server`: the envelope offers `version` with `installer` as its content.
    void publish(const LoopbackServer& server, std::string_view version,
                 std::string_view installer = k_installer) {
        const update_protocol::Channel channel = publisher.channel(server.base_url());
        write_file(temp / "channel.json", update_protocol::testing::channel_document(channel));
        // The commands look the channel up through the environment when they run, so publishing
        // again redirects later checks to the new server.
        environment[std::string(update_protocol::k_update_channel_setting)] =
            (temp / "channel.json").string();
        envelope = publisher.envelope(
            json::serialize(update_protocol::testing::manifest_for(channel, version, installer)));
        // The leading slash is cut off because appending an absolute path would replace `temp /
        // "www"` instead of extending it.
        write_tree_file(temp / "www" / std::string(k_endpoint_path).substr(1), envelope);
    }

    dispatch::CommandOutcome call(std::string_view name, std::string_view arguments = "{}") {
        // Uses the current `bodies`, so a test must assign them first, after its last change to
        // `options`.
        return call_body(bodies, name, arguments);
    }

    // What downloads left below the updates folder: download folders and their files.
    std::vector<std::string> download_files() const {
        std::vector<std::string> files;
        // Before the first download the updates folder may not exist; the error code turns that
        // into an empty listing instead of an exception.
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(temp / "product" / "updates", ignored)) {
            // The network error record lives in the same folder and is expected after some
            // failures, so it does not count as a leftover.
            if (entry.path().filename() != "last-network-error.json") {
                files.push_back(entry.path().filename().string());
            }
        }
        return files;
    }

    update_protocol::testing::TestPublisher publisher;
    std::string envelope;
    UpdateOptions options;
    dispatch::CommandBodies bodies;
    std::vector<std::string> stages;
    // What the user does while a download runs, seen from its progress events.
    enum class Interruption { none, cancel_on_first_event, leave_home_while_verifying };
    Interruption interruption = Interruption::none;
    // -1 means that no exit was requested. Atomic because the exit callback runs on a pool thread
    // while the test polls the value.
    std::atomic<int> exit_code{-1};

private:
    std::mutex m_events_mutex;
};

// Follows one offer through all three commands, checking at each step what was passed on: the
// manifest, the installer on disk, and the request for the launcher.
TEST_F(UpdateCommandsTest, ChecksDownloadsAndHandsTheVerifiedInstallerOver) {
    LoopbackServer server({{installer_path("1.0.77"), CannedResponse{200, k_installer, ""}}}, temp / "www");
    publish(server, "1.0.77");
    bodies = update_command_bodies(options);

    const dispatch::CommandOutcome checked = call("app_update_check", R"({"manual":true})");
    ASSERT_TRUE(checked) << text_of(checked);
    EXPECT_EQ(checked->as_object().find("version")->as_string(), "1.0.77");
    EXPECT_EQ(checked->as_object().find("size")->as_u64(), k_installer.size());
    ASSERT_FALSE(server.received().empty());
    // Every header line ends in a line break once the head's own last one is given back.
    const std::string check_request = server.received().front().head + "\r\n";
    EXPECT_NE(check_request.find("Cache-Control: no-cache\r\n"), std::string::npos) << check_request;
    EXPECT_NE(check_request.find("User-Agent: Zarn/" + std::string(version::k_application_version) + "\r\n"),
              std::string::npos)
        << check_request;

    EXPECT_EQ(text_of(call("app_update_download")), "null");
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), "downloading");
    EXPECT_EQ(stages.back(), "verifying");
    // Downloading events may repeat with the number of pieces and the timing, so only the first
    // and last stage and the single "verifying" event are fixed.
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "verifying"), 1);
    const std::filesystem::path installer = update.downloaded.lock()->value().installer;
    EXPECT_EQ(installer.filename(), "setup.tar.gz");
    // Two parents up, because a randomly named folder lies between the updates folder and the
    // installer.
    EXPECT_EQ(installer.parent_path().parent_path(), temp / "product" / "updates");
    EXPECT_EQ(read_file(installer), k_installer);

    const std::filesystem::path request = temp / "request.json";
    // Set after the download, as only the install command needs it.
    environment["ZARN_UPDATE_REQUEST_PATH"] = request.string();
    EXPECT_EQ(text_of(call("app_update_install")), "null");
    const records::UpdateInstallRequest written =
        json::read_document<records::UpdateInstallRequest>(read_file(request)).value();
    EXPECT_EQ(written.schema, 1u);
    EXPECT_EQ(written.install_root, (temp / "install").string());
    EXPECT_EQ(written.installer, installer.string());
    EXPECT_EQ(written.envelope, envelope);
    EXPECT_EQ(written.current_version, version::k_application_version);
    // The exit is scheduled on the pool, so it can come after the command has answered; the test
    // waits for it instead of reading once.
    EXPECT_TRUE(zarn::testing::eventually([&] { return exit_code.load() == 0; }));

    // A request already there is never replaced.
    EXPECT_TRUE(text_of(call("app_update_install")).starts_with("无法安排升级：File exists"));
    // The error alone would not prove that the file survived, so the content is compared with the
    // first request too.
    EXPECT_EQ(json::read_document<records::UpdateInstallRequest>(read_file(request)).value(), written);
}

// After each kind of refused or empty check, a download must still say that a check is needed.
// That shows the check stored no offer, beyond merely answering correctly.
TEST_F(UpdateCommandsTest, RefusedOffersLeaveNothingToDownload) {
    const struct {
        const char* name;
        std::string version;
        // A route given for the endpoint answers in place of the envelope that `publish` puts
        // below `www`.
        std::map<std::string, CannedResponse> routes;
        std::function<void(std::string&)> tamper;
        std::string check;
    } cases[] = {
        {"flipped signature byte",
         "1.0.77",
         {},
         [](std::string& e) {
             // The searched text is 13 characters long, so adding 14 lands on the second character
             // of the signature.
             const std::size_t at = e.find("\"signature\":\"") + 14;
             // Picks a digit different from the present one in either case, so the signature is
             // certain to change while its length stays the same.
             e[at] = e[at] == '0' ? '1' : '0';
         },
         "更新签名验证失败，未下载或运行安装包"},
        {"current version", std::string(version::k_application_version), {}, nullptr, "null"},
        {"older version", "1.0.75", {}, nullptr, "null"},
        {"redirect",
         "1.0.77",
         {{std::string(k_endpoint_path), CannedResponse{302, "", "Location: /elsewhere\r\n"}}},
         nullptr,
         "更新服务暂不可用（302 Found）"},
        {"nothing published",
         "1.0.77",
         {{std::string(k_endpoint_path), CannedResponse{204, "", ""}}},
         nullptr,
         "null"},
        {"service unavailable",
         "1.0.77",
         {{std::string(k_endpoint_path), CannedResponse{503, "busy", ""}}},
         nullptr,
         "更新服务暂不可用（503 Service Unavailable）"},
        {"envelope of 65,537 bytes",
         "1.0.77",
         {{std::string(k_endpoint_path), CannedResponse{200, std::string(65537, ' '), ""}}},
         nullptr,
         "更新清单过大"},
    };
    // The fixture and its records live through the whole loop, so an offer wrongly stored by one
    // case would also show up in the downloads of the later ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.routes, temp / "www");
        publish(server, c.version);
        if (c.tamper) {
            c.tamper(envelope);
            // `publish` has already written the intact envelope, so the altered one must be
            // written over it before the check runs.
            write_file(temp / "www" / std::string(k_endpoint_path).substr(1), envelope);
        }
        bodies = update_command_bodies(options);
        EXPECT_EQ(text_of(call("app_update_check", R"({"manual":true})")), c.check);
        EXPECT_EQ(text_of(call("app_update_download")), "请先检查更新");
        EXPECT_TRUE(download_files().empty());
    }
}

// Each case breaks the download at another stage: at the head, during the body, or in
// verification. All must end alike, with no file, no folder and no recorded installer.
TEST_F(UpdateCommandsTest, FailedDownloadsLeaveNoInstaller) {
    // 300,002 bytes. When the length is announced the head is refused; when it is not, the
    // transfer completes and verification finds the shortfall.
    const std::string short_body = k_installer.substr(0, k_installer.size() - 1);
    const struct {
        const char* name;
        CannedResponse response;
        Interruption interruption;
        std::string message;
    } cases[] = {
        {"one byte short, announced", CannedResponse{200, short_body, ""}, Interruption::none,
         "安装包大小与发布清单不符"},
        {"one byte short, unannounced", CannedResponse{200, short_body, "", false}, Interruption::none,
         "安装包大小不符，请重新下载"},
        {"one byte more, unannounced", CannedResponse{200, k_installer + "x", "", false}, Interruption::none,
         "下载内容超过发布清单大小"},
        {"a redirect", CannedResponse{302, "", "Location: /elsewhere\r\n"}, Interruption::none,
         "安装包下载失败（302 Found）"},
        {"stalled body", CannedResponse{200, k_installer, "", true, std::nullopt, 1000}, Interruption::none,
         "下载连接超时，请重试"},
        {"closed mid-body", CannedResponse{200, k_installer.substr(0, 1000), "", true, k_installer.size()},
         Interruption::none, "下载连接中断：更新连接中断，请重试。"},
        {"canceled while stalled", CannedResponse{200, k_installer, "", true, std::nullopt, 1000},
         Interruption::cancel_on_first_event, "已取消下载"},
        {"home page left while verifying", CannedResponse{200, k_installer, ""},
         Interruption::leave_home_while_verifying, "已取消下载"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server({{installer_path("1.0.77"), c.response}}, temp / "www");
        publish(server, "1.0.77");
        bodies = update_command_bodies(options);
        ASSERT_TRUE(call("app_update_check", R"({"manual":true})"));
        // Set after the check, just before the download whose progress events act on it.
        interruption = c.interruption;
        const std::string outcome = text_of(call("app_update_download"));
        // Only the beginning is compared, because a network failure appends further details to its
        // message.
        EXPECT_TRUE(outcome.starts_with(c.message)) << outcome;
        // Also proves that the random folder is gone, since the listing includes folders as well
        // as files.
        EXPECT_TRUE(download_files().empty());
        EXPECT_FALSE(update.downloaded.lock()->has_value());
        // Both flags are restored because the next case uses the same state, and a leftover cancel
        // or inactive page would be taken for its own interruption.
        update.cancel_requested.store(false);
        update.home_page_active.store(true);
    }
}

TEST_F(UpdateCommandsTest, AnUnreachableServiceIsRecordedWithItsHint) {
    // Started only to obtain a real address. It is shut down after publishing, so the check
    // connects to a port where nothing listens any more.
    std::optional<LoopbackServer> closed(std::in_place, std::map<std::string, CannedResponse>{});
    publish(*closed, "1.0.77");
    closed.reset();
    bodies = update_command_bodies(options);
    const std::string message = text_of(call("app_update_check", R"({"manual":true})"));
    EXPECT_TRUE(message.starts_with(
        "暂时无法检查更新：无法连接更新服务器；请检查网络、代理或防火墙设置。\n详细原因："))
        << message;
    const json::Value record =
        json::parse(read_file(temp / "product" / "updates" / "last-network-error.json")).value();
    // The operation is the wording for a check that never received a response head, not the one
    // for a failed read of the manifest.
    EXPECT_EQ(record.as_object().find("operation")->as_string(), "暂时无法检查更新");
    EXPECT_TRUE(record.as_object().find("connect")->as_bool());
}

// Lifts the obstacles to an install one at a time, so each refusal is seen with the earlier
// conditions already met: no download, no launcher, a running build, and a foreign package.
TEST_F(UpdateCommandsTest, InstallWaitsForBuildsAndNeedsTheLauncher) {
    LoopbackServer server({{installer_path("1.0.77"), CannedResponse{200, k_installer, ""}}}, temp / "www");
    publish(server, "1.0.77");
    bodies = update_command_bodies(options);
    EXPECT_EQ(text_of(call("app_update_install")), "请先下载并验证更新");
    ASSERT_TRUE(call("app_update_check", R"({"manual":true})"));
    ASSERT_TRUE(call("app_update_download"));
    EXPECT_EQ(text_of(call("app_update_install")), "请从 Zarn 启动器启动软件后更新");
    environment["ZARN_UPDATE_REQUEST_PATH"] = (temp / "request.json").string();
    {
        // The registration lasts until the end of this block, so the build no longer stands in the
        // way of the last install attempt.
        auto build =
            engine::processes::register_foreground_build(foreground, "f47ac10b-58cc-4372-a567-0e02b2c3d479");
        ASSERT_TRUE(build) << build.error().message;
        EXPECT_EQ(text_of(call("app_update_install")), "请等待编译或上传完成后再升级");
    }
    // Differs from the accepted id only in case, showing that the comparison is exact.
    write_file(temp / "install" / "package-id.txt", "zarn-v91-alpha-current-user");
    EXPECT_EQ(text_of(call("app_update_install")), "当前安装不支持自动升级，请使用完整安装包");
    EXPECT_FALSE(std::filesystem::exists(temp / "request.json"));
    // Together with the missing request file this shows that refused installs have no side
    // effects: nothing was handed over and no exit was requested.
    EXPECT_EQ(exit_code.load(), -1);
}

}  // namespace
}  // namespace zarn::app::update
