/*
 * Runs HttpStream against a local scripted service and checks the URL helpers on fixed strings.
 * Each stream test scripts an answer for a path, opens a stream to it and steps through head and
 * body, comparing what the client sees with what the service recorded. Several answers are held
 * open on purpose, to tell a stream that delivers as it goes from one that waits for the end.
 */
#include "platform/http/http_stream.hpp"

#include <gtest/gtest.h>

#include "platform/http/url_parts.hpp"
#include "tests/support/llm_standin.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::platform::http {
namespace {

using zarn::testing::eventually;
using zarn::testing::LlmStandIn;
using zarn::testing::StandInAnswer;

// The limit of 30 seconds makes a stream that hangs end as a failure instead of blocking the test
// run.
HttpCall post(const std::string& url, std::chrono::milliseconds total = std::chrono::seconds(30)) {
    return HttpCall{HttpMethod::post,
                    url,
                    {"Authorization: Bearer k-1", "Content-Type: application/json"},
                    R"({"stream":true})",
                    total};
}

TEST(HttpStream, HandsOverEachPieceWhileTheServiceStillSends) {
    LlmStandIn service;
    // The 3 is the number of pieces after which the service holds the answer open until `release`.
    service.script("/chat", StandInAnswer{200, "text/event-stream", {"one ", "two ", "three "}, 3, ""});
    auto stream = HttpStream::open(post(service.base_url() + "/chat"));
    ASSERT_TRUE(stream) << stream.error().message;
    ASSERT_EQ(stream->wait_head(nullptr).kind, StreamStep::Kind::end);
    EXPECT_EQ(stream->status(), 200);
    std::string received;
    // Counts bytes, 14 in total, and not steps, because curl may join or split the pieces on their
    // way.
    while (received.size() < std::string("one two three ").size()) {
        const StreamStep step = stream->next_chunk(nullptr);
        ASSERT_EQ(step.kind, StreamStep::Kind::data);
        received += step.bytes;
    }
    // All three pieces arrived although the service has not finished its answer. It marks the hold
    // just after sending the last piece, and a release before that would be lost.
    ASSERT_TRUE(eventually([&] { return service.holding(); }));
    EXPECT_EQ(received, "one two three ");
    service.release();
    // The end can only come after the release, which shows that the pieces above were not
    // delivered by a finished transfer.
    EXPECT_EQ(stream->next_chunk(nullptr).kind, StreamStep::Kind::end);

    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"stream":true})");
    EXPECT_NE(seen[0].head.find("Authorization: Bearer k-1"), std::string::npos);
}

TEST(HttpStream, AStopEndsTheWaitAndClosingTheStreamClosesTheConnection) {
    LlmStandIn service;
    service.script("/chat", StandInAnswer{200, "text/event-stream", {"a"}, 1, ""});
    auto stream = HttpStream::open(post(service.base_url() + "/chat"));
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->wait_head(nullptr).kind, StreamStep::Kind::end);
    ASSERT_EQ(stream->next_chunk(nullptr).kind, StreamStep::Kind::data);
    // The wait ends once the service holds its answer open.
    EXPECT_EQ(stream->next_chunk([&] { return service.holding(); }).kind, StreamStep::Kind::stopped);
    // A stop ends only the wait: the connection stays open until the stream itself is destroyed.
    EXPECT_FALSE(service.client_closed());
    // Storing an error destroys the HttpStream held by the result, which closes its connection.
    stream = std::unexpected(Error{"dropped"});
    EXPECT_TRUE(eventually([&] { return service.client_closed(); }));
}

TEST(HttpStream, ARedirectReachesTheCallerUnfollowed) {
    LlmStandIn service;
    service.script("/chat",
                   StandInAnswer{302, "text/plain", {"moved"}, std::nullopt, "Location: /elsewhere\r\n"});
    auto stream = HttpStream::open(post(service.base_url() + "/chat"));
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->wait_head(nullptr).kind, StreamStep::Kind::end);
    EXPECT_EQ(stream->status(), 302);
    EXPECT_EQ(stream->next_chunk(nullptr).bytes, "moved");
    EXPECT_EQ(stream->next_chunk(nullptr).kind, StreamStep::Kind::end);
    // A followed redirect would have shown up as a second request.
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST(HttpStream, TheTotalTimeBoundsAStalledAnswer) {
    LlmStandIn service;
    service.script("/chat", StandInAnswer{200, "text/event-stream", {"a"}, 1, ""});
    // The 300 ms cover the whole exchange: the head and "a" arrive within them, and the held
    // answer uses up the rest.
    auto stream = HttpStream::open(post(service.base_url() + "/chat", std::chrono::milliseconds(300)));
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->wait_head(nullptr).kind, StreamStep::Kind::end);
    EXPECT_EQ(stream->next_chunk(nullptr).kind, StreamStep::Kind::data);
    const StreamStep step = stream->next_chunk(nullptr);
    EXPECT_EQ(step.kind, StreamStep::Kind::failed);
    EXPECT_FALSE(step.bytes.empty());
}

TEST(HttpStream, AnUnreachableServiceFailsBeforeTheHead) {
    // Expects nothing to listen on port 1. `open` still succeeds because it does not connect, so
    // the refusal appears in `wait_head`.
    auto stream = HttpStream::open(post("http://127.0.0.1:1/chat"));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->wait_head(nullptr).kind, StreamStep::Kind::failed);
}

TEST(HttpUrls, LoopbackHosts) {
    // LOCALHOST passes only if the parser lowers the host's case, and 127.example.com checks that
    // a name with the loopback prefix is not taken for an address.
    const std::pair<const char*, bool> cases[] = {
        {"http://LOCALHOST:8080/v1", true},  {"http://127.0.0.2/x", true},       {"http://[::1]:9/x", true},
        {"https://127.example.com/", false}, {"https://api.example.com", false}, {"not a url", false},
    };
    for (const auto& [url, loopback] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(is_loopback_url(url), loopback);
    }
}

TEST(HttpUrls, PartsAndPathReplacement) {
    // Scheme and host come back in lower case, and a bare "?" with nothing after it still counts
    // as a query.
    const auto parts = parse_url("HTTPS://user:pw@Host.example:8443/v1/x?");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->host, "host.example");
    EXPECT_EQ(parts->port, "8443");
    EXPECT_TRUE(parts->has_user && parts->has_password && parts->has_query);
    EXPECT_FALSE(parts->has_fragment);
    // Only the path changes; the query stays.
    EXPECT_EQ(replace_url_path("https://h/v1/responses?a=1", "/v1/chat/completions"),
              "https://h/v1/chat/completions?a=1");
    EXPECT_FALSE(parse_url("not a url"));
}

}  // namespace
}  // namespace zarn::platform::http
