#include "platform/http/http_client.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <fmt/format.h>

#include "platform/http/loopback_guard.hpp"
#include "platform/http/loopback_server.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::http {
namespace {

using testing::CannedResponse;
using testing::LoopbackServer;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_file;

constexpr TransferLimits k_limits{1024 * 1024, std::chrono::seconds(30), 5};

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        entries.push_back(entry.path().filename());
    }
    return entries;
}

TEST(HttpDownload, WritesTheBodyAndReportsProgress) {
    LoopbackServer server({{"/index.json", CannedResponse{200, std::string(5000, 'x'), ""}}});
    TempDir temp;
    // A leftover of a download whose process died.
    write_file(temp / ".index.json.zarn-download-0123456789abcdef0123456789abcdef.tmp", "partial");
    std::vector<Progress> seen;
    DownloadRequest request{server.base_url() + "/index.json", temp / "index.json", k_limits,
                            [&](const Progress& progress) { seen.push_back(progress); }, nullptr};
    auto written = download_to_file(request);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(*written, 5000u);
    EXPECT_EQ(read_file(temp / "index.json"), std::string(5000, 'x'));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (Progress{5000, 5000}));
    EXPECT_EQ(folder_entries(temp.path()).size(), 1u);
}

TEST(HttpDownload, ReportsAnUnknownTotal) {
    LoopbackServer server({{"/stream", CannedResponse{200, std::string(300000, 's'), "", false}}});
    TempDir temp;
    std::vector<Progress> seen;
    DownloadRequest request{server.base_url() + "/stream", temp / "stream", k_limits,
                            [&](const Progress& progress) { seen.push_back(progress); }, nullptr};
    ASSERT_TRUE(download_to_file(request));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().total, std::nullopt);
    EXPECT_EQ(seen.back().received, 300000u);
}

TEST(HttpDownload, ReadsFileUrls) {
    TempDir temp;
    write_file(temp / "source.bin", "payload");
    auto body = fetch_to_memory("file://" + (temp / "source.bin").string(), k_limits);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, "payload");
}

TEST(HttpDownload, FailuresLeaveNothingAndKeepTheOldFile) {
    LoopbackServer server({
        {"/big", CannedResponse{200, std::string(2048, 'b'), ""}},
        {"/big-unannounced", CannedResponse{200, std::string(2048, 'b'), "", false}},
        {"/to-file", CannedResponse{302, "", "Location: file:///etc/passwd\r\n"}},
        {"/to-ftp", CannedResponse{301, "", "Location: ftp://127.0.0.1/x\r\n"}},
    });
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/missing", "server responded with status 404"},
        {"/big", "larger than 1024 bytes"},
        {"/big-unannounced", "larger than 1024 bytes"},
        {"/to-file", "only http and https addresses are allowed"},
        {"/to-ftp", "only http and https addresses are allowed"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.path);
        TempDir temp;
        write_file(temp / "target", "old");
        DownloadRequest request{server.base_url() + item.path, temp / "target",
                                TransferLimits{1024, std::chrono::seconds(30), 5}, nullptr, nullptr};
        auto written = download_to_file(request);
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().message.find(item.expected), std::string::npos) << written.error().message;
        EXPECT_EQ(read_file(temp / "target"), "old");
        EXPECT_EQ(folder_entries(temp.path()).size(), 1u);
    }
}

TEST(HttpDownload, FollowsHttpRedirectsAndHonoursCancel) {
    LoopbackServer server({
        {"/old", CannedResponse{302, "", "Location: /new\r\n"}},
        {"/new", CannedResponse{200, "moved", ""}},
    });
    auto body = fetch_to_memory(server.base_url() + "/old", k_limits);
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, "moved");

    TempDir temp;
    DownloadRequest request{server.base_url() + "/new", temp / "x", k_limits, nullptr, [] { return true; }};
    auto written = download_to_file(request);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Download canceled");
    EXPECT_TRUE(folder_entries(temp.path()).empty());
}

