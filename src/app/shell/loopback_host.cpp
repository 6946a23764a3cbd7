// The one translation unit that includes Boost.Beast and Asio.
#include "app/shell/loopback_host.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/shell/messages.hpp"
#include "app/shell/request_checks.hpp"
#include "app/shell/served_confirmation.hpp"
#include "app/shell/served_picker.hpp"
#include "base/json/writer.hpp"
#include "base/log/app_logger.hpp"
#include "base/runtime/thread_pool.hpp"
#include "base/text/utf8.hpp"
#include "platform/fs/file_access.hpp"

namespace zarn::app::shell {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::size_t k_max_request_body = 64 * 1024;
constexpr std::size_t k_max_local_file_bytes = 64u * 1024 * 1024;
// A request must arrive whole within this time, also the next one on a kept-alive connection.
constexpr auto k_request_timeout = std::chrono::seconds(10);
// After a failed accept (out of descriptors) the next one waits this long instead of spinning.
constexpr auto k_accept_backoff = std::chrono::milliseconds(50);
// A socket's read buffer keeps at most this much room after a larger message.
constexpr std::size_t k_kept_buffer_bytes = 1024 * 1024;
// A message larger than this is parsed off the event loop, and only one such message is read at a
// time: another that arrives meanwhile is refused, so two cannot double the memory they take.
constexpr std::size_t k_large_message_bytes = 256 * 1024;
// The most a message's read appends at once, so that a large one is noticed while it arrives.
constexpr std::size_t k_read_chunk_bytes = 1024 * 1024;
// A refused message keeps this much of its start, where the page writes the id.
constexpr std::size_t k_refused_prefix_bytes = 4096;

class WsSession;
class HttpSession;

// Runs its callback when the last queued copy of a paced event is gone, written or dropped with its
// socket; not while the host is being torn down.
class WrittenNotice {
public:
    WrittenNotice(std::weak_ptr<LoopbackHost::Impl> host, std::function<void()> written)
        : m_host(std::move(host)), m_written(std::move(written)) {}
    WrittenNotice(const WrittenNotice&) = delete;
    WrittenNotice& operator=(const WrittenNotice&) = delete;
    ~WrittenNotice() {
        if (m_host.lock()) {
            m_written();
        }
    }

private:
    std::weak_ptr<LoopbackHost::Impl> m_host;
    std::function<void()> m_written;
};

// One message waiting for its socket, with the notice of a paced event.
struct Outgoing {
    std::string text;
    std::shared_ptr<const WrittenNotice> notice;
};

std::string_view view(beast::string_view text) {
    return {text.data(), text.size()};
}

std::string_view view(const beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.cdata().data()), buffer.size()};
}

}  // namespace

struct LoopbackHost::Impl {
    Impl() : acceptor(ioc) {}

    // Declared first so that it goes last: the sessions it still holds die while the rest exists.
    asio::io_context ioc{1};
    // Parses large messages off the event loop; its worker ends before the context goes.
    runtime::ThreadPool message_reader{"zarn-message-reader", 1};
    // A socket is reading or parsing a large message (event-loop thread only).
    bool large_message_busy = false;
    tcp::acceptor acceptor;
    asio::steady_timer accept_retry{ioc};
    // Connections that have not become window sockets, oldest first (event-loop thread only).
    std::list<std::weak_ptr<HttpSession>> http_sessions;
    HostConfig config;
    std::string token;
    // The token of the program that served this port before; its tab may trade it for `token` once
    // (event-loop thread only once serving).
    std::optional<std::string> previous_token;
    std::uint16_t port = 0;
    CommandHandler* commands = nullptr;
    FacilityHandler* facilities = nullptr;
    // Browser mode's picker and the core's questions; none in the desktop window.
    ServedPicker* picker = nullptr;
    ServedConfirmation* confirmation = nullptr;
    // Touched on the event-loop thread only.
    std::map<std::string, std::weak_ptr<WsSession>, std::less<>> windows;
    // The labels of `windows`, readable from any thread.
    mutable std::mutex connected_mutex;
    std::vector<std::string> connected;

