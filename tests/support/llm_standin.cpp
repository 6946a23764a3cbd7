/*
 * Serves scripted HTTP answers on a loopback port so that tests can control when each piece of a
 * streamed response arrives. One thread accepts connections, and each connection gets its own
 * thread, which reads one request, picks the next answer for its path and streams it in chunks.
 * One mutex guards the scripts, the recorded requests and the progress counters that tests query.
 * A hold point parks a connection until a release, a departed client or shutdown.
 */
#include "tests/support/llm_standin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace zarn::testing {

namespace {

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return, where SIGPIPE would by default end the test process.
bool send_all(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

// Searching with the leading line break matches the name only at the start of a header line.
// Without the header the length is 0, so the request is taken to have no body.
std::size_t content_length(const std::string& head) {
    for (std::string_view name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        if (const size_t at = head.find(name); at != std::string::npos) {
            return std::stoul(head.substr(at + name.size()));
        }
    }
    return 0;
}

// The request head and its Content-Length body; none when the client left first.
std::optional<SeenRequest> read_request(int connection) {
    std::string data;
    char buffer[65536];
    size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) {
            return std::nullopt;
        }
        data.append(buffer, static_cast<size_t>(count));
    }
    SeenRequest request;
    request.head = data.substr(0, head_end);
    const size_t wanted = content_length(request.head + "\r\n");
    // The last recv may have run past the blank line; those extra bytes are the start of the body.
    request.body = data.substr(head_end + 4);
    while (request.body.size() < wanted) {
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) {
            return std::nullopt;
        }
        request.body.append(buffer, static_cast<size_t>(count));
    }
    const size_t method_end = request.head.find(' ');
    const size_t path_end = request.head.find(' ', method_end + 1);
    request.method = request.head.substr(0, method_end);
    // For "POST /v1/chat HTTP/1.1" the spaces are at 4 and 13, which gives the 8 characters of
    // "/v1/chat". A query string stays part of the path, and so of the script key.
    request.path = request.head.substr(method_end + 1, path_end - method_end - 1);
    return request;
}