// With the test setting, a transfer reaches this machine only: another host is refused before any name
// lookup, an address a redirect leads to before connecting, and each attempt is kept for the test.
TEST(HttpDownload, TheLoopbackOnlySettingRefusesAndRecordsEveryOtherHost) {
    TempDir temp;
    const std::string record = (temp / "network-refused.log").string();
    const std::string setting(k_loopback_only_setting);
    std::optional<zarn::testing::ScopedEnvironment> guarded(std::in_place, setting.c_str(), record);
    LoopbackServer server({
        {"/index.json", CannedResponse{200, "here", ""}},
        {"/away", CannedResponse{302, "", "Location: http://192.0.2.7:8080/index.json\r\n"}},
    });
    const auto local = fetch_to_memory(server.base_url() + "/index.json", k_limits);
    const auto public_host =
        fetch_to_memory("https://espressif.github.io/arduino-esp32/package_esp32_index.json", k_limits);
    const auto redirected = fetch_to_memory(server.base_url() + "/away", k_limits);
    PostRequest feedback;
    feedback.url = "http://203.0.113.9/feedback";
    const auto posted = post(feedback);
    guarded.reset();
    ASSERT_TRUE(local) << local.error().message;
    EXPECT_EQ(*local, "here");
    ASSERT_FALSE(public_host);
    EXPECT_EQ(public_host.error().message,
              "Refused to reach espressif.github.io: this instance may reach loopback addresses only");
    EXPECT_FALSE(redirected);
    EXPECT_FALSE(posted);
    EXPECT_EQ(read_file(record), "espressif.github.io\n192.0.2.7\n203.0.113.9\n");
}

TEST(HttpDownload, RefusesOtherSchemesBeforeConnecting) {
    auto body = fetch_to_memory("ftp://user:secret@127.0.0.1/x?token=1", k_limits);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message,
              "Cannot download ftp://127.0.0.1/x: only http and https addresses are allowed");
}

// What one streamed GET showed its handlers, and how it ended.
struct StreamLog {
    std::optional<ResponseHead> head;
    std::string body;
    std::string end;
};

StreamLog stream_log(const std::string& url, const std::function<Flow()>& on_tick = nullptr) {
    StreamLog log;
    StreamHandlers handlers{[&](const ResponseHead& head) {
                                log.head = head;
                                return Flow::go_on;
                            },
                            [&](std::string_view piece) {
                                log.body.append(piece);
                                return Flow::go_on;
                            },
                            on_tick, std::chrono::milliseconds(20)};
    const auto ended = stream_get(StreamRequest{url, {"X-Test: 1"}, "test"}, handlers);
    if (!ended) {
        const TransferFailure& failure = ended.error();
        log.end =
            fmt::format("failed{}{}", failure.timeout ? " timeout" : "", failure.connect ? " connect" : "");
    } else {
        log.end = *ended == StreamEnd::completed ? "completed" : "stopped";
    }
    return log;
}