    void publish_connected() {
        const std::lock_guard lock(connected_mutex);
        connected.clear();
        for (const auto& [label, session] : windows) {
            connected.push_back(label);
        }
    }
    std::thread thread;
};

namespace {

using Impl = LoopbackHost::Impl;

class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    WsSession(tcp::socket socket, std::weak_ptr<Impl> host, std::string label)
        : m_ws(std::move(socket)),
          m_deadline(m_ws.get_executor()),
          m_host(std::move(host)),
          m_label(std::move(label)) {}

    void accept(http::request<http::string_body> request) {
        m_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_ws.read_message_max(k_max_message_bytes);
        m_ws.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (!error) {
                self->on_open();
            }
        });
    }

    void send(std::string text, std::shared_ptr<const WrittenNotice> notice = {}) {
        // A text frame that is not UTF-8 makes the browser fail the whole socket: bytes of a file or a
        // name that are not UTF-8 go out as U+FFFD (they only ever stand inside a JSON string).
        if (!text::is_valid_utf8(text)) {
            text = text::to_valid_utf8(text);
        }
        m_queue.push_back(Outgoing{std::move(text), std::move(notice)});
        if (m_queue.size() == 1) {
            write_next();
        }
    }

    // Ends a socket that a newer one of its window replaced. The close code tells the page not to
    // reconnect, which would in turn evict the newer socket.
    void close_replaced() {
        m_ws.async_close(websocket::close_reason(
                             static_cast<websocket::close_code>(k_replaced_socket_close_code), "replaced"),
                         [self = shared_from_this()](beast::error_code) {});
    }

