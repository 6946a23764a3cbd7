#pragma once

// A page's window socket on a real loopback host, spoken to as the web UI does: calls by id, answers in
// any order, and the events that arrive meanwhile.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/shell/facilities.hpp"
#include "app/shell/loopback_host.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace zarn::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class NoFacilities final : public app::shell::FacilityHandler {
public:
    void handle(app::shell::FacilityCall call, app::shell::CommandReply reply) override {
        reply(std::unexpected(json::Value(call.facility + " not available")));
    }
};

inline json::Object arguments(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Object object;
    for (const auto& [key, value] : members) {
        object.set(key, value);
    }
    return object;
}

class Page {
public:
    explicit Page(app::shell::LoopbackHost& host) : Page(host.port(), host.token()) {}
    // The main window of a host in another process, by the port and token of its URL.
    Page(std::uint16_t port, std::string_view token) : m_socket(m_io) {
        m_socket.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        const std::string origin = fmt::format("http://127.0.0.1:{}", port);
        m_socket.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
        m_socket.handshake(fmt::format("127.0.0.1:{}", port),
                           fmt::format("/ipc?window=main&token={}", token));
    }
    ~Page() {
        beast::error_code ignored;
        m_socket.close(websocket::close_code::normal, ignored);
    }

    void send(int id, std::string_view command, json::Object args) {
        json::Object request;
        request.set("id", json::Value{id});
        request.set("cmd", json::Value{command});
        request.set("args", json::Value{std::move(args)});
        m_socket.write(asio::buffer(json::write(json::Value{std::move(request)})));
    }

    // A message written as given, for requests the typed form cannot express.
    void send_raw(std::string_view text) { m_socket.write(asio::buffer(text)); }

    // Reads until the answer of `id` arrived.
    json::Value answer(int id) {
        while (!m_answers.contains(id)) {
            read_one();
        }
        return m_answers.at(id);
    }

    json::Value call(int id, std::string_view command, json::Object args) {
        send(id, command, std::move(args));
        return answer(id);
    }

    // Reads until `done` holds.
    void read_until(const std::function<bool()>& done) {
        while (!done()) {
            read_one();
        }
    }
    // Reads until an event named `name` arrives whose payload text starts with `prefix`.
    void wait_for_event(std::string_view name, std::string_view prefix = {}) {
        const auto matches = [&](const std::pair<std::string, json::Value>& event) {
            return event.first == name && (prefix.empty() || (event.second.kind() == json::Kind::string &&
                                                              event.second.as_string().starts_with(prefix)));
        };
        read_until([&] { return std::ranges::any_of(events, matches); });
    }
    void wait_for_serial_text(std::string_view text) {
        read_until([&] { return m_serial_text.find(text) != std::string::npos; });
    }

    const std::string& serial_text() const { return m_serial_text; }
    // Every "build-log" line so far, joined.
    const std::string& build_log() const { return m_build_log; }
    const std::vector<std::string>& progress_messages() const { return m_progress; }

    // Every event so far, name and payload, in arrival order.
    std::vector<std::pair<std::string, json::Value>> events;

private:
    void read_one() {
        beast::flat_buffer buffer;
        m_socket.read(buffer);
        auto message = json::parse(beast::buffers_to_string(buffer.data()));
        ASSERT_TRUE(message);
        const json::Object& object = message->as_object();
        if (const json::Value* id = object.find("id")) {
            m_answers.emplace(static_cast<int>(id->as_u64()), *message);
            return;
        }
        const std::string& event = object.find("event")->as_string();
        const json::Value& payload = *object.find("payload");
        events.emplace_back(event, payload);
        if (event == "serial-data") {
            for (const json::Value& byte : payload.as_array()) {
                m_serial_text.push_back(static_cast<char>(byte.as_u64()));
            }
        } else if (event == "build-log") {
            m_build_log += payload.as_string();
        } else if (event == "build-progress") {
            m_progress.push_back(payload.as_object().find("message")->as_string());
        }
    }

    asio::io_context m_io;
    websocket::stream<tcp::socket> m_socket;
    std::map<int, json::Value> m_answers;
    std::string m_serial_text;
    std::string m_build_log;
    std::vector<std::string> m_progress;
};

}  // namespace zarn::testing