TEST(HttpStream, HandsOverHeadAndBodyAndFollowsNoRedirect) {
    LoopbackServer server({
        {"/doc", CannedResponse{200, "hello", ""}},
        {"/unannounced", CannedResponse{200, "hello", "", false}},
        {"/moved", CannedResponse{302, "", "Location: /doc\r\n"}},
        {"/away", CannedResponse{301, "", "location:  //other.example/x?y=1 \r\n"}},
        {"/cut", CannedResponse{200, "hel", "", true, 5}},
        {"/held", CannedResponse{200, "hello", "", true, std::nullopt, 2}},
    });
    const struct {
        std::string path;
        long status;
        std::optional<std::uint64_t> length;
        std::string body;
        std::string end;
        std::optional<std::string> location = std::nullopt;
    } cases[] = {
        {"/doc", 200, 5, "hello", "completed"},
        {"/unannounced", 200, std::nullopt, "hello", "completed"},
        {"/moved", 302, 0, "", "completed", server.base_url() + "/doc"},
        {"/away", 301, 0, "", "completed", "http://other.example/x?y=1"},
        {"/cut", 200, 5, "hel", "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const StreamLog log = stream_log(server.base_url() + c.path);
        ASSERT_TRUE(log.head);
        EXPECT_EQ(log.head->status, c.status);
        EXPECT_EQ(log.head->length, c.length);
        EXPECT_EQ(log.body, c.body);
        EXPECT_EQ(log.end, c.end);
        EXPECT_EQ(log.head->location, c.location);
    }

    // A held body still ticks: the caller can end it although nothing arrives.
    const StreamLog held = stream_log(server.base_url() + "/held", [] { return Flow::stop; });
    EXPECT_EQ(held.end, "stopped");
    EXPECT_EQ(reason_phrase(302), "Found");
    EXPECT_EQ(reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(reason_phrase(299), "<unknown status code>");
}

TEST(HttpStream, ClassifiesARefusedConnection) {
    // A port that was just free: nothing listens there.
    std::string url;
    {
        LoopbackServer closed({});
        url = closed.base_url() + "/x";
    }
    const StreamLog log = stream_log(url);
    EXPECT_FALSE(log.head);
    EXPECT_EQ(log.end, "failed connect");
}

TEST(HttpUrls, RedactsAndResolves) {
    EXPECT_EQ(redact_url("https://user:pw@example.com:8080/a/b.json?key=s#f"),
              "https://example.com:8080/a/b.json");
    EXPECT_EQ(redact_url("http://example.com/a@b"), "http://example.com/a@b");
    EXPECT_EQ(resolve_url("http://h:1/dir/index.json?x=1", "a.tar.bz2"), "http://h:1/dir/a.tar.bz2");
    EXPECT_EQ(resolve_url("http://h:1/dir/index.json", "/top.zip"), "http://h:1/top.zip");
    EXPECT_EQ(resolve_url("file:///srv/pkg/index.json", "a.tar.bz2"), "file:///srv/pkg/a.tar.bz2");
    EXPECT_EQ(resolve_url("http://h/index.json", "https://other/x.zip"), "https://other/x.zip");
    EXPECT_EQ(resolve_url("http://h", "x.zip"), "http://h/x.zip");
}

// An index reaches the web only: its own archives below a file: index's folder, nothing else on this
// machine, and the refusal is the same text whatever lies at the address.
TEST(HttpUrls, AnIndexNamesArchivesOnTheWebOrBelowItsOwnFolder) {
    const std::string web = "http://127.0.0.1:8/dir/index.json";
    const std::string local = "file:///srv/pkg/index.json";
    const struct {
        std::string index;
        std::string reference;
        std::string address;  // empty: refused
    } rows[] = {
        {web, "a.tar.bz2", "http://127.0.0.1:8/dir/a.tar.bz2"},
        {web, "../up/a.tar.bz2", "http://127.0.0.1:8/dir/../up/a.tar.bz2"},
        {web, "https://cdn.example/a.zip", "https://cdn.example/a.zip"},
        {local, "a.tar.bz2", "file:///srv/pkg/a.tar.bz2"},
        {local, "tools/a.tar.bz2", "file:///srv/pkg/tools/a.tar.bz2"},
        {local, "http://127.0.0.1:8/a.zip", "http://127.0.0.1:8/a.zip"},
        // A file: address, in any spelling, from any index.
        {web, "file:///home/u/.ssh/id_rsa", ""},
        {local, "file:///home/u/.ssh/id_rsa", ""},
        {local, "FILE:///dev/zero", ""},
        {web, "file:/etc/passwd", ""},
        // What climbs out of a file: index's folder, or could once decoded.
        {local, "../../home/u/.ssh/id_rsa", ""},
        {local, "tools/../../x", ""},
        {local, "/etc/passwd", ""},
        {local, "//server/share/a.zip", ""},
        {local, "%2e%2e/x", ""},
        {local, "./a.tar.bz2", ""},
        {local, "a.tar.bz2?x", ""},
        // Another scheme.
        {web, "ftp://127.0.0.1/a.zip", ""},
        {web, "data:text/plain,x", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index + " " + row.reference);
        const auto address = archive_address(row.index, row.reference);
        if (row.address.empty()) {
            ASSERT_FALSE(address);
            EXPECT_EQ(address.error().message, "the archive address " + redact_url(row.reference) + " is refused");
        } else {
            ASSERT_TRUE(address) << address.error().message;
            EXPECT_EQ(*address, row.address);
        }
    }
}

// A declared size the disk cannot take is refused before the server is asked for anything.
TEST(HttpDownload, ADeclaredSizeTheDiskCannotTakeIsNeverAskedFor) {
    LoopbackServer server({{"/zero.tar.bz2", CannedResponse{200, std::string(4096, '\0'), ""}}});
    TempDir temp;
    const auto free = std::filesystem::space(temp.path()).available;
    DownloadRequest request{server.base_url() + "/zero.tar.bz2", temp / "zero.tar.bz2", k_limits, nullptr, nullptr,
                            free + 1024 * 1024 * 1024};
    const auto written = download_to_file(request);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message,
              fmt::format("Cannot download {}/zero.tar.bz2: {} bytes do not fit on the disk of {}", server.base_url(),
                          *request.declared_bytes, temp.path().string()));
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(folder_entries(temp.path()).empty());
    // One that fits is fetched.
    request.declared_bytes = 4096;
    EXPECT_EQ(download_to_file(request).value_or(0), 4096u);
}

PostRequest post_to(const LoopbackServer& server, std::string* body) {
    PostRequest request;
    request.url = server.base_url() + "/build";
    request.headers = {"Authorization: Bearer abc", "Content-Type: application/json"};
    request.body = std::string(2 * 1024 * 1024, 'b');  // past the size where curl would wait for 100
    request.total_time = std::chrono::seconds(30);
    request.on_body = [body](std::string_view piece) -> Result<void> {
        body->append(piece);
        return {};
    };
    return request;
}

TEST(HttpPost, SendsHeadersAndBodyAndHandsBackStatusTypeAndBody) {
    LoopbackServer server(
        {{"/build", CannedResponse{418, "answer", "content-type:  application/x-ndjson; charset=a \r\n"}}});
    std::string body;
    auto answer = post(post_to(server, &body));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 418);
    EXPECT_EQ(answer->content_type, "application/x-ndjson; charset=a");
    EXPECT_EQ(body, "answer");
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].head.starts_with("POST /build HTTP/1.1\r\n"));
    EXPECT_NE(received[0].head.find("\r\nAuthorization: Bearer abc"), std::string::npos);
    EXPECT_EQ(received[0].body, std::string(2 * 1024 * 1024, 'b'));
}