private:
    void on_open() {
        const auto host = m_host.lock();
        if (!host) {
            return;
        }
        // A reloaded page opens a new socket for its window; the old one is finished.
        auto& slot = host->windows[m_label];
        if (const auto previous = slot.lock()) {
            previous->close_replaced();
        }
        slot = weak_from_this();
        host->publish_connected();
        read_next();
    }

    // Reads a message piece by piece, so that a large one is known while it arrives.
    void read_next() {
        m_ws.async_read_some(
            m_buffer, k_read_chunk_bytes,
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
    }

    void on_read(beast::error_code error) {
        const auto host = m_host.lock();
        if (!host) {
            return;
        }
        if (error) {
            release_large_message(*host);
            const auto found = host->windows.find(m_label);
            if (found != host->windows.end() && found->second.lock() == shared_from_this()) {
                host->windows.erase(found);
                host->publish_connected();
                // The page that waits for the window's pick is gone: the pick goes with it.
                if (host->picker != nullptr) {
                    host->picker->end_window(m_label);
                }
                if (host->confirmation != nullptr) {
                    host->confirmation->end_window(m_label);
                }
            }
            return;
        }
        if (!m_large && !m_refusing && m_buffer.size() > k_large_message_bytes) {
            take_large_message_or_refuse(*host);
        }
        if (m_refusing) {
            m_buffer.consume(m_buffer.size());
        }
        if (!m_ws.is_message_done()) {
            return read_next();
        }
        if (m_refusing) {
            answer_refused();
        } else if (!m_ws.got_text()) {
            release_large_message(*host);
        } else if (m_large) {
            // The socket reads nothing more until its message is answered: its calls stay in order.
            return parse_off_loop(*host);
        } else {
            IncomingMessage message = parse_incoming(view(m_buffer));
            give_back_buffer();
            dispatch(*host, std::move(message));
        }
        give_back_buffer();
        read_next();
    }

    // Only one large message is read at a time; another is dropped as it arrives and then refused.
    // The one being read must arrive before its deadline, so that a stalled sender cannot keep the
    // others refused.
    void take_large_message_or_refuse(Impl& host) {
        if (!host.large_message_busy) {
            host.large_message_busy = true;
            m_large = true;
            // Room for the largest message at once, so the text is never copied into a larger block
            // while the loop reads it; pages are only taken as the text arrives.
            m_buffer.reserve(k_max_message_bytes);
            m_deadline.expires_after(host.config.large_message_deadline);
            m_deadline.async_wait([weak = weak_from_this()](beast::error_code error) {
                if (const auto self = weak.lock(); self && !error) {
                    self->on_deadline();
                }
            });
            return;
        }
        refuse_message(k_busy_reading_text);
    }

    // The rest of the message is dropped as it arrives; the start is kept for the id.
    void refuse_message(std::string_view reason) {
        m_refusing = true;
        m_refusal = reason;
        m_refused_prefix.assign(view(m_buffer).substr(0, k_refused_prefix_bytes));
    }

    void on_deadline() {
        const auto host = m_host.lock();
        if (!host || !m_large || m_parsing) {
            return;
        }
        log::warn("A large message from window {} did not arrive in time; its turn passes on", m_label);
        // A read into the buffer is under way: what it holds is dropped by the next read, and its
        // room is given back once the message ends.
        refuse_message(k_late_message_text);
        release_large_message(*host);
    }

    void release_large_message(Impl& host) {
        if (m_large) {
            host.large_message_busy = false;
            m_large = false;
            m_deadline.cancel();
        }
    }

    void answer_refused() {
        m_refusing = false;
        const json::Value id = leading_id(m_refused_prefix);
        m_refused_prefix.clear();
        log::warn("Refused a large message from window {}: {}", m_label, m_refusal);
        if (!id.is_null()) {
            send(answer_text(id, std::unexpected(json::Value(std::string(m_refusal)))));
        }
    }

    // The text moves to the reader thread, which frees it once parsed. A command is handed on from
    // there too, so that neither its arguments nor its answer are copied on the event loop; the
    // socket reads on once it is handed on. Facility calls and refusals go back to the event loop.
    void parse_off_loop(Impl& host) {
        m_parsing = true;
        m_deadline.cancel();
        host.message_reader.execute(
            [&ioc = host.ioc, self = shared_from_this(), text = std::move(m_buffer)]() mutable {
                std::optional<IncomingMessage> message = parse_incoming(view(text));
                text = beast::flat_buffer();
                if (std::holds_alternative<CommandMessage>(*message)) {
                    if (const auto alive = self->m_host.lock()) {
                        self->dispatch(*alive, std::move(*message));
                    }
                    message.reset();
                }
                // The session goes back with the answer, so that its last owner lets go on the event loop.
                asio::post(ioc, [self = std::move(self), message = std::move(message)]() mutable {
                    self->on_parsed(std::move(message));
                });
            });
        m_buffer = beast::flat_buffer();
    }

    // `message` is none when the reader handed it on already.
    void on_parsed(std::optional<IncomingMessage> message) {
        const auto host = m_host.lock();
        if (!host) {
            return;
        }
        m_parsing = false;
        release_large_message(*host);
        if (message) {
            dispatch(*host, std::move(*message));
        }
        read_next();
    }

    // The buffer gives back the room a large message took.
    void give_back_buffer() {
        m_buffer.consume(m_buffer.size());
        if (m_buffer.capacity() > k_kept_buffer_bytes) {
            m_buffer.shrink_to_fit();
        }
    }

    // Answers arrive from any thread; they hop back to the event loop before touching the socket.
    CommandReply make_reply(const std::shared_ptr<Impl>& host, json::Value id) {
        auto answered = std::make_shared<std::atomic_flag>();
        return [weak_host = std::weak_ptr<Impl>(host), session = weak_from_this(), id = std::move(id),
                answered](CommandResult result) {
            if (answered->test_and_set()) {
                return;
            }
            const auto alive = weak_host.lock();
            if (!alive) {
                return;
            }
            asio::post(alive->ioc, [session, text = answer_text(id, result)]() mutable {
                if (const auto open = session.lock()) {
                    open->send(std::move(text));
                }
            });
        };
    }

    // Runs on the event loop, and on the message reader for the command of a large message.
    void dispatch(Impl& host, IncomingMessage message) {
        const auto shared_host = m_host.lock();
        if (auto* bad = std::get_if<BadMessage>(&message)) {
            log::warn("Refused a message from window {}: {}", m_label, bad->reason);
            if (!bad->id.is_null()) {
                send(answer_text(bad->id, std::unexpected(json::Value(bad->reason))));
            }
            return;
        }
        if (auto* command = std::get_if<CommandMessage>(&message)) {
            CommandReply reply = make_reply(shared_host, command->id);
            host.commands->handle(CommandCall{m_label, std::move(command->cmd), std::move(command->args)},
                                  std::move(reply));
            return;
        }
        auto& facility = std::get<FacilityMessage>(message);
        CommandReply reply = make_reply(shared_host, facility.id);
        host.facilities->handle(FacilityCall{m_label, std::move(facility.facility), std::move(facility.op),
                                             std::move(facility.args)},
                                std::move(reply));
    }

    void write_next() {
        m_ws.text(true);
        m_ws.async_write(asio::buffer(m_queue.front().text),
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->m_queue.pop_front();
                             if (error) {
                                 self->m_queue.clear();
                                 return;
                             }
                             if (!self->m_queue.empty()) {
                                 self->write_next();
                             }
                         });
    }

    websocket::stream<beast::tcp_stream> m_ws;
    asio::steady_timer m_deadline;
    beast::flat_buffer m_buffer;
    std::deque<Outgoing> m_queue;
    std::weak_ptr<Impl> m_host;
    std::string m_label;
    // This socket holds the one large-message slot.
    bool m_large = false;
    // Its large message arrived whole and is being parsed: the deadline no longer applies.
    bool m_parsing = false;
    // The message being read is dropped and then refused for `m_refusal`; its start is kept for the id.
    bool m_refusing = false;
    std::string_view m_refusal;
    std::string m_refused_prefix;
};

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end() && path_at != path.end();
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, std::weak_ptr<Impl> host)
        : m_stream(std::move(socket)), m_host(std::move(host)) {}
    ~HttpSession() {
        if (const auto host = m_host.lock(); host && m_entry) {
            host->http_sessions.erase(*m_entry);
        }
    }
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Counts the connection in; at the cap the oldest other connection makes room.
    void enlist(Impl& host) {
        if (host.http_sessions.size() >= k_max_http_connections) {
            evict_oldest(host);
        }
        m_entry = host.http_sessions.insert(host.http_sessions.end(), weak_from_this());
    }

    // Closes the oldest connection that is not a window socket, when there is one.
    static void evict_oldest(Impl& host) {
        while (!host.http_sessions.empty()) {
            const auto oldest = host.http_sessions.front().lock();
            host.http_sessions.pop_front();
            if (oldest) {
                oldest->m_entry.reset();
                oldest->m_stream.close();
                return;
            }
        }
    }

    void read_next() {
        m_parser.emplace();
        m_parser->body_limit(k_max_request_body);
        m_stream.expires_after(k_request_timeout);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             if (!error) {
                                 self->on_request(self->m_parser->release());
                             }
                         });
    }

