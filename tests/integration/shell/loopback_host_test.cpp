// Speaks HTTP and WebSocket to a real loopback host in this process.
#include "app/shell/loopback_host.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/json/reader.hpp"
#include "platform/fs/fd.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Answers "echo" with its args, "emit" by pushing an event to every window first, and "later"
// from another thread, twice (only the first answer may arrive).
class TestCommands final : public CommandHandler {
public:
    // A std::thread that is destroyed while joinable terminates the process, so the "later"
    // threads are joined here.
    ~TestCommands() override {
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    // Each branch replies, and the unknown-name branch replies with an error, so no request from a
    // test is left waiting.
    void handle(CommandCall call, CommandReply reply) override {
        if (call.name == "echo") {
            json::Object result;
            // The window label is echoed so that a test can see which socket the host took the
            // command from.
            result.set("window", call.window);
            result.set("args", call.args);
            reply(json::Value(std::move(result)));
        } else if (call.name == "emit") {
            events->emit("board-changed", call.args);
            reply(json::Value(nullptr));
        } else if (call.name == "later") {
            // The reply is captured by copy because the parameter ends when handle returns, while
            // the thread may still be running.
            m_threads.emplace_back([reply] {
                reply(json::Value("first"));
                reply(json::Value("second"));
            });
        } else {
            // An unexpected value reaches the client as "ok":false with this text as its error.
            reply(std::unexpected(json::Value(fmt::format("Command {} not found", call.name))));
        }
    }

    // Not owned. The fixture sets it once the host exists and before serving begins; "emit"
    // dereferences it unchecked.
    EventSink* events = nullptr;

private:
    std::vector<std::thread> m_threads;
};

// Refuses whatever it is asked and names the facility and operation in the error, so a test can
// tell that the message was routed here and not to the commands.
class NoFacilities final : public FacilityHandler {
public:
    void handle(FacilityCall call, CommandReply reply) override {
        reply(std::unexpected(json::Value(call.facility + "." + call.op + " not allowed")));
    }
};

class LoopbackHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Builds one case per rule for local files: a picture and a text file below the allowed
        // folder, and a picture outside it.
        std::filesystem::create_directories(m_temp / "packages/vendor");
        testing::write_file(m_temp / "packages/vendor/logo.png", "PNG");
        testing::write_file(m_temp / "packages/vendor/notes.txt", "text");
        testing::write_file(m_temp / "secret.png", "secret");
        // The link's own path lies below the allowed folder but its target does not, so comparing
        // path text alone would let it through.
        std::filesystem::create_symlink(m_temp / "secret.png", m_temp / "packages/vendor/escape.png");
        // The empty braces mean no preferred port. Only the packages folder is given as a root for
        // local files.
        auto host = LoopbackHost::bind(HostConfig{&embedded_asset_table(), {}, {m_temp / "packages"}});
        ASSERT_TRUE(host) << host.error().message;
        m_host = std::move(*host);
        // Has to come before serve, because a command may arrive as soon as the host is serving.
        m_commands.events = m_host.get();
        m_host->serve(m_commands, m_facilities);
    }

    // The port belongs to the value: the same address with another port is refused as a foreign
    // host.
    std::string host_header() const { return fmt::format("127.0.0.1:{}", m_host->port()); }
    std::string origin() const { return fmt::format("http://127.0.0.1:{}", m_host->port()); }
    // The label and token travel in the query, and the host checks both before it accepts the
    // upgrade.
    std::string ipc_target(std::string_view window = "main") const {
        return fmt::format("/ipc?window={}&token={}", window, m_host->token());
    }

    // Sends one request over a connection of its own and waits for the whole response. An empty
    // host stands for the host's own header value.
    http::response<http::string_body> request(http::verb verb, std::string target, std::string host = "") {
        tcp::socket socket(m_io);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), m_host->port()));
        // Beast writes the HTTP version as a number: 11 is HTTP/1.1.
        http::request<http::string_body> request{verb, target, 11};
        request.set(http::field::host, host.empty() ? host_header() : host);
        request.keep_alive(false);
        http::write(socket, request);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // A response to HEAD announces a content length but carries no body. Without the skip the
        // parser would wait for bytes that never come.
        parser.skip(verb == http::verb::head);
        http::read(socket, buffer, parser);
        return parser.release();
    }

    using Socket = websocket::stream<tcp::socket>;

    // Opens a window socket; the handshake's failure when the host refuses it.
    std::unique_ptr<Socket> open_socket(std::string target, std::string origin, std::string host,
                                        beast::error_code& error) {
        // The socket is returned even after a failed handshake, so callers look at `error` first.
        // The TCP connect reports through an exception instead.
        auto socket = std::make_unique<Socket>(m_io);
        socket->next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), m_host->port()));
        socket->set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
            // An empty origin leaves the header out altogether, which is a case of its own in the
            // upgrade test.
            if (!origin.empty()) {
                request.set(http::field::origin, origin);
            }
        }));
        socket->handshake(host, target, error);
        return socket;
    }

    // The regular way in: right token, origin and host. A refusal is recorded as a test failure
    // here, so tests need no check of their own.
    std::unique_ptr<Socket> open_socket(std::string window = "main") {
        beast::error_code error;
        auto socket = open_socket(ipc_target(window), origin(), host_header(), error);
        EXPECT_FALSE(error) << error.message();
        return socket;
    }

    // Returns the next message to arrive, which need not be the answer: after "emit" it is the
    // event, and the answer takes a further receive.
    static json::Value exchange(Socket& socket, std::string_view text) {
        socket.write(asio::buffer(text));
        return receive(socket);
    }

    // Blocks until a whole message is there. Invalid JSON fails the test and yields a default
    // value, so the caller's comparison still runs.
    static json::Value receive(Socket& socket) {
        beast::flat_buffer buffer;
        socket.read(buffer);
        auto value = json::parse(beast::buffers_to_string(buffer.data()));
        EXPECT_TRUE(value);
        return value ? *value : json::Value();
    }

    // Members are destroyed in reverse order, so the host goes first, while the handlers it calls
    // and the files it serves still exist.
    testing::TempDir m_temp;
    asio::io_context m_io;
    TestCommands m_commands;
    NoFacilities m_facilities;
    std::unique_ptr<LoopbackHost> m_host;
};

