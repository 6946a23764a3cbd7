#include "platform/http/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace zarn::platform::http::testing {

namespace {

// Returns whatever arrived up to and past the blank line, so the start of the body may be
// included. A closed connection or the size limit ends the reading without a complete head.
std::string read_request_head(int connection) {
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) {
            break;
        }
        head.append(buffer, static_cast<size_t>(count));
    }
    return head;
}

// The part of the body that followed the head in its packets, completed to its Content-Length.
std::string read_request_body(int connection, std::string head_and_more) {
    const size_t head_end = head_and_more.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        return {};
    }
    std::string head = head_and_more.substr(0, head_end);
    // Header names are case-insensitive, so the search runs on a lowered copy; the body is cut
    // from the untouched text.
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string body = head_and_more.substr(head_end + 4);
    const size_t field = head.find("\r\ncontent-length:");
    if (field == std::string::npos) {
        return body;
    }
    // 17 is the length of the searched text including its line break. For "content-length: 15" the
    // number is read from " 15", whose leading space `stoul` skips.
    const size_t length = std::stoul(head.substr(field + 17));
    char buffer[4096];
    while (body.size() < length) {
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) {
            break;
        }
        body.append(buffer, static_cast<size_t>(count));
    }
    return body;
}

void send_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        // May send only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection closed
        // by the client into an error instead of a SIGPIPE that would end the process.
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    // Opening a directory for reading can succeed on Linux, so the file type is checked too.
    if (!stream || !std::filesystem::is_regular_file(path)) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

}  // namespace

LoopbackServer::LoopbackServer(std::map<std::string, CannedResponse> routes,
                               std::optional<std::filesystem::path> folder)
    : m_routes(std::move(routes)), m_folder(std::move(folder)) {
    m_stop.reset(::eventfd(0, EFD_CLOEXEC));
    m_listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero, so the system picks a free one; `getsockname` reads it back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!m_listener.valid() || ::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener.get(), 16) != 0 ||
        ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("loopback server cannot listen");
    }
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses the members set up above.
    m_thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    // Shutting the listener down wakes the blocked accept; the event ends a held connection.
    const std::uint64_t one = 1;
    // Nobody reads the event back, so it stays signalled and also ends a hold that begins after
    // this write.
    static_cast<void>(::write(m_stop.get(), &one, sizeof one));
    ::shutdown(m_listener.get(), SHUT_RDWR);
    // The thread uses the members, so it must have ended before they are destroyed.
    m_thread.join();
}

std::string LoopbackServer::base_url() const {
    return fmt::format("http://127.0.0.1:{}", m_port);
}

void LoopbackServer::serve() {
    for (;;) {
        fs::Fd connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // The destructor's shutdown makes accept fail, and this is how the thread ends.
        if (!connection.valid()) {
            return;
        }
        answer(connection.get());
    }
}

void LoopbackServer::respond(std::string path, Responder responder) {
    std::lock_guard lock(m_mutex);
    // Replaces an earlier responder for the same path and applies from the next lookup on.
    m_responders[std::move(path)] = std::move(responder);
}

std::vector<ReceivedRequest> LoopbackServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void LoopbackServer::answer(int connection) {
    const std::string head_and_more = read_request_head(connection);
    const std::string head = head_and_more.substr(0, head_and_more.find("\r\n\r\n"));
    const ReceivedRequest request{head, read_request_body(connection, head_and_more)};
    std::optional<Responder> responder;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the answer is sent, so a client that has its answer finds the request in
        // `received`.
        m_received.push_back(request);
    }
    // The target stands between the first two spaces: "GET /v1/x?a=1 HTTP/1.1" gives "/v1/x?a=1",
    // and cutting the query leaves "/v1/x".
    const size_t path_start = head.find(' ');
    const size_t path_end = head.find(' ', path_start + 1);
    std::string path = path_start == std::string::npos || path_end == std::string::npos
                           ? std::string("/")
                           : head.substr(path_start + 1, path_end - path_start - 1);
    path = path.substr(0, path.find('?'));
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_responders.find(path); found != m_responders.end()) {
            // Copied so that it can run after the lock is released; a responder may then call
            // `respond` or `received` without a deadlock.
            responder = found->second;
        }
    }
    CannedResponse response{404, "not found", ""};
    if (responder) {
        response = (*responder)(request);
    } else if (const auto route = m_routes.find(path); route != m_routes.end()) {
        response = route->second;
    } else if (m_folder && path.find("..") == std::string::npos) {
        // A request for "/" names the folder itself, which is not a regular file, so the answer
        // stays 404.
        if (auto content = read_whole_file(*m_folder / path.substr(1))) {
            response = CannedResponse{200, std::move(*content), ""};
        }
    }
    if (response.silent) {
        hold(connection);
        return;
    }
    // The announced length may differ from the real one: announcing 10 for a body of 4 looks like
    // a cut-off answer to the client. Without the header, the closing connection marks the end.
    const std::string length =
        response.announce_length
            ? fmt::format("Content-Length: {}\r\n", response.announced_length.value_or(response.body.size()))
            : std::string();
    // The last line break closes the head, so each line in `extra_headers` must bring its own.
    send_all(connection, fmt::format("HTTP/1.1 {} Status\r\n{}Connection: close\r\n{}\r\n", response.status,
                                     length, response.extra_headers));
    if (!response.stall_after) {
        send_all(connection, response.body);
        return;
    }
    // A `stall_after` beyond the body's size sends the whole body, and zero sends only the head.
    send_all(connection, std::string_view(response.body).substr(0, *response.stall_after));
    hold(connection);
}

void LoopbackServer::hold(int connection) const {
    pollfd waits[] = {{connection, POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
    // Waits without a time limit until the client sends something or closes, or the destructor
    // signals the event. No other connection is served meanwhile.
    static_cast<void>(::poll(waits, 2, -1));
}

}  // namespace zarn::platform::http::testing
