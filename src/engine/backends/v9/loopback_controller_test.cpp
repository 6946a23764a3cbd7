/*
 * Tests the controller client at three levels: the endpoint check alone, the frame reader fed with
 * strings, and the three calls against a LoopbackServer that gives canned replies and records what
 * it received. The frame tests use "r1" as the expected id, which is also the id in
 * request_document. For a controller that is gone, a server is created and destroyed, and its port
 * is used afterwards. LineSink gathers the log lines so that their text and order can be compared.
 */
#include "engine/backends/v9/loopback_controller.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/version/version.hpp"
#include "platform/http/loopback_server.hpp"

namespace zarn::engine::backends::v9 {
namespace {

using platform::http::testing::CannedResponse;
using platform::http::testing::LoopbackServer;

// Has the required form of 64 lower-case hexadecimal digits, and serves as the valid token in the
// endpoint rows as well.
const std::string k_token(64, 'a');
// Ends with a line break because the canned replies take their extra headers as raw header text.
const std::string k_ndjson_type = "Content-Type: application/x-ndjson\r\n";

// Keeps each log line as its own copy, since the view it is given need not outlive the call.
// Progress reports are dropped.
class LineSink final : public orchestrator::BuildEventSink {
public:
    void log_line(std::string_view line) override { lines.emplace_back(line); }
    void progress(float, std::string_view) override {}
    std::vector<std::string> lines;
};

// The members are deliberately not in sorted order here, while the posted body is expected to have
// them sorted: "fqbn" moves ahead of "requestId".
json::Value request_document() {
    return *json::parse(R"j({"requestId":"r1","fqbn":"arduino:avr:uno","sourceSha256":"5e"})j");
}

// Builds the endpoint directly, without check_local_controller_endpoint, so the call tests do not
// depend on that check.
LocalControllerEndpoint endpoint_of(const LoopbackServer& server) {
    return {k_token, static_cast<std::uint16_t>(server.port())};
}

TEST(V9LoopbackEndpoint, TakesOnlyAnUnprivilegedPortAndALowerCaseHexToken) {
    struct Row {
        int port;
        std::string token;
        bool accepted;
    };
    // The rows sit on both sides of each limit: ports 1023 and 1024, and tokens of 63, 64 and 65
    // characters. The tokens ending in "A" and "g" have the right length and fail on that one
    // character alone.
    const Row rows[] = {
        {1024, k_token, true},
        {65535, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {1023, k_token, false},
        {0, k_token, false},
        {8080, std::string(63, 'a') + "A", false},
        {8080, std::string(63, 'a') + "g", false},
        {8080, std::string(63, 'a'), false},
        {8080, std::string(65, 'a'), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        documents::native_graph_backend::Config config;
        config.port = static_cast<std::uint16_t>(row.port);
        config.token = row.token;
        auto endpoint = check_local_controller_endpoint(config);
        ASSERT_EQ(endpoint.has_value(), row.accepted);
        if (!row.accepted) {
            EXPECT_EQ(endpoint.error().message, "Invalid local controller endpoint");
        }
    }
}

TEST(V9BuildStream, ChecksEveryFrameAndKeepsTheOneResult) {
    const std::string result =
        R"j({"requestId":"r1","type":"result","diagnostics":"warn","receipt":{"success":true}})j";
    struct Row {
        std::vector<std::string> pieces;
        std::string error;  // empty: the stream gives the result
    };
    // An array of 65 messages, one more than a batch may hold. Each message is valid, so only the
    // count can be refused.
    std::string sixty_five = "[";
    for (int i = 0; i < 65; ++i) {
        sixty_five += i == 0 ? "\"m\"" : ",\"m\"";
    }
    sixty_five += "]";
    // The first row splits the result after ten characters and expects it to be joined again. The
    // row without a line feed is complete JSON and still counts as truncated. The long texts are
    // each one byte over their limit: 2049 against 2048, and 262145 against 256 * 1024 = 262144.
    // In the last row the first piece fills the 32 MiB exactly and is accepted; the single blank
    // after it fails.
    const std::vector<Row> rows = {
        {{result.substr(0, 10), result.substr(10) + "\n"}, ""},
        {{R"j({"requestId":"r1","type":"activity","messages":["a"]})j"
          "\n" +
          result + "\n"},
         ""},
        {{R"j({"requestId":"r2","type":"result"})j"
          "\n"},
         "Unexpected V9 frame identity/order"},
        {{result + "\n" +
          R"j({"requestId":"r1","type":"activity","messages":[]})j"
          "\n"},
         "Unexpected V9 frame identity/order"},
        {{"[1]\n"}, "Unexpected V9 frame identity/order"},
        {{result}, "Truncated V9 build stream"},
        {{R"j({"requestId":"r1","type":"activity","messages":[]})j"
          "\n"},
         "Incomplete V9 build stream"},
        {{R"j({"requestId":"r1","type":5})j"
          "\n"},
         "Unknown V9 build stream frame"},
        {{R"j({"requestId":"r1","type":"log"})j"
          "\n"},
         "Unknown V9 build stream frame"},
        {{R"j({"requestId":"r1","type":"activity"})j"
          "\n"},
         "Missing V9 activity"},
        {{R"j({"requestId":"r1","type":"activity","messages":)j" + sixty_five + "}\n"},
         "Oversized V9 activity batch"},
        {{R"j({"requestId":"r1","type":"activity","messages":[1]})j"
          "\n"},
         "Invalid V9 activity"},
        {{R"j({"requestId":"r1","type":"activity","messages":[")j" + std::string(2049, 'x') + "\"]}\n"},
         "Oversized V9 activity message"},
        {{R"j({"requestId":"r1","type":"result","diagnostics":")j" + std::string(262145, 'd') + "\"}\n"},
         "Oversized V9 build diagnostics"},
        {{std::string(32 * 1024 * 1024, ' '), " "}, "Oversized V9 build response"},
    };
    for (const Row& row : rows) {
        // Cut to 80 characters because some pieces are very long, one of them 32 MiB.
        SCOPED_TRACE(row.pieces.front().substr(0, 80));
        LineSink sink;
        V9BuildStream stream("r1", sink);
        Result<V9BuildAnswer> answer = fail("not reached");
        Result<void> fed;
        for (const std::string& piece : row.pieces) {
            // Stops at the first failure, as later pieces must not be fed to a stream that has
            // failed.
            if (fed = stream.feed(piece); !fed) {
                break;
            }
        }
        // An error from feed takes the place of the one from finish, so a row states its message
        // without saying which of the two gave it.
        answer = fed ? stream.finish() : std::unexpected(fed.error());
        if (row.error.empty()) {
            ASSERT_TRUE(answer) << answer.error().message;
            EXPECT_EQ(answer->diagnostics, "warn");
            EXPECT_EQ(json::write(answer->receipt), R"j({"success":true})j");
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().message, row.error);
        }
    }
}

TEST(V9BuildStream, ShowsEachActivityMessageOnOneLineAtOnceAndRefusesAnEmptyLine) {
    LineSink sink;
    V9BuildStream stream("r1", sink);
    ASSERT_TRUE(stream.feed(R"j({"requestId":"r1","type":"activity","messages":["a\r\nb","c"]})j"
                            "\n"));
    // The carriage return and the line feed each become a blank, hence two blanks between "a" and
    // "b". The lines are there although finish was not called, which shows that they are not held
    // back.
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"[V9 进度] a  b\n", "[V9 进度] c\n"}));
    EXPECT_FALSE(stream.feed("\n"));
}