// For literals written in the tests: the result is dereferenced unchecked, so the text has to be
// valid JSON.
json::Value parsed(std::string_view text) {
    return *json::parse(text);
}

TEST_F(LoopbackHostTest, PrintsTheProtocolsUrl) {
    EXPECT_EQ(m_host->url(), fmt::format("http://127.0.0.1:{}/#token={}", m_host->port(), m_host->token()));
    // The desktop window test expects the same length, as 32 hexadecimal digits, in the printed
    // line.
    EXPECT_EQ(m_host->token().size(), 32u);
}

TEST_F(LoopbackHostTest, ServesThePageOverGetAndHead) {
    const auto page = request(http::verb::get, "/");
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_NE(page.body().find("<html"), std::string::npos);
    // An unknown path gets the page itself, not a 404, even when it looks like a script.
    EXPECT_EQ(request(http::verb::get, "/no/such/file.js").body(), page.body());
    // The picker's site is another origin: the app's page is never served there.
    EXPECT_EQ(request(http::verb::get, "/", fmt::format("localhost:{}", m_host->port())).result(),
              http::status::forbidden);

    const auto head = request(http::verb::head, "/index.html");
    EXPECT_EQ(head.result(), http::status::ok);
    // HEAD has to announce the length that GET would send while sending no body.
    EXPECT_EQ(head[http::field::content_length], std::to_string(page.body().size()));
    EXPECT_TRUE(head.body().empty());
}

TEST_F(LoopbackHostTest, RefusesForeignHostsOtherMethodsAndTraversal) {
    struct Case {
        http::verb verb;
        std::string target;
        std::string host;
        http::status status;
    };
    const Case cases[] = {
        {http::verb::get, "/", "evil.example", http::status::forbidden},
        {http::verb::get, "/", fmt::format("evil.example:{}", m_host->port()), http::status::forbidden},
        {http::verb::get, "/", "127.0.0.1:1", http::status::forbidden},
        {http::verb::post, "/", "", http::status::method_not_allowed},
        {http::verb::put, "/index.html", "", http::status::method_not_allowed},
        {http::verb::get, "/../etc/passwd", "", http::status::bad_request},
        {http::verb::get, "/assets/%2e%2e/%2e%2e/etc/passwd", "", http::status::bad_request},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + c.host);
        EXPECT_EQ(request(c.verb, c.target, c.host).result(), c.status);
    }
}

