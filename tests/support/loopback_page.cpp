/*
 * Plays the web UI against a running loopback host over a blocking WebSocket. Commands go out
 * through send(), and whatever comes back passes through read_one(), which files answers by id and
 * appends events in arrival order, with serial text, build log and progress gathered on the side.
 * The waiting methods call read_one() until their condition holds, so messages they pass over stay
 * available to later calls. Questions of the core are answered over separate plain HTTP
 * connections.
 */
#include "tests/support/loopback_page.hpp"

#include <algorithm>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace zarn::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Replies with an error before returning, so a command that needs a facility gets its answer at
// once: facility "serial" gives "serial not available".
void NoFacilities::handle(app::shell::FacilityCall call, app::shell::CommandReply reply) {
    reply(std::unexpected(json::Value(call.facility + " not available")));
}

json::Object arguments(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object object;
    for (const auto& [key, value] : members) {
        object.set(key, value);
    }
    return object;
}

// `io` is declared first because `stream` is built on it and must be destroyed before it. The
// context is never run, as the calls on the stream are all synchronous.
struct Page::Socket {
    asio::io_context io;
    websocket::stream<tcp::socket> stream{io};
};

Page::Page(app::shell::LoopbackHost& host) : Page(host.port(), host.token()) {}

// Connects, then upgrades to a WebSocket; a failure in either step throws, so a constructed page
// is ready for send().
Page::Page(std::uint16_t port, std::string_view token) : m_socket(std::make_unique<Socket>()) {
    auto& stream = m_socket->stream;
    stream.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    const std::string origin = fmt::format("http://127.0.0.1:{}", port);
    // Must be set before the handshake, since it edits the upgrade request. The origin is captured
    // by value because the stream keeps the decorator after this constructor returns.
    stream.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
    stream.handshake(fmt::format("127.0.0.1:{}", port), fmt::format("/ipc?window=main&token={}", token));
}

std::unique_ptr<Page> Page::of_listening_line(std::string_view line) {
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(line.begin(), line.end(), match,
                           std::regex(R"(127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{32}))"))) {
        return nullptr;
    }
    return std::make_unique<Page>(static_cast<std::uint16_t>(std::stoi(match[1].str())), match[2].str());
}

Page::~Page() {
    // The host may have closed the connection already; the overload with an error code keeps the
    // destructor from throwing.
    beast::error_code ignored;
    m_socket->stream.close(websocket::close_code::normal, ignored);
}

// The caller picks the id and should use a new one for each command, because answers are stored by
// id and never removed.
void Page::send(int id, std::string_view command, json::Object args) {
    json::Object request;
    request.set("id", json::Value{id});
    request.set("cmd", json::Value{command});
    request.set("args", json::Value{std::move(args)});
    // The write is synchronous, so the temporary text outlives its use.
    m_socket->stream.write(asio::buffer(json::write(json::Value{std::move(request)})));
}

void Page::send_raw(std::string_view text) {
    m_socket->stream.write(asio::buffer(text));
}

// Returns at once when the answer was read earlier, for example while waiting for another id or an
// event. Otherwise it blocks with no time limit of its own; a closed connection ends the wait with
// an exception from the read.
json::Value Page::answer(int id) {
    while (!m_answers.contains(id)) {
        read_one();
    }
    return m_answers.at(id);
}

json::Value Page::call(int id, std::string_view command, json::Object args) {
    send(id, command, std::move(args));
    return answer(id);
}

// Tests `done` before the first read, so a condition that earlier messages already met does not
// block on a message that may never come.
void Page::read_until(const std::function<bool()>& done) {
    while (!done()) {
        read_one();
    }
}

void Page::wait_for_event(std::string_view name, std::string_view prefix) {
    const auto matches = [&](const std::pair<std::string, json::Value>& event) {
        // A payload that is not a string can match only when no prefix is asked for. Events from
        // before the call count too, since the whole list is searched.
        return event.first == name && (prefix.empty() || (event.second.kind() == json::Kind::string &&
                                                          event.second.as_string().starts_with(prefix)));
    };
    read_until([&] { return std::ranges::any_of(events, matches); });
}

