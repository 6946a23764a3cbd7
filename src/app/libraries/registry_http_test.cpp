#include "app/libraries/registry_http.hpp"

#include <gtest/gtest.h>

#include "platform/http/loopback_server.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::libraries {
namespace {

namespace fs = std::filesystem;
using platform::http::testing::CannedResponse;
using platform::http::testing::LoopbackServer;

// A server that sends the head and a few bytes and then nothing: the GET ends at its time limit,
// whether it keeps the body or streams it to a file, also after a redirect.
TEST(RegistryHttp, AServerThatStopsSendingEndsTheGetAtItsTimeLimit) {
    testing::TempDir temp;
    CannedResponse stalled;
    stalled.body = std::string(4096, 'x');
    stalled.stall_after = 16;
    CannedResponse redirect;
    redirect.status = 302;
    redirect.extra_headers = "Location: /stalled.zip\r\n";
    LoopbackServer server({{"/stalled.zip", stalled}, {"/moved.zip", redirect}});
    HttpGetOptions options;
    options.total_time = std::chrono::milliseconds(500);
    for (const std::string path : {"/stalled.zip", "/moved.zip"}) {
        for (const bool to_file : {false, true}) {
            SCOPED_TRACE(path + (to_file ? " to a file" : " in memory"));
            const auto reply = http_get(server.base_url() + path, options,
                                        to_file ? std::optional<fs::path>(temp / "body") : std::nullopt);
            ASSERT_FALSE(reply);
            EXPECT_FALSE(reply.error().message.empty());
        }
    }
}

}  // namespace
}  // namespace zarn::app::libraries