TEST_F(LoopbackHostTest, LocalFilesAreOnlyPicturesBelowThePackageFolders) {
    // The absolute path follows the prefix directly; its leading slash separates the two.
    const auto picture =
        request(http::verb::get, "/local-file" + (m_temp / "packages/vendor/logo.png").string());
    EXPECT_EQ(picture.result(), http::status::ok);
    EXPECT_EQ(picture.body(), "PNG");
    EXPECT_EQ(picture[http::field::content_type], "image/png");
    // The sandbox directive keeps scripts from running if a picture format that can hold them,
    // such as SVG, is opened as a document.
    EXPECT_EQ(picture["Content-Security-Policy"], "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    // In order: a wrong type in the right folder, a picture outside it, a link that leads out, and
    // a file that fails on both counts. All get the same 404, so the status does not reveal the
    // reason.
    for (const std::string& path :
         {(m_temp / "packages/vendor/notes.txt").string(), (m_temp / "secret.png").string(),
          (m_temp / "packages/vendor/escape.png").string(), std::string("/etc/passwd")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(request(http::verb::get, "/local-file" + path).result(), http::status::not_found);
    }
}

TEST_F(LoopbackHostTest, CommandsAreAnsweredByIdAndEventsReachEveryWindow) {
    auto main = open_socket("main");
    auto console = open_socket("zarn-console-window");
    EXPECT_EQ(exchange(*main, R"({"id":1,"cmd":"echo","args":{"a":[1,2]}})"),
              parsed(R"({"id":1,"ok":true,"result":{"window":"main","args":{"a":[1,2]}}})"));
    // A message without args reaches the handler with an empty object.
    EXPECT_EQ(exchange(*console, R"({"id":2,"cmd":"echo"})"),
              parsed(R"({"id":2,"ok":true,"result":{"window":"zarn-console-window","args":{}}})"));
    EXPECT_EQ(exchange(*main, R"({"id":3,"cmd":"nope","args":{}})"),
              parsed(R"({"id":3,"ok":false,"error":"Command nope not found"})"));
    // A message with "facility" and "op" in place of "cmd" goes to the facility handler, as the
    // wording of the error shows.
    EXPECT_EQ(exchange(*main, R"({"id":4,"facility":"shell","op":"spawn","args":{}})"),
              parsed(R"({"id":4,"ok":false,"error":"shell.spawn not allowed"})"));
    // The host turns this down itself: the echo handler would have sent the string back.
    EXPECT_EQ(exchange(*main, R"({"id":5,"cmd":"echo","args":"x"})"),
              parsed(R"({"id":5,"ok":false,"error":"The message's args are not an object"})"));

    // The event is queued before the answer, so it arrives first.
    EXPECT_EQ(exchange(*main, R"({"id":6,"cmd":"emit","args":{"fqbn":"arduino:avr:uno"}})"),
              parsed(R"({"event":"board-changed","payload":{"fqbn":"arduino:avr:uno"}})"));
    // The answer goes to the asking window alone. The console gets the same event but no message
    // with id 6.
    EXPECT_EQ(receive(*main), parsed(R"({"id":6,"ok":true,"result":null})"));
    EXPECT_EQ(receive(*console), parsed(R"({"event":"board-changed","payload":{"fqbn":"arduino:avr:uno"}})"));

    // Addressed to one label, unlike emit, which reached both windows above.
    m_host->emit_to("zarn-console-window", "serial-line", json::Value("hello"));
    EXPECT_EQ(receive(*console), parsed(R"({"event":"serial-line","payload":"hello"})"));
}

TEST_F(LoopbackHostTest, AnswersFromOtherThreadsArriveOnce) {
    auto main = open_socket();
    EXPECT_EQ(exchange(*main, R"({"id":9,"cmd":"later"})"), parsed(R"({"id":9,"ok":true,"result":"first"})"));
    // Had a second answer to id 9 been delivered by now, it would be read here in place of this
    // echo.
    EXPECT_EQ(exchange(*main, R"({"id":10,"cmd":"echo"})"),
              parsed(R"({"id":10,"ok":true,"result":{"window":"main","args":{}}})"));
}

TEST_F(LoopbackHostTest, UpgradesNeedTheTokenTheOwnOriginTheOwnHostAndAKnownWindow) {
    struct Case {
        std::string name;
        std::string target;
        std::string origin;
        std::string host;
    };
    // As long as a real token, so the refusal cannot come from a length check alone.
    const std::string wrong_token(32, 'a');
    // Each row changes one part of a request that would otherwise be accepted, so a wrongly
    // accepted upgrade points to the check that failed.
    const Case cases[] = {
        {"no token", "/ipc?window=main", origin(), host_header()},
        {"empty token", "/ipc?window=main&token=", origin(), host_header()},
        {"wrong token", "/ipc?window=main&token=" + wrong_token, origin(), host_header()},
        {"foreign origin", ipc_target(), "http://evil.example", host_header()},
        {"other port origin", ipc_target(), "http://127.0.0.1:1", host_header()},
        {"no origin", ipc_target(), "", host_header()},
        {"foreign host", ipc_target(), origin(), "evil.example"},
        {"unknown window", ipc_target("devtools"), origin(), host_header()},
        {"not the ipc path", fmt::format("/index.html?window=main&token={}", m_host->token()), origin(),
         host_header()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        beast::error_code error;
        open_socket(c.target, c.origin, c.host, error);
        // Beast reports this when the server answers the upgrade with something other than 101, so
        // the host has to reply and not just drop the connection.
        EXPECT_EQ(error, websocket::error::upgrade_declined);
    }
    // The picker's origin never holds a window socket, on either site.
    for (const std::string& host : {host_header(), fmt::format("localhost:{}", m_host->port())}) {
        SCOPED_TRACE(host);
        beast::error_code error;
        // Everything but the origin is as the host expects on the first pass. On the second, host
        // and origin agree with each other and are still refused.
        open_socket(ipc_target(), fmt::format("http://localhost:{}", m_host->port()), host, error);
        EXPECT_EQ(error, websocket::error::upgrade_declined);
    }
}

TEST_F(LoopbackHostTest, ARepeatedHostOrOriginHeaderIsRefused) {
    struct Case {
        std::string name;
        http::field field;
        std::string second;
    };
    // Repeating the correct value is refused as well: the rule is exactly one header, not several
    // that agree.
    const Case cases[] = {
        {"a second, foreign host", http::field::host, "evil.example"},
        {"the own host twice", http::field::host, host_header()},
        {"a second, foreign origin", http::field::origin, "http://evil.example"},
        {"the own origin twice", http::field::origin, origin()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up by hand because open_socket can send at most one Origin header.
        Socket socket(m_io);
        socket.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), m_host->port()));
        socket.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
            request.set(http::field::origin, origin());
            // insert adds another field of the same name where set would replace the first. Beast
            // has already filled in Host when the decorator runs, so the request goes out with
            // two.
            request.insert(c.field, c.second);
        }));
        beast::error_code error;
        socket.handshake(host_header(), ipc_target(), error);
        EXPECT_EQ(error, websocket::error::upgrade_declined);
    }
    // The same rule for a plain page request: a correct first Host header does not make up for the
    // second.
    tcp::socket socket(m_io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), m_host->port()));
    http::request<http::string_body> page{http::verb::get, "/", 11};
    page.set(http::field::host, host_header());
    page.insert(http::field::host, "evil.example");
    http::write(socket, page);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_EQ(response.result(), http::status::forbidden);
}