TEST(V9LoopbackBuild, PostsTheAuthorizedRequestAndReadsTheStreamedResult) {
    // The diagnostics are the number 7 on purpose: a value that is not text gives empty
    // diagnostics and not a failure.
    const std::string body =
        R"j({"requestId":"r1","type":"activity","messages":["compiling"]})j"
        "\n"
        R"j({"requestId":"r1","type":"result","diagnostics":7,"receipt":{"success":true}})j"
        "\n";
    LoopbackServer server({{"/build", CannedResponse{200, body, k_ndjson_type, false}}});
    LineSink sink;
    auto answer = request_v9_loopback_build(endpoint_of(server), request_document(), "void setup(){}", sink);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->diagnostics, "");
    EXPECT_EQ(json::write(answer->receipt), R"j({"success":true})j");
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"[V9 进度] compiling\n"}));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].head.starts_with("POST /build HTTP/1.1\r\n"));
    for (const std::string& header :
         {"Authorization: Bearer " + k_token, std::string("Accept: application/x-ndjson"),
          std::string("X-ZARN-Diagnostics: 1"), std::string("Content-Type: application/json")}) {
        // Searching with a line break on both sides matches the whole header line, so a longer
        // value would not pass.
        EXPECT_NE(received[0].head.find("\r\n" + header + "\r\n"), std::string::npos) << header;
    }
    // The comparison is exact, so it fixes the sorted member order at both levels and the absence
    // of white space.
    EXPECT_EQ(
        received[0].body,
        R"j({"protocolVersion":1,"request":{"fqbn":"arduino:avr:uno","requestId":"r1","sourceSha256":"5e"},"source":"void setup(){}"})j");
}

