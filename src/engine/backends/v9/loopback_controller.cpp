/*
 * Talks to the V9 controller over loopback HTTP: it starts a build, acknowledges an export or
 * cancels a request. All three calls build their POST in loopback_post and differ in how they
 * treat the reply. For a build, each piece of the body goes straight into a V9BuildStream, which
 * cuts it into lines, logs activity and holds the result; once the post has ended and its status
 * and type are accepted, finish hands that result over. The request id ties the frames to the
 * request, and a frame with another id ends the build with a failure. Size limits bound what is
 * kept from a reply.
 */
#include "engine/backends/v9/loopback_controller.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/json/members.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/version/version.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::engine::backends::v9 {

namespace {

// There is no matching upper bound to check, since a 16-bit port cannot exceed 65535.
constexpr std::uint16_t k_lowest_port = 1024;
constexpr std::size_t k_token_length = 64;
constexpr std::uint64_t k_max_build_answer_bytes = 32ull * 1024 * 1024;
constexpr std::size_t k_max_diagnostics_bytes = 256 * 1024;
constexpr std::size_t k_max_activity_messages = 64;
constexpr std::size_t k_max_activity_message_bytes = 2048;
constexpr std::size_t k_max_acknowledgement_bytes = 4096;
// Total time for a build, against a few seconds for the acknowledgement and the cancel, which only
// exchange small documents.
constexpr std::chrono::seconds k_build_time{1000};
constexpr std::chrono::seconds k_short_call_time{5};
constexpr std::string_view k_ndjson = "application/x-ndjson";

bool is_token_text(std::string_view token) {
    return token.size() == k_token_length && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Visible ASCII and tab only: anything else in the header is refused before it is compared.
bool is_visible_header_text(std::string_view text) {
    // A blank is 0x20 and so fails too: "application/x-ndjson; charset=utf-8" is already refused
    // here.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || (c >= 0x21 && c <= 0x7e); });
}

// Expects an endpoint that has passed check_local_controller_endpoint, because the token is copied
// into the header as it stands. The sorted layout makes the body independent of the order in which
// callers set the members. The caller still has to set on_body.
platform::http::PostRequest loopback_post(const LocalControllerEndpoint& endpoint, std::string_view path,
                                          const json::Value& body, std::chrono::milliseconds total_time) {
    platform::http::PostRequest request;
    request.url = fmt::format("http://127.0.0.1:{}/{}", endpoint.port, path);
    request.headers = {"Authorization: Bearer " + endpoint.token, "Content-Type: application/json"};
    request.body = json::write(body, json::Layout::compact_sorted);
    request.total_time = total_time;
    return request;
}

// What the run sees when the controller is not listening: a declined build it may fall back from.
V9BuildAnswer unavailable_answer(const json::Value& request_document, const std::string& request_id) {
    json::Object error;
    error.set("code", "ENGINE_UNAVAILABLE");
    error.set("fallbackSafe", true);
    error.set("message", "Local controller refused the connection");
    json::Object receipt;
    receipt.set("requestId", request_id);
    // The request's own values are echoed, with an empty text for one that is not there, so the
    // receipt can be matched to its request.
    receipt.set("fqbn", json::string_or(request_document, "fqbn", ""));
    receipt.set("sourceSha256", json::string_or(request_document, "sourceSha256", ""));
    receipt.set("protocolVersion", 1);
    receipt.set("engineVersion", json::Value{version::k_application_version});
    receipt.set("success", false);
    receipt.set("error", std::move(error));
    return {json::Value(std::move(receipt)), std::string()};
}

}  // namespace

// Run this before any call, since the calls themselves do not repeat the check. Port 1023 or a
// token with one upper-case letter gives the same message, which does not reveal the token.
Result<LocalControllerEndpoint> check_local_controller_endpoint(
    const documents::native_graph_backend::Config& config) {
    if (config.port < k_lowest_port || !is_token_text(config.token)) {
        return fail("Invalid local controller endpoint");
    }
    return LocalControllerEndpoint{config.token, config.port};
}

std::string flatten_activity_message(std::string_view message) {
    std::string flat(message);
    std::replace_if(
        flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return flat;
}

V9BuildStream::V9BuildStream(std::string expected_request_id, orchestrator::BuildEventSink& sink)
    : m_expected_request_id(std::move(expected_request_id)), m_sink(sink) {}

// Pieces may end anywhere, even inside a frame. A failure ends the stream: frames handled before
// it have already reached the sink and are not taken back.
Result<void> V9BuildStream::feed(std::string_view bytes) {
    // Counted before anything is buffered, so an endless line without a line feed cannot grow
    // m_line past the limit. A body of exactly 32 MiB still passes.
    m_total_bytes += bytes.size();
    if (m_total_bytes > k_max_build_answer_bytes) {
        return fail("Oversized V9 build response");
    }
    for (std::size_t end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
        m_line.append(bytes.substr(0, end + 1));
        bytes.remove_prefix(end + 1);
        // Takes the line out and leaves m_line empty for the next frame, also when this one fails.
        // The line feed stays on the text, where JSON reads it as white space.
        const std::string line = std::exchange(m_line, std::string());
        ZARN_TRY(handle_frame(line));
    }
    // The rest has no line feed yet and waits for the next piece.
    m_line.append(bytes);
    return {};
}

// Call it once, after the last piece, because it moves the result out. Text left in m_line means
// the body did not end with a line feed, and that fails even if a result frame came earlier.
Result<V9BuildAnswer> V9BuildStream::finish() {
    if (!m_line.empty()) {
        return fail("Truncated V9 build stream");
    }
    if (!m_result) {
        return fail("Incomplete V9 build stream");
    }
    return std::move(*m_result);
}

// A blank line is a failure and not skipped, as an empty text is not valid JSON.
Result<void> V9BuildStream::handle_frame(std::string_view line) {
    const json::Value frame = ZARN_TRY(json::parse(line));
    const json::Value* request_id = json::find_member(frame, "requestId");
    // Once a result is held, any further frame fails, so the result has to be the last one. A
    // frame that is not an object has no such member and stops here too, which is why as_object
    // can follow.
    if (request_id == nullptr || *request_id != json::Value(m_expected_request_id) || m_result) {
        return fail("Unexpected V9 frame identity/order");
    }
    const json::Object& object = frame.as_object();
    const json::Value* type = object.find("type");
    if (type == nullptr || type->kind() != json::Kind::string) {
        return fail("Unknown V9 build stream frame");
    }
    if (type->as_string() == "activity") {
        return handle_activity(object);
    }
    if (type->as_string() != "result") {
        return fail("Unknown V9 build stream frame");
    }
    const json::Value* diagnostics = object.find("diagnostics");
    std::string text;
    // Diagnostics of another kind, such as the number 7, count as absent and leave the text empty.
    if (diagnostics != nullptr && diagnostics->kind() == json::Kind::string) {
        if (diagnostics->as_string().size() > k_max_diagnostics_bytes) {
            return fail("Oversized V9 build diagnostics");
        }
        text = diagnostics->as_string();
    }
    const json::Value* receipt = object.find("receipt");
    m_result = V9BuildAnswer{receipt != nullptr ? *receipt : json::Value(), std::move(text)};
    return {};
}

// Messages are logged as the loop reaches them, so a bad third message fails the frame after the
// first two were shown.
Result<void> V9BuildStream::handle_activity(const json::Object& frame) {
    const json::Value* messages = frame.find("messages");
    if (messages == nullptr || messages->kind() != json::Kind::array) {
        return fail("Missing V9 activity");
    }
    if (messages->as_array().size() > k_max_activity_messages) {
        return fail("Oversized V9 activity batch");
    }
    for (const json::Value& message : messages->as_array()) {
        if (message.kind() != json::Kind::string) {
            return fail("Invalid V9 activity");
        }
        // Measured before flattening, which replaces characters one for one and so does not change
        // the length.
        if (message.as_string().size() > k_max_activity_message_bytes) {
            return fail("Oversized V9 activity message");
        }
        m_sink.log_line(fmt::format("[V9 进度] {}\n", flatten_activity_message(message.as_string())));
    }
    return {};
}

Result<V9BuildAnswer> request_v9_loopback_build(const LocalControllerEndpoint& endpoint,
                                                const json::Value& request_document, std::string_view source,
                                                orchestrator::BuildEventSink& sink,
                                                platform::http::CancelCheck is_canceled) {
    // The kind is tested first because as_object needs an object. Without a text id the frames
    // could not be matched, so nothing is sent.
    const json::Value* request_id = request_document.kind() == json::Kind::object
                                        ? request_document.as_object().find("requestId")
                                        : nullptr;
    if (request_id == nullptr || request_id->kind() != json::Kind::string) {
        return fail("Missing request identity");
    }
    json::Object body;
    body.set("protocolVersion", 1);
    body.set("request", request_document);
    body.set("source", source);
    platform::http::PostRequest request =
        loopback_post(endpoint, "build", json::Value(std::move(body)), k_build_time);
    request.headers.push_back("Accept: application/x-ndjson");
    request.headers.push_back("X-ZARN-Diagnostics: 1");
    V9BuildStream stream(request_id->as_string(), sink);
    // The status and type are judged only after the body was read; the stream's own limits bound it.
    request.on_body = [&stream](std::string_view bytes) { return stream.feed(bytes); };
    request.is_canceled = std::move(is_canceled);
    auto answer = platform::http::post(request);
    // Only a refused connection becomes a declining receipt. Other errors of the post stay
    // failures, since the controller may already have begun the build.
    if (!answer && platform::http::is_connection_refused(answer.error())) {
        return unavailable_answer(request_document, request_id->as_string());
    }
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    // The type has to match byte for byte: no parameters and no other letter case. This comes
    // before finish, so a wrong status wins over an incomplete stream.
    if (answer->status < 200 || answer->status > 299 || !answer->content_type ||
        !is_visible_header_text(*answer->content_type) || *answer->content_type != k_ndjson) {
        return fail("Invalid V9 controller response");
    }
    return stream.finish();
}

Result<void> acknowledge_v9_export(const LocalControllerEndpoint& endpoint, std::string_view request_id,
                                   std::string_view source_sha256) {
    json::Object body;
    body.set("requestId", request_id);
    body.set("sourceSha256", source_sha256);
    body.set("success", true);
    platform::http::PostRequest request =
        loopback_post(endpoint, "ack", json::Value(std::move(body)), k_short_call_time);
    std::string reply;
    request.on_body = [&reply](std::string_view bytes) -> Result<void> {
        // Tested before appending, so reply never holds more than 4096 bytes.
        if (reply.size() + bytes.size() > k_max_acknowledgement_bytes) {
            return fail("Oversized export acknowledgement");
        }
        reply.append(bytes);
        return {};
    };
    const platform::http::PostAnswer answer = ZARN_TRY(platform::http::post(request));
    // Checked before the body, so a 404 that carries "success": true still fails.
    if (answer.status >= 400 && answer.status <= 599) {
        return fail("V9 export lease acknowledgement failed with status {}", answer.status);
    }
    const json::Value document = ZARN_TRY(json::parse(reply));
    const json::Value* success = json::find_member(document, "success");
    // Only the JSON value true counts; the text "true" and a missing member both fail.
    if (success == nullptr || *success != json::Value(true)) {
        return fail("V9 export lease acknowledgement failed");
    }
    return {};
}

void cancel_v9_request(const LocalControllerEndpoint& endpoint, std::string_view request_id) {
    json::Object body;
    body.set("requestId", request_id);
    platform::http::PostRequest request =
        loopback_post(endpoint, "cancel", json::Value(std::move(body)), k_short_call_time);
    // Takes and drops whatever arrives, so a body of any size cannot turn into an error.
    request.on_body = [](std::string_view) -> Result<void> { return {}; };
    // The controller may already be gone; a cancel that cannot be delivered changes nothing here.
    (void)platform::http::post(request);
}

}  // namespace zarn::engine::backends::v9