// The host's own end of each connection to it, found among this process's descriptors.
std::vector<int> accepted_sockets(std::uint16_t port) {
    std::vector<int> found;
    // The entries of this Linux folder are named after descriptor numbers. The one the iteration
    // itself uses is listed too, but it is no socket and getsockname fails on it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t local_size = sizeof(local);
        socklen_t peer_size = sizeof(peer);
        // A client's end of a connection has the host's port as its peer and not as its local
        // port, so it is passed over. The listening socket does have the port but no peer, and
        // getpeername leaves it out.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0) {
            found.push_back(fd);
        }
    }
    return found;
}

TEST_F(LoopbackHostTest, ConnectionsSendSmallAnswersWithoutDelay) {
    auto main = open_socket();
    // A finished round trip shows that the host has accepted the connection, so there is at least
    // one socket to find.
    EXPECT_EQ(exchange(*main, R"({"id":1,"cmd":"echo"})"),
              parsed(R"({"id":1,"ok":true,"result":{"window":"main","args":{}}})"));
    EXPECT_EQ(request(http::verb::get, "/").result(), http::status::ok);
    const std::vector<int> sockets = accepted_sockets(m_host->port());
    ASSERT_FALSE(sockets.empty());
    for (const int fd : sockets) {
        int no_delay = 0;
        socklen_t size = sizeof(no_delay);
        // TCP_NODELAY turns off Nagle's algorithm, which can hold back a small write until earlier
        // data has been acknowledged.
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &size), 0);
        EXPECT_EQ(no_delay, 1);
    }
}

