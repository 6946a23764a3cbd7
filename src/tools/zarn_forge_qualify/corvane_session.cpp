/*
 * Connects to a corvane on this machine through a websocket and runs commands over it, one at a
 * time. The address supplies the port and the token for the handshake; after that each call sends
 * a numbered JSON request and reads messages until the answer with its number arrives. The request
 * counter and the socket belong to the session and move with it.
 */
#include "tools/zarn_forge_qualify/corvane_session.hpp"

#include <regex>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace zarn::tools::forge_qualify {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The order of the members matters: the stream is built on io and must be destroyed before it.
struct CorvaneSession::Socket {
    asio::io_context io;
    websocket::stream<tcp::socket> stream{io};
};

CorvaneSession::CorvaneSession(std::unique_ptr<Socket> socket) : m_socket(std::move(socket)) {}
CorvaneSession::CorvaneSession(CorvaneSession&&) noexcept = default;
CorvaneSession& CorvaneSession::operator=(CorvaneSession&&) noexcept = default;

// A session that was moved from holds no socket, and then nothing is closed. The close error is
// dropped, as a destructor has no way to report it.
CorvaneSession::~CorvaneSession() {
    if (m_socket) {
        beast::error_code ignored;
        m_socket->stream.close(websocket::close_code::normal, ignored);
    }
}

Result<CorvaneSession> CorvaneSession::connect(std::string_view url) {
    // Accepts the loopback address alone, with a token of exactly 32 lower-case hexadecimal
    // digits.
    static const std::regex k_url(R"(^http://127\.0\.0\.1:([0-9]{1,5})/#token=([0-9a-f]{32})$)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(url.begin(), url.end(), match, k_url)) {
        return fail(fmt::format("not a corvane address: {}", url));
    }
    const int port = std::stoi(match[1].str());
    // Five digits cannot overflow stoi, but they can exceed a port: 99999 fits the pattern and is
    // refused here, and so is 0.
    if (port <= 0 || port > 65535) {
        return fail(fmt::format("not a corvane address: {}", url));
    }
    auto socket = std::make_unique<Socket>();
    beast::error_code error;
    socket->stream.next_layer().connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)), error);
    if (error) {
        return fail(fmt::format("cannot reach corvane at port {}: {}", port, error.message()));
    }
    const std::string origin = fmt::format("http://127.0.0.1:{}", port);
    // Must be set before the handshake, since it adds the Origin header to that request. The
    // lambda keeps its own copy of the text.
    socket->stream.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
    socket->stream.read_message_max(256U * 1024U * 1024U);
    socket->stream.handshake(origin.substr(7), fmt::format("/ipc?window=main&token={}", match[2].str()),
                             error);
    if (error) {
        return fail(fmt::format("corvane refused the window socket: {}", error.message()));
    }
    return CorvaneSession(std::move(socket));
}

// Blocks until the matching answer arrives or the socket fails.
Result<json::Value> CorvaneSession::call(std::string_view command, json::Object args) {
    const std::uint64_t id = m_next_id++;
    json::Object request;
    request.set("id", json::Value{id});
    request.set("cmd", json::Value{command});
    request.set("args", json::Value{std::move(args)});
    beast::error_code error;
    m_socket->stream.write(asio::buffer(json::write(json::Value{std::move(request)})), error);
    while (!error) {
        beast::flat_buffer buffer;
        m_socket->stream.read(buffer, error);
        if (error) {
            break;
        }
        auto message = json::parse(beast::buffers_to_string(buffer.data()));
        // A malformed message ends the call, unlike an event, which is a well-formed object and is
        // skipped below.
        if (!message || message->kind() != json::Kind::object) {
            return fail("corvane sent a message that is not a JSON object");
        }
        const json::Object& object = message->as_object();
        const json::Value* answered = object.find("id");
        if (answered == nullptr || answered->kind() != json::Kind::u64 || answered->as_u64() != id) {
            continue;
        }
        const json::Value* ok = object.find("ok");
        if (ok != nullptr && ok->kind() == json::Kind::boolean && ok->as_bool()) {
            const json::Value* result = object.find("result");
            // A successful command without a "result" member gives a default value, not an error.
            return result != nullptr ? *result : json::Value{};
        }
        // Without an error text the whole answer becomes the message, so nothing that corvane said
        // is lost.
        const json::Value* reason = object.find("error");
        return fail(reason != nullptr && reason->kind() == json::Kind::string ? reason->as_string()
                                                                              : json::write(*message));
    }
    // Reached when the write or a read failed; both leave the loop with error set.
    return fail(fmt::format("the corvane socket failed during {}: {}", command, error.message()));
}

}  // namespace zarn::tools::forge_qualify
