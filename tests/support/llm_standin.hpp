#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fd.hpp"

namespace zarn::testing {

// One scripted answer. Each piece goes out as one HTTP chunk the moment it is its turn; after
// `hold_after` pieces the answer waits until `release()` (or until the client goes away).
struct StandInAnswer {
    int status = 200;
    std::string content_type = "text/event-stream";
    std::vector<std::string> pieces;
    std::optional<std::size_t> hold_after;
    std::string extra_headers;          // complete header lines, each ending in "\r\n"
    std::chrono::milliseconds pace{0};  // a pause before each piece
    bool cut_off = false;               // the connection drops after the pieces, the body unfinished
};

struct SeenRequest {
    std::string method;
    std::string path;
    std::string head;  // the request line and headers as received
    std::string body;
};

// A language-model service stand-in on 127.0.0.1: answers POST and GET requests from scripted
// answers per path (each answer once, the last one of a path again and again), streams them in
// chunks, and notices when a client closes its connection before an answer is complete.
class LlmStandIn {
public:
    LlmStandIn();
    ~LlmStandIn();
    LlmStandIn(const LlmStandIn&) = delete;
    LlmStandIn& operator=(const LlmStandIn&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base_url() const;

    void script(const std::string& path, StandInAnswer answer);
    // Lets every held answer go on.
    void release();

    std::vector<SeenRequest> requests() const;
    std::size_t pieces_sent() const;
    // Whether some client closed its connection while its answer was unfinished.
    bool client_closed() const;
    bool holding() const;
    // When each piece went out, and when a client was last seen closing (steady clock).
    std::vector<std::chrono::steady_clock::time_point> piece_times() const;
    std::optional<std::chrono::steady_clock::time_point> closed_at() const;

    // Called (on a connection thread) for each request, each close seen and each hold reached.
    void on_activity(std::function<void(const std::string& line)> listener);

private:
    void serve();
    void answer(platform::fs::Fd connection);
    bool stream(int connection, const StandInAnswer& answer);
    bool wait_for_release(int connection);
    void note(const std::string& line);

    mutable std::mutex m_mutex;
    std::condition_variable m_released_changed;
    std::map<std::string, std::vector<StandInAnswer>> m_answers;
    std::vector<SeenRequest> m_requests;
    std::function<void(const std::string&)> m_listener;
    std::size_t m_pieces_sent = 0;
    std::size_t m_release_count = 0;
    std::size_t m_holding = 0;
    std::vector<std::chrono::steady_clock::time_point> m_piece_times;
    std::optional<std::chrono::steady_clock::time_point> m_closed_at;
    bool m_stopping = false;
    platform::fs::Fd m_listener_fd;
    int m_port = 0;
    std::vector<std::thread> m_connections;
    std::thread m_thread;
};

}  // namespace zarn::testing