TEST_F(LoopbackHostTest, AReloadedWindowReplacesItsOldSocket) {
    auto first = open_socket();
    // Same label as the first socket, as when a window loads its page again.
    auto second = open_socket();
    beast::flat_buffer buffer;
    beast::error_code error;
    // Blocks until the host closes the old socket. Beast then reports `closed`, and the reason
    // holds the code the host sent.
    first->read(buffer, error);
    EXPECT_EQ(error, websocket::error::closed);
    EXPECT_EQ(first->reason().code, k_replaced_socket_close_code);
    m_host->emit("ping", nullptr);
    EXPECT_EQ(receive(*second), parsed(R"({"event":"ping","payload":null})"));
    // A single entry shows that the old socket was taken off the list and not merely closed.
    EXPECT_EQ(m_host->connected_windows(), std::vector<std::string>{"main"});
}

TEST_F(LoopbackHostTest, AMessageOverTheLimitEndsOnlyItsOwnSocket) {
    auto main = open_socket("main");
    auto console = open_socket("zarn-console-window");
    const std::string head = R"({"id":1,"cmd":"echo","args":{"pad":")";
    const std::string tail = R"("}})";
    // The padding brings the whole message to one byte over the limit, the smallest size that has
    // to be refused: head + padding + tail = k_max_message_bytes + 1.
    std::string message = head + std::string(k_max_message_bytes + 1 - head.size() - tail.size(), 'x') + tail;
    beast::error_code error;
    main->write(asio::buffer(message), error);  // the host may end the socket before all of it was sent
    message = {};
    beast::flat_buffer buffer;
    // Reuses `error`, so a failed write above is overwritten and only the way the socket ended
    // counts.
    main->read(buffer, error);
    EXPECT_EQ(error, websocket::error::closed);
    EXPECT_EQ(main->reason().code, websocket::close_code::too_big);
    EXPECT_EQ(exchange(*console, R"({"id":2,"cmd":"echo"})"),
              parsed(R"({"id":2,"ok":true,"result":{"window":"zarn-console-window","args":{}}})"));
}