namespace {

// One exchange with the picker's site of the host at `port`, as a document of that site makes it.
beast::http::response<beast::http::string_body> picker_site_exchange(std::uint16_t port, beast::http::verb verb,
                                                                     std::string_view target,
                                                                     std::string_view secret = {},
                                                                     std::string body = {}) {
    // Each exchange has a connection of its own, closed when the socket goes out of scope.
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    beast::http::request<beast::http::string_body> request{verb, std::string(target), 11};
    request.set(beast::http::field::host, fmt::format("localhost:{}", port));
    if (verb == beast::http::verb::post) {
        request.set(beast::http::field::origin, fmt::format("http://localhost:{}", port));
        request.set("X-Zarn-Pick-Secret", std::string(secret));
        request.set(beast::http::field::content_type, "application/json");
        request.body() = std::move(body);
        // Sets the Content-Length from the body, so it has to come after the body is assigned.
        request.prepare_payload();
    }
    beast::http::write(socket, request);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> response;
    beast::http::read(socket, buffer, response);
    return response;
}

}  // namespace

void Page::answer_core_question(bool yes) {
    std::string url;
    read_until([&] {
        // Runs on past the first match, so the newest question wins when several have arrived.
        for (const auto& [name, payload] : events) {
            const json::Value* shown = payload.kind() == json::Kind::object ? payload.as_object().find("url") : nullptr;
            if (name == "core-confirmation" && shown != nullptr && shown->kind() == json::Kind::string) {
                url = shown->as_string();
            }
        }
        return !url.empty();
    });
    std::match_results<std::string::const_iterator> address;
    ASSERT_TRUE(std::regex_match(url, address, std::regex(R"(http://localhost:([0-9]+)(/confirm\?ask=[0-9a-f]+))")))
        << url;
    const auto port = static_cast<std::uint16_t>(std::stoi(address[1].str()));
    const auto document = picker_site_exchange(port, beast::http::verb::get, address[2].str());
    std::match_results<std::string::const_iterator> secret;
    ASSERT_TRUE(std::regex_search(document.body(), secret, std::regex(R"re(name="zarn-pick-secret" content="([0-9a-f]+)")re")))
        << document.body();
    const auto answered = picker_site_exchange(port, beast::http::verb::post, "/confirm/answer", secret[1].str(),
                                               yes ? R"({"yes":true})" : R"({"yes":false})");
    EXPECT_EQ(answered.result_int(), 200U) << answered.body();
}

// Searches the joined text, so a word split over two "serial-data" events is still found.
void Page::wait_for_serial_text(std::string_view text) {
    read_until([&] { return m_serial_text.find(text) != std::string::npos; });
}

void Page::read_one() {
    beast::flat_buffer buffer;
    m_socket->stream.read(buffer);
    auto message = json::parse(beast::buffers_to_string(buffer.data()));
    ASSERT_TRUE(message);
    const json::Object& object = message->as_object();
    if (const json::Value* id = object.find("id")) {
        // emplace() keeps the first answer of an id; a later one with the same id is dropped.
        m_answers.emplace(static_cast<int>(id->as_u64()), *message);
        return;
    }
    const std::string& event = object.find("event")->as_string();
    const json::Value& payload = *object.find("payload");
    events.emplace_back(event, payload);
    if (event == "serial-data") {
        // The payload is an array of byte values: [79, 75] appends "OK".
        for (const json::Value& byte : payload.as_array()) {
            m_serial_text.push_back(static_cast<char>(byte.as_u64()));
        }
    } else if (event == "build-log") {
        m_build_log += payload.as_string();
    } else if (event == "build-progress") {
        m_progress.push_back(payload.as_object().find("message")->as_string());
    }
}

}  // namespace zarn::testing