// True once the peer has shut its side or reset the connection.
bool peer_gone(int connection) {
    // The zero timeout makes this a glance that never waits. A client that shut down only its
    // sending side counts as gone too.
    pollfd entry{connection, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) <= 0) {
        return false;
    }
    if ((entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        return true;
    }
    char byte = 0;
    // Peeking leaves the data in place; a result of 0 means the stream has ended.
    return ::recv(connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

// The port is left at 0, so the kernel picks a free one and getsockname reads it back. The socket
// listens before the constructor returns, so a client can connect at once.
LlmStandIn::LlmStandIn() {
    m_listener_fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!m_listener_fd.valid() ||
        ::bind(m_listener_fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener_fd.get(), 16) != 0 ||
        ::getsockname(m_listener_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the stand-in cannot listen");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

// Setting the flag and notifying ends the holds, and shutting down the listener makes the blocked
// accept fail. The accepting thread is joined first because it appends to the list of connections
// that is walked next.
LlmStandIn::~LlmStandIn() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_released_changed.notify_all();
    ::shutdown(m_listener_fd.get(), SHUT_RDWR);
    m_thread.join();
    for (std::thread& connection : m_connections) {
        connection.join();
    }
}

std::string LlmStandIn::base_url() const {
    return fmt::format("http://127.0.0.1:{}", m_port);
}

void LlmStandIn::script(const std::string& path, StandInAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_answers[path].push_back(std::move(answer));
}

// Wakes every connection holding at this moment. A release with none holding is not saved up,
// since each hold waits for the count to change from the value it started with.
void LlmStandIn::release() {
    {
        std::lock_guard lock(m_mutex);
        ++m_release_count;
    }
    m_released_changed.notify_all();
}

std::vector<SeenRequest> LlmStandIn::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t LlmStandIn::pieces_sent() const {
    std::lock_guard lock(m_mutex);
    return m_pieces_sent;
}

bool LlmStandIn::client_closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed_at.has_value();
}

std::vector<std::chrono::steady_clock::time_point> LlmStandIn::piece_times() const {
    std::lock_guard lock(m_mutex);
    return m_piece_times;
}

std::optional<std::chrono::steady_clock::time_point> LlmStandIn::closed_at() const {
    std::lock_guard lock(m_mutex);
    return m_closed_at;
}

bool LlmStandIn::holding() const {
    std::lock_guard lock(m_mutex);
    return m_holding > 0;
}

void LlmStandIn::on_activity(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

// The listener is copied under the lock but called without it, so it may query this object without
// deadlocking. Calls can come from several connection threads at once.
void LlmStandIn::note(const std::string& line) {
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(m_mutex);
        listener = m_listener;
    }
    if (listener) {
        listener(line);
    }
}

void LlmStandIn::serve() {
    for (;;) {
        platform::fs::Fd connection(::accept4(m_listener_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) {
            return;
        }
        // Without this, small chunks could be delayed and merged, which would blur the timing of
        // the pieces.
        const int no_delay = 1;
        ::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        std::lock_guard lock(m_mutex);
        m_connections.emplace_back([this, fd = connection.release()] { answer(platform::fs::Fd(fd)); });
    }
}

void LlmStandIn::answer(platform::fs::Fd connection) {
    auto request = read_request(connection.get());
    if (!request) {
        return;
    }
    StandInAnswer answer{404, "text/plain", {"not scripted"}, std::nullopt, ""};
    {
        std::lock_guard lock(m_mutex);
        // Recorded before any byte of the answer is sent, so a client that has a response finds
        // its request in the list.
        m_requests.push_back(*request);
        auto& queue = m_answers[request->path];
        if (!queue.empty()) {
            answer = queue.front();
            // The last answer for a path stays and repeats: scripting A then B serves A, B, B.
            if (queue.size() > 1) {
                queue.erase(queue.begin());
            }
        }
    }
    note(fmt::format("request {} {}", request->method, request->path));
    if (!stream(connection.get(), answer)) {
        {
            std::lock_guard lock(m_mutex);
            m_closed_at = std::chrono::steady_clock::now();
        }
        note("client closed");
    }
}

// False when the client went away before the answer was complete.
bool LlmStandIn::stream(int connection, const StandInAnswer& answer) {
    // Each extra header must bring its own line ending, because the line break after them closes
    // the head.
    const std::string head = fmt::format(
        "HTTP/1.1 {} Scripted\r\nContent-Type: {}\r\nTransfer-Encoding: chunked\r\nConnection: "
        "close\r\n{}\r\n",
        answer.status, answer.content_type, answer.extra_headers);
    if (!send_all(connection, head)) {
        return false;
    }
    for (std::size_t index = 0; index < answer.pieces.size(); ++index) {
        // The hold comes before the piece with this index: a value of 2 sends pieces 0 and 1, then
        // waits. It is checked ahead of the empty-piece skip, so an empty piece can still mark a
        // hold.
        if (answer.hold_after && *answer.hold_after == index && !wait_for_release(connection)) {
            return false;
        }
        const std::string& piece = answer.pieces[index];
        if (piece.empty()) {
            continue;  // an empty chunk would end the body
        }
        if (answer.pace.count() > 0) {
            std::this_thread::sleep_for(answer.pace);
        }
        // Chunk sizes are hexadecimal: a piece of 26 bytes is announced as 1a.
        if (!send_all(connection, fmt::format("{:x}\r\n{}\r\n", piece.size(), piece))) {
            return false;
        }
        std::lock_guard lock(m_mutex);
        ++m_pieces_sent;
        m_piece_times.push_back(std::chrono::steady_clock::now());
    }
    // An index at or past the end holds after the last piece, with the body still unfinished.
    if (answer.hold_after && *answer.hold_after >= answer.pieces.size() && !wait_for_release(connection)) {
        return false;
    }
    // A cut-off answer omits the final chunk yet returns true, so it is not recorded as the client
    // closing.
    return answer.cut_off || send_all(connection, "0\r\n\r\n");
}

bool LlmStandIn::wait_for_release(int connection) {
    std::unique_lock lock(m_mutex);
    // The count is read under the same lock that raises `m_holding`, so a release made after a
    // test sees the hold cannot be missed.
    const std::size_t seen = m_release_count;
    ++m_holding;
    // note takes the same mutex, so it has to be free during the call.
    lock.unlock();
    note("holding");
    lock.lock();
    bool gone = false;
    while (m_release_count == seen && !m_stopping) {
        lock.unlock();
        gone = peer_gone(connection);
        lock.lock();
        if (gone) {
            break;
        }
        // A departing client does not signal the condition variable, so the wait is cut into 5 ms
        // steps with a look at the socket between them.
        m_released_changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    --m_holding;
    // Shutdown counts as not released, so the rest of the answer is dropped.
    return !gone && !m_stopping;
}

}  // namespace zarn::testing