// Only one large message is read at a time. A sender that stalls inside its message loses that turn
// once its deadline passes: another window's large message is read again, and the stalled message
// is refused when it ends; both sockets go on.
TEST_F(LoopbackHostTest, AStalledLargeSenderLosesItsTurnAfterItsDeadline) {
    // The fixture's host is replaced by one with a deadline of 300 milliseconds, so that the test
    // does not have to wait out the default.
    m_host->stop();
    auto host = LoopbackHost::bind(HostConfig{.assets = &embedded_asset_table(),
                                              .preferred_ports = {},
                                              .local_file_roots = {},
                                              .large_message_deadline = std::chrono::milliseconds(300)});
    ASSERT_TRUE(host) << host.error().message;
    m_host = std::move(*host);
    m_host->serve(m_commands, m_facilities);
    auto main = open_socket("main");
    auto console = open_socket("zarn-console-window");
    // About 1 MiB of padding in a valid echo command; the doubled braces come out as single ones.
    const auto large = [](int id) {
        return fmt::format(R"({{"id":{},"cmd":"echo","args":{{"pad":"{}"}}}})", id, std::string(1024 * 1024, 'x'));
    };
    // Spaces after the object are valid JSON, so the message is longer but still well formed. It
    // would be answered if it arrived in time.
    const std::string stalled = large(1) + std::string(1024 * 1024, ' ');
    const std::size_t sent = 400 * 1024;
    // `false` leaves the WebSocket message unfinished: the host has 400 KiB of it and must wait
    // for the rest.
    main->write_some(false, asio::buffer(stalled.data(), sent));
    // A round trip on the other socket: by its end the host has read the first part.
    EXPECT_EQ(exchange(*console, R"({"id":2,"cmd":"echo"})"),
              parsed(R"({"id":2,"ok":true,"result":{"window":"zarn-console-window","args":{}}})"));
    // Sent while the first message still holds the turn. It is answered with an error under its
    // own id, and the socket stays usable.
    EXPECT_EQ(exchange(*console, large(3)),
              parsed(R"({"id":3,"ok":false,"error":"Another large message is being read; send this one again once that one is answered"})"));

    // Twice the deadline, so that the stalled message has surely lost its turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const json::Value read = exchange(*console, large(4));
    ASSERT_EQ(read.as_object().find("ok")->as_bool(), true);
    // The full padding comes back, so the message was read whole and not cut off.
    EXPECT_EQ(read.as_object().find("result")->as_object().find("args")->as_object().find("pad")->as_string().size(),
              1024u * 1024);

    // Goes on exactly where the first part stopped, and `true` ends the message. The refusal is
    // expected only now.
    main->write_some(true, asio::buffer(stalled.data() + sent, stalled.size() - sent));
    EXPECT_EQ(receive(*main),
              parsed(R"({"id":1,"ok":false,"error":"The large message did not arrive in time and was not read; send it again"})"));
    // The late message was taken off the connection to its end, so the next one starts cleanly and
    // is answered as usual.
    EXPECT_EQ(exchange(*main, R"({"id":5,"cmd":"echo"})"),
              parsed(R"({"id":5,"ok":true,"result":{"window":"main","args":{}}})"));
}

TEST_F(LoopbackHostTest, AnswersAMessageNestedTooDeeplyWhenItsIdIsReadable) {
    auto main = open_socket();
    // The brackets balance, so the text is well-formed JSON and fails for its depth of 300 alone.
    // The answer still carries id 3.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    EXPECT_EQ(exchange(*main, R"({"id":3,"cmd":"echo","args":{"a":)" + deep + "}}"),
              parsed(R"({"id":3,"ok":false,"error":"The message is not valid JSON"})"));
}

// Lowers the soft descriptor limit of this process for a test's lifetime.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lowered = m_old;
        lowered.rlim_cur = soft;
        // A value above the hard limit is not tried, and the caller learns of it through set().
        // The soft limit can also go up here: starting from 1024, a flood of 3000 sockets needs
        // more.
        m_set = soft <= m_old.rlim_max && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    // Runs whether or not the change succeeded; if it did not, it sets the limit that is already
    // in force.
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_old); }
    // A copy would put the old limit back when it ended, while the original was still in use.
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    bool set() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
};

// The folder being read is open itself during the count, so the result includes one descriptor
// more than before the call.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

