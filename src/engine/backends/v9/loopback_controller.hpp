#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/value.hpp"
#include "engine/documents/backend_config.hpp"
#include "engine/orchestrator/compile_request/compile_request.hpp"
#include "platform/http/http_client.hpp"

// The client side of a V9 engine that runs as a controller on 127.0.0.1: every call is a POST
// carrying the installation's bearer token, and the build answer is a stream of NDJSON frames.
namespace zarn::engine::backends::v9 {

struct LocalControllerEndpoint {
    std::string token;  // 64 lower-case hexadecimal digits; never logged
    std::uint16_t port = 0;
};

// Only a port outside the privileged range and a token of the required form are accepted.
Result<LocalControllerEndpoint> check_local_controller_endpoint(
    const documents::native_graph_backend::Config& config);

// The message with every carriage return and line feed turned into a blank, so it stays one line.
std::string flatten_activity_message(std::string_view message);

struct V9BuildAnswer {
    json::Value receipt;  // null when the result frame had none
    std::string diagnostics;
};

// The framing of one build answer, fed with the body as it arrives. Activity messages go to the
// sink at once; the one result frame is kept for `finish`.
class V9BuildStream {
public:
    V9BuildStream(std::string expected_request_id, orchestrator::BuildEventSink& sink);

    Result<void> feed(std::string_view bytes);
    Result<V9BuildAnswer> finish();

private:
    Result<void> handle_frame(std::string_view line);
    Result<void> handle_activity(const json::Object& frame);

    std::string m_expected_request_id;
    orchestrator::BuildEventSink& m_sink;
    std::string m_line;
    std::uint64_t m_total_bytes = 0;
    std::optional<V9BuildAnswer> m_result;
};

// Sends the request document and the sketch source and reads the streamed answer. A controller
// that refuses the connection is not a failure: the answer is a result that declines with
// "ENGINE_UNAVAILABLE", safe to fall back from. `is_canceled`, polled while the answer is awaited,
// abandons the exchange when it answers true.
Result<V9BuildAnswer> request_v9_loopback_build(const LocalControllerEndpoint& endpoint,
                                                const json::Value& request_document, std::string_view source,
                                                orchestrator::BuildEventSink& sink,
                                                platform::http::CancelCheck is_canceled = {});

// Ends the controller's export lease once the host has taken the artifacts.
Result<void> acknowledge_v9_export(const LocalControllerEndpoint& endpoint, std::string_view request_id,
                                   std::string_view source_sha256);

// Asks the controller to stop a build; its answer, or its failure, is not read.
void cancel_v9_request(const LocalControllerEndpoint& endpoint, std::string_view request_id);

}  // namespace zarn::engine::backends::v9