private:
    using Request = http::request<http::string_body>;
    using Response = http::response<http::string_body>;

    void on_request(Request request) {
        const auto host = m_host.lock();
        if (!host) {
            return;
        }
        // A repeated Host is refused: the two could be read differently along the way.
        const std::optional<Site> site = request.count(http::field::host) == 1
                                             ? site_of_host(view(request[http::field::host]), host->port)
                                             : std::nullopt;
        if (!site) {
            return respond(request, plain(request, http::status::forbidden, "Forbidden host"));
        }
        const Target target = classify_target(view(request.target()));
        // Each site serves only its own: the picker's origin never reaches a window socket or the app's
        // pages, and the app's origin never reaches a pick.
        if (*site == Site::picker) {
            return respond(request, serve_picker_site(*host, request, target));
        }
        if (std::holds_alternative<PickerTarget>(target) || std::holds_alternative<ConfirmationTarget>(target)) {
            return respond(request, plain(request, http::status::not_found, "Not found"));
        }
        if (websocket::is_upgrade(request)) {
            return upgrade(*host, std::move(request), target);
        }
        if (std::holds_alternative<HandoverTarget>(target)) {
            return respond(request, hand_over(*host, request));
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            Response response = plain(request, http::status::method_not_allowed, "Method not allowed");
            response.set(http::field::allow, "GET, HEAD");
            return respond(request, std::move(response));
        }
        if (const auto* asset = std::get_if<AssetTarget>(&target)) {
            return respond(request, serve_asset(*host, request, asset->path));
        }
        if (const auto* local = std::get_if<LocalFileTarget>(&target)) {
            return respond(request, serve_local_file(*host, request, local->path));
        }
        respond(request, plain(request, http::status::bad_request, "Bad request"));
    }

    void upgrade(Impl& host, Request request, const Target& target) {
        const auto* ipc = std::get_if<IpcTarget>(&target);
        if (ipc == nullptr || !token_matches(ipc->token, host.token) ||
            request.count(http::field::origin) != 1 ||
            !origin_allowed(view(request[http::field::origin]), Site::app, host.port) || !is_app_window(ipc->window)) {
            // The target is not logged: it may carry the real token.
            log::warn("Refused a window connection");
            return respond(request, plain(request, http::status::forbidden, "Forbidden"));
        }
        m_stream.expires_never();
        std::make_shared<WsSession>(m_stream.release_socket(), m_host, ipc->window)
            ->accept(std::move(request));
    }

    // The answer carries the token in its body, never in an address, which a browser keeps in its
    // history. Only a POST from the host's own origin with the previous program's token gets it, and
    // only once; everything else is refused like a window connection with a wrong token.
    static Response hand_over(Impl& host, const Request& request) {
        const beast::string_view header(k_previous_token_header.data(), k_previous_token_header.size());
        const bool allowed = request.method() == http::verb::post && host.previous_token.has_value() &&
                             request.count(http::field::origin) == 1 &&
                             origin_allowed(view(request[http::field::origin]), Site::app, host.port) &&
                             request.count(header) == 1 &&
                             token_matches(view(request[header]), *host.previous_token);
        if (!allowed) {
            log::warn("Refused a token handover");
            return plain(request, http::status::forbidden, "Forbidden");
        }
        host.previous_token.reset();
        log::info("A browser tab of the program that served this port before was given this program's token");
        Response response = content(request, fmt::format(R"({{"token":"{}"}})", host.token), "application/json");
        response.set(http::field::cache_control, "no-store");
        return response;
    }

    // The picker site holds the pickers' documents, the scripts and styles they load, and their calls;
    // nothing of it is ever given to another origin (no CORS headers), and only the app may frame it.
    static Response serve_picker_site(const Impl& host, const Request& request, const Target& target) {
        const auto* pick = std::get_if<PickerTarget>(&target);
        const auto* question = std::get_if<ConfirmationTarget>(&target);
        if ((host.picker == nullptr && host.confirmation == nullptr) || websocket::is_upgrade(request) ||
            (pick != nullptr && host.picker == nullptr) || (question != nullptr && host.confirmation == nullptr)) {
            return plain(request, http::status::forbidden, "Forbidden");
        }
        if (pick != nullptr && !pick->call.empty()) {
            return document_call(host, request, *host.picker, pick->call);
        }
        if (question != nullptr && !question->call.empty()) {
            return document_call(host, request, *host.confirmation, question->call);
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            return plain(request, http::status::forbidden, "Forbidden");
        }
        if (pick != nullptr) {
            return served_document(host, request, "/picker.html", host.picker->secret_of(pick->pick));
        }
        if (question != nullptr) {
            return served_document(host, request, "/confirm.html", host.confirmation->secret_of(question->ask));
        }
        // A document of the picker's origin other than the picker itself could call the picker as it:
        // only the assets a document loads are served here, never a page or a picture that may hold script.
        const auto* asset = std::get_if<AssetTarget>(&target);
        const std::string_view media_type = asset == nullptr ? std::string_view() : media_type_for(asset->path);
        if (asset == nullptr || !asset->path.starts_with("/assets/") ||
            !(media_type.starts_with("text/javascript") || media_type.starts_with("text/css") ||
              media_type.starts_with("font/"))) {
            return plain(request, http::status::not_found, "Not found");
        }
        return serve_asset(host, request, asset->path);
    }

    // A pending document of the picker's site (a pick, a question), with its secret.
    static Response served_document(const Impl& host, const Request& request, std::string_view asset,
                                    const std::optional<std::string>& secret) {
        auto served = host.config.assets->serve(std::string(asset));
        const std::size_t head = served ? served->body.find("<head>") : std::string::npos;
        if (!secret || !served || served->key != asset || head == std::string::npos) {
            return plain(request, http::status::not_found, "Not found");
        }
        std::string body = std::move(served->body);
        body.insert(head + std::string_view("<head>").size(),
                    fmt::format(R"(<meta name="zarn-pick-secret" content="{}">)", *secret));
        Response response = content(request, std::move(body), "text/html; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        response.set("Referrer-Policy", "no-referrer");
        response.set("Content-Security-Policy",
                     fmt::format("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                                 "img-src 'self' data:; object-src 'none'; base-uri 'none'; form-action 'none'; "
                                 "frame-ancestors {}",
                                 site_origin(Site::app, host.port)));
        return response;
    }

    // A call must come from a document of the picker's site itself: its origin, and its secret in a
    // header that no other origin may send without a preflight this host refuses.
    template <class Document>
    static Response document_call(const Impl& host, const Request& request, Document& document,
                                  const std::string& call) {
        const beast::string_view header(k_pick_secret_header.data(), k_pick_secret_header.size());
        if (request.method() != http::verb::post || request.count(http::field::origin) != 1 ||
            !origin_allowed(view(request[http::field::origin]), Site::picker, host.port) ||
            request.count(header) != 1) {
            return plain(request, http::status::forbidden, "Forbidden");
        }
        const PickerAnswer answer = document.call(call, view(request[header]), request.body());
        Response response = content(request, json::write(answer.body), "application/json");
        response.result(static_cast<http::status>(answer.status));
        response.set(http::field::cache_control, "no-store");
        return response;
    }

    static Response plain(const Request& request, http::status status, std::string_view text) {
        Response response{status, request.version()};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = std::string(text) + "\n";
        return response;
    }

    static Response content(const Request& request, std::string body, std::string_view media_type) {
        Response response{http::status::ok, request.version()};
        response.set(http::field::content_type, beast::string_view(media_type.data(), media_type.size()));
        response.set(http::field::cache_control, "no-cache");
        response.set("X-Content-Type-Options", "nosniff");
        response.body() = std::move(body);
        return response;
    }

    // Files with hashed names are kept by the browser for good; the others are asked for again and
    // cost a "not modified" answer while unchanged. Bodies go out as stored, brotli-compressed,
    // to every client that takes that.
    static Response serve_asset(const Impl& host, const Request& request, std::string_view path) {
        const ContentEncoding accepted = accepted_encoding(view(request[http::field::accept_encoding]));
        auto served = host.config.assets->serve(path, accepted);
        if (!served) {
            log::error("Cannot serve {}: {}", path, served.error().message);
            return plain(request, http::status::internal_server_error, "Internal error");
        }
        const bool unchanged = etag_matches(view(request[http::field::if_none_match]), served->etag);
        Response response = unchanged ? Response{http::status::not_modified, request.version()}
                                      : content(request, std::move(served->body), served->media_type);
        response.set(http::field::cache_control, served->caching == Caching::immutable
                                                     ? "public, max-age=31536000, immutable"
                                                     : "no-cache");
        response.set(http::field::vary, "Accept-Encoding");
        if (!served->etag.empty()) {
            response.set(http::field::etag, beast::string_view(served->etag.data(), served->etag.size()));
        }
        if (!unchanged && served->encoding == ContentEncoding::brotli) {
            response.set(http::field::content_encoding, "br");
        }
        return response;
    }

    // Only pictures below the app's own package folders, never the rest of the disk.
    static Response serve_local_file(const Impl& host, const Request& request, const std::string& path) {
        const std::string_view media_type = media_type_for(path);
        std::error_code error;
        const std::filesystem::path real = std::filesystem::canonical(path, error);
        const bool below_root =
            !error && std::ranges::any_of(host.config.local_file_roots, [&](const auto& root) {
                std::error_code missing;
                const std::filesystem::path real_root = std::filesystem::canonical(root, missing);
                return !missing && is_within(real, real_root);
            });
        if (!media_type.starts_with("image/") || !below_root) {
            return plain(request, http::status::not_found, "Not found");
        }
        auto bytes = platform::fs::read_regular_file_bounded(real, k_max_local_file_bytes);
        if (!bytes) {
            return plain(request, http::status::not_found, "Not found");
        }
        // Pictures come from downloaded packages: an SVG opened on its own runs nothing of ours.
        Response response = content(request, std::move(*bytes), media_type);
        response.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
        return response;
    }

    void respond(const Request& request, Response response) {
        response.set(http::field::server, "corvane");
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        if (request.method() == http::verb::head) {
            // HEAD announces the length of what GET would send, without the bytes.
            const auto length = response.body().size();
            response.body().clear();
            response.content_length(length);
        }
        auto shared = std::make_shared<Response>(std::move(response));
        http::async_write(m_stream, *shared,
                          [self = shared_from_this(), shared](beast::error_code error, std::size_t) {
                              if (error || !shared->keep_alive()) {
                                  beast::error_code ignored;
                                  self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                                  return;
                              }
                              self->read_next();
                          });
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::weak_ptr<Impl> m_host;
    std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> m_entry;
};

bool out_of_descriptors(const beast::error_code& error) {
    const int code = error.value();
    return error.category() == boost::system::system_category() &&
           (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM);
}

void accept_next(const std::shared_ptr<Impl>& host) {
    host->acceptor.async_accept(
        [weak = std::weak_ptr<Impl>(host)](beast::error_code error, tcp::socket socket) {
            const auto alive = weak.lock();
            if (!alive || !alive->acceptor.is_open()) {
                return;
            }
            if (!error) {
                // Answers are small and the page waits for each: Nagle's delay would only add latency.
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                auto session = std::make_shared<HttpSession>(std::move(socket), weak);
                session->enlist(*alive);
                session->read_next();
                return accept_next(alive);
            }
            if (!out_of_descriptors(error)) {
                return accept_next(alive);
            }
            // Out of descriptors: the waiting connection stays queued; an idle one makes room and
            // the accept is tried again shortly instead of at once, in a loop.
            HttpSession::evict_oldest(*alive);
            alive->accept_retry.expires_after(k_accept_backoff);
            alive->accept_retry.async_wait([weak](beast::error_code waited) {
                const auto retry = weak.lock();
                if (!waited && retry && retry->acceptor.is_open()) {
                    accept_next(retry);
                }
            });
        });
}

bool try_listen(tcp::acceptor& acceptor, std::uint16_t port) {
    beast::error_code error;
    if (acceptor.is_open()) {
        acceptor.close(error);
    }
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    return !error;
}

}  // namespace

