#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fd.hpp"

namespace zarn::platform::http::testing {

struct CannedResponse {
    int status = 200;
    std::string body;
    std::string extra_headers;    // complete header lines, each ending in "\r\n"
    bool announce_length = true;  // without it the body ends where the connection closes
    std::optional<std::uint64_t> announced_length = std::nullopt;  // a length other than the body's
    // Sends only this many bytes of the body, then holds the connection until the client leaves.
    std::optional<std::size_t> stall_after = std::nullopt;
    // Sends nothing at all: the request is read, then the connection is held until the client leaves.
    bool silent = false;
};

struct ReceivedRequest {
    std::string head;  // request line and header lines
    std::string body;  // as long as its Content-Length said
};

// Makes the answer of one request from what it carried.
using Responder = std::function<CannedResponse(const ReceivedRequest&)>;

// A small HTTP/1.1 server for tests, bound to 127.0.0.1 on a free port. It answers requests of any
// method from its canned responses, else from the files of `folder` when one is given, else with
// 404, and keeps every request it received.
class LoopbackServer {
public:
    explicit LoopbackServer(std::map<std::string, CannedResponse> routes,
                            std::optional<std::filesystem::path> folder = std::nullopt);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base_url() const;
    int port() const { return m_port; }
    // Every request answered so far, in order.
    std::vector<ReceivedRequest> received() const;
    // Answers the path from now on with what `responder` makes of each request, before any canned
    // response. Requests are answered one at a time, on the server's thread.
    void respond(std::string path, Responder responder);

private:
    void serve();
    void answer(int connection);
    // Waits until the client closes the connection or the server stops.
    void hold(int connection) const;

    std::map<std::string, CannedResponse> m_routes;
    std::map<std::string, Responder> m_responders;
    std::optional<std::filesystem::path> m_folder;
    fs::Fd m_listener;
    fs::Fd m_stop;  // readable once the server stops: ends held connections
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<ReceivedRequest> m_received;
    std::thread m_thread;
};

}  // namespace zarn::platform::http::testing