TEST_F(LoopbackHostTest, KeepsServingThePageWhileThousandsOfIdleConnectionsAreOpen) {
    // The page's two connections exist before the flood: the flood may use up this process's descriptors.
    tcp::socket page_socket(m_io);
    // Opening takes the descriptor now, though the connection is made only after the flood.
    page_socket.open(tcp::v4());
    tcp::socket window_socket(m_io);
    window_socket.open(tcp::v4());

    // Host and flood share this process: the flood takes all but a little more than the host's cap.
    constexpr std::size_t k_idle = 3000;
    // With 20 descriptors open this is 20 + 3000 + the host's cap + 64: the flood takes its 3000,
    // and the host can still reach its cap with a few to spare.
    const DescriptorLimit limit(open_descriptors() + k_idle + k_max_http_connections + 64);
    if (!limit.set()) {
        GTEST_SKIP() << "the descriptor limit cannot be set";
    }
    const sockaddr_in address{AF_INET, htons(m_host->port()), {htonl(INADDR_LOOPBACK)}, {}};
    // All sockets first, so that what is left of the limit is the host's.
    std::vector<platform::fs::Fd> idle;
    for (std::size_t i = 0; i < k_idle; ++i) {
        idle.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(idle.back().valid()) << "socket " << i;
    }
    for (std::size_t i = 0; i < k_idle; ++i) {
        const int fd = idle[i].get();
        // The kernel completes the connection, so success does not mean that the host has accepted
        // it yet.
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << i;
        if (i % 2 == 0) {  // half of them send the start of a request and never its end
            constexpr std::string_view k_start = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            // MSG_NOSIGNAL matters because the host may already have closed this connection; the
            // default SIGPIPE would end the whole test program.
            ASSERT_EQ(::send(fd, k_start.data(), k_start.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(k_start.size()));
        }
    }

    // Each step has a generous time limit only so that a locked-out client fails instead of hanging.
    constexpr auto k_limit = std::chrono::seconds(10);
    beast::tcp_stream page(std::move(page_socket));
    // A tcp_stream applies its time limit to asynchronous operations only, which is why this test
    // does not use the fixture's blocking helpers.
    page.expires_after(k_limit);
    http::request<http::string_body> request{http::verb::get, "/", 11};
    request.set(http::field::host, host_header());
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    beast::error_code page_error;
    // Connect, write and read follow one another through their handlers. An error at any step
    // lands in page_error and ends the chain. The request, response and buffer are used by
    // reference and have to live until run returns.
    page.async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), m_host->port()), [&](beast::error_code error) {
            if (error) {
                page_error = error;
                return;
            }
            http::async_write(page, request, [&](beast::error_code error, std::size_t) {
                if (error) {
                    page_error = error;
                    return;
                }
                http::async_read(page, buffer, response,
                                 [&](beast::error_code error, std::size_t) { page_error = error; });
            });
        });
    websocket::stream<beast::tcp_stream> window(std::move(window_socket));
    // Set once, so the ten seconds cover the connect and the handshake together.
    beast::get_lowest_layer(window).expires_after(k_limit);
    window.set_option(websocket::stream_base::decorator(
        [origin = origin()](websocket::request_type& upgrade) { upgrade.set(http::field::origin, origin); }));
    // Starts as an error, so the check at the end passes only if the handshake's handler ran and
    // reported success.
    beast::error_code window_error = asio::error::would_block;
    beast::get_lowest_layer(window).async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), m_host->port()), [&](beast::error_code error) {
            if (error) {
                window_error = error;
                return;
            }
            window.async_handshake(host_header(), ipc_target(),
                                   [&](beast::error_code error) { window_error = error; });
        });
    // Drives both chains on this thread and returns when neither has work left, so the results are
    // final below.
    m_io.run();

    EXPECT_FALSE(page_error) << page_error.message();
    EXPECT_EQ(response.result(), http::status::ok);
    EXPECT_FALSE(window_error) << window_error.message();
}

TEST(LoopbackHostPorts, ThePreferredPortIsUsedWhenFreeAndSkippedWhenTaken) {
    auto first = LoopbackHost::bind(HostConfig{&embedded_asset_table(), {}, {}});
    ASSERT_TRUE(first);
    const std::uint16_t taken = (*first)->port();
    // The first host is still listening on the port, so binding has to move on to another one
    // instead of failing.
    auto second = LoopbackHost::bind(HostConfig{&embedded_asset_table(), {taken}, {}});
    ASSERT_TRUE(second);
    EXPECT_NE((*second)->port(), taken);
    const std::uint16_t freed = (*second)->port();
    // Destroying the second host gives its port back, which is what lets the third one take it.
    second->reset();
    auto third = LoopbackHost::bind(HostConfig{&embedded_asset_table(), {freed}, {}});
    ASSERT_TRUE(third);
    EXPECT_EQ((*third)->port(), freed);
    // Each host has a token of its own, so a URL printed by one does not open the other.
    EXPECT_NE((*third)->token(), (*first)->token());
}

}  // namespace
}  // namespace zarn::app::shell