LoopbackHost::LoopbackHost(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Result<std::unique_ptr<LoopbackHost>> LoopbackHost::bind(HostConfig config) {
    if (config.assets == nullptr) {
        return fail("The loopback host needs an asset table");
    }
    auto impl = std::make_shared<Impl>();
    impl->token = ZARN_TRY(make_launch_token());
    const bool listening = std::ranges::any_of(config.preferred_ports, [&](std::uint16_t port) {
        return port != 0 && try_listen(impl->acceptor, port);
    });
    if (!listening && !try_listen(impl->acceptor, 0)) {
        return fail("Cannot listen on 127.0.0.1");
    }
    impl->port = impl->acceptor.local_endpoint().port();
    impl->config = std::move(config);
    return std::unique_ptr<LoopbackHost>(new LoopbackHost(std::move(impl)));
}

LoopbackHost::~LoopbackHost() {
    stop();
}

void LoopbackHost::hand_over_from(std::string previous_token) {
    m_impl->previous_token = std::move(previous_token);
}

void LoopbackHost::serve(CommandHandler& commands, FacilityHandler& facilities, ServedPicker* picker,
                         ServedConfirmation* confirmation) {
    m_impl->commands = &commands;
    m_impl->facilities = &facilities;
    m_impl->picker = picker;
    m_impl->confirmation = confirmation;
    accept_next(m_impl);
    m_impl->thread = std::thread([impl = m_impl.get()] {
        try {
            impl->ioc.run();
        } catch (const std::exception& error) {
            log::error("The loopback host stopped: {}", error.what());
        }
    });
}

void LoopbackHost::stop() {
    m_impl->ioc.stop();
    if (m_impl->thread.joinable()) {
        m_impl->thread.join();
    }
}

std::uint16_t LoopbackHost::port() const {
    return m_impl->port;
}

const std::string& LoopbackHost::token() const {
    return m_impl->token;
}

std::vector<std::string> LoopbackHost::connected_windows() const {
    const std::lock_guard lock(m_impl->connected_mutex);
    return m_impl->connected;
}

std::string LoopbackHost::url() const {
    return fmt::format("http://127.0.0.1:{}/#token={}", m_impl->port, m_impl->token);
}

void LoopbackHost::emit(std::string_view event, json::Value payload) {
    asio::post(m_impl->ioc, [weak = std::weak_ptr<Impl>(m_impl), text = event_text(event, payload)] {
        if (const auto host = weak.lock()) {
            for (const auto& [label, session] : host->windows) {
                if (const auto open = session.lock()) {
                    open->send(text);
                }
            }
        }
    });
}

void LoopbackHost::emit_paced(std::string_view event, json::Value payload, std::function<void()> written) {
    auto notice = std::make_shared<const WrittenNotice>(m_impl, std::move(written));
    asio::post(m_impl->ioc, [weak = std::weak_ptr<Impl>(m_impl), text = event_text(event, payload),
                             notice = std::move(notice)] {
        if (const auto host = weak.lock()) {
            for (const auto& [label, session] : host->windows) {
                if (const auto open = session.lock()) {
                    open->send(text, notice);
                }
            }
        }
    });
}

void LoopbackHost::emit_to(std::string_view window, std::string_view event, json::Value payload) {
    asio::post(m_impl->ioc, [weak = std::weak_ptr<Impl>(m_impl), label = std::string(window),
                             text = event_text(event, payload)] {
        if (const auto host = weak.lock()) {
            const auto found = host->windows.find(label);
            if (found != host->windows.end()) {
                if (const auto open = found->second.lock()) {
                    open->send(text);
                }
            }
        }
    });
}

}  // namespace zarn::app::shell