TEST(HttpPost, StopsAtTheFirstRefusedPieceAndFollowsNoRedirect) {
    LoopbackServer server({{"/build", CannedResponse{200, "xy", ""}},
                           {"/moved", CannedResponse{302, "", "Location: /build\r\n"}}});
    std::string body;
    PostRequest request = post_to(server, &body);
    request.on_body = [](std::string_view) -> Result<void> { return fail("too much"); };
    auto refused = post(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "too much");

    request = post_to(server, &body);
    request.url = server.base_url() + "/moved";
    auto moved = post(request);
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(moved->content_type, std::nullopt);
    EXPECT_EQ(server.received().size(), 2u);
}

TEST(HttpPost, TellsARefusedConnectionFromOtherFailures) {
    std::string url;
    {
        LoopbackServer closed({});
        url = closed.base_url() + "/build";
    }
    std::string body;
    LoopbackServer unused({});
    PostRequest request = post_to(unused, &body);
    request.url = url;
    auto refused = post(request);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_connection_refused(refused.error())) << refused.error().message;
    EXPECT_FALSE(is_connection_refused(Error{"Cannot reach x: timeout"}));
}

TEST(HttpPost, AbandonsAStalledAnswerOnceTheCallerCancels) {
    LoopbackServer server({{"/build", CannedResponse{200, "0123456789", "", true, std::nullopt, 2}}});
    std::string body;
    PostRequest request = post_to(server, &body);
    int polls = 0;
    // Cancels only after the answer began, so the poll is seen while the peer holds the connection.
    request.is_canceled = [&] { return !body.empty() && ++polls > 1; };
    auto abandoned = post(request);
    ASSERT_FALSE(abandoned);
    EXPECT_EQ(abandoned.error().message, "Request canceled");
    EXPECT_EQ(body, "01");
}

}  // namespace
}  // namespace zarn::platform::http