TEST(V9LoopbackBuild, RefusesAnAnswerOfTheWrongStatusOrType) {
    // A valid result frame for the right id, which the stream would accept by itself. The refusal
    // below can therefore come only from the status or the type.
    const std::string body = R"j({"requestId":"r1","type":"result"})j"
                             "\n";
    const std::vector<CannedResponse> answers = {
        {200, body, "Content-Type: application/x-ndjson; charset=utf-8\r\n"},
        {200, body, "Content-Type: Application/x-ndjson\r\n"},
        {200, body, ""},
        {500, body, k_ndjson_type},
    };
    for (const CannedResponse& canned : answers) {
        SCOPED_TRACE(canned.status);
        LoopbackServer server({{"/build", canned}});
        LineSink sink;
        auto answer = request_v9_loopback_build(endpoint_of(server), request_document(), "", sink);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, "Invalid V9 controller response");
    }
    // This server has no replies prepared. The id is a number and not text, so the call has to
    // fail before anything is sent, and the empty record of requests confirms it.
    LoopbackServer server({});
    LineSink sink;
    auto missing =
        request_v9_loopback_build(endpoint_of(server), *json::parse(R"j({"requestId":1})j"), "", sink);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Missing request identity");
    EXPECT_TRUE(server.received().empty());
}

TEST(V9LoopbackBuild, AControllerThatIsNotListeningDeclinesSafely) {
    LocalControllerEndpoint endpoint;
    {
        // The server is gone at the end of this block, so its port no longer has a listener and
        // the connection is refused.
        LoopbackServer closed({});
        endpoint = endpoint_of(closed);
    }
    LineSink sink;
    auto answer = request_v9_loopback_build(endpoint, request_document(), "", sink);
    ASSERT_TRUE(answer) << answer.error().message;
    // The answer is a success that carries a failed receipt: the id, board and source hash come
    // from the request, and the error marks the fallback as possible.
    EXPECT_EQ(
        json::write(answer->receipt, json::Layout::compact_sorted),
        R"j({"engineVersion":")j" + std::string(version::k_application_version) +
            R"j(","error":{"code":"ENGINE_UNAVAILABLE","fallbackSafe":true,"message":"Local controller refused the connection"},"fqbn":"arduino:avr:uno","protocolVersion":1,"requestId":"r1","sourceSha256":"5e","success":false})j");
}

TEST(V9LoopbackExport, AcknowledgesOnlyWithASmallSuccessfulReply) {
    struct Row {
        CannedResponse reply;
        std::string error;
    };
    // The text around the padding takes 25 bytes, so the reply is 25 + 4072 = 4097 bytes, one over
    // the limit. The last row has a good body and fails on its status alone.
    const std::vector<Row> rows = {
        {{200, R"j({"success":true})j", ""}, ""},
        {{200, R"j({"success":true,"pad":")j" + std::string(4097 - 25, 'p') + "\"}", ""},
         "Oversized export acknowledgement"},
        {{200, R"j({"success":false})j", ""}, "V9 export lease acknowledgement failed"},
        {{200, R"j({"ok":true})j", ""}, "V9 export lease acknowledgement failed"},
        {{200, R"j({"success":"true"})j", ""}, "V9 export lease acknowledgement failed"},
        {{404, R"j({"success":true})j", ""}, "V9 export lease acknowledgement failed with status 404"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reply.body.substr(0, 40));
        // Guards the arithmetic of the rows: a reply is over 4096 bytes exactly when its row
        // expects the size error.
        ASSERT_EQ(row.reply.body.size() > 4096, row.error == "Oversized export acknowledgement");
        LoopbackServer server({{"/ack", row.reply}});
        auto acknowledged = acknowledge_v9_export(endpoint_of(server), "r1", "5e");
        ASSERT_EQ(acknowledged.has_value(), row.error.empty());
        if (!row.error.empty()) {
            EXPECT_EQ(acknowledged.error().message, row.error);
        }
        // The request is the same in each row, because the reply plays no part until it has been
        // sent.
        ASSERT_EQ(server.received().size(), 1u);
        EXPECT_EQ(server.received()[0].body, R"j({"requestId":"r1","sourceSha256":"5e","success":true})j");
    }
}

TEST(V9LoopbackCancel, ReachesTheControllerAndNeverFails) {
    // A reply of 500 with an empty body: the cancel has to return normally all the same.
    LoopbackServer server({{"/cancel", CannedResponse{500, "", ""}}});
    cancel_v9_request(endpoint_of(server), "r1");
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_TRUE(server.received()[0].head.starts_with("POST /cancel HTTP/1.1\r\n"));
    EXPECT_EQ(server.received()[0].body, R"j({"requestId":"r1"})j");
    LocalControllerEndpoint gone;
    {
        LoopbackServer closed({});
        gone = endpoint_of(closed);
    }
    // There is nothing to compare here; the test passes if the call returns although no one is
    // listening.
    cancel_v9_request(gone, "r1");
}

}  // namespace
}  // namespace zarn::engine::backends::v9
