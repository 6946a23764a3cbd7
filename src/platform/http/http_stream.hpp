#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::platform::http {

enum class HttpMethod { get, post };

// One request to a service whose answer is read piece by piece. Redirects are never followed (a 3xx
// answer reaches the caller as it is); `total_time` bounds everything from connecting to the last
// byte; a loopback host is reached without any proxy, others with the environment's proxies.
struct HttpCall {
    HttpMethod method = HttpMethod::get;
    std::string url;
    std::vector<std::string> headers;  // "Name: value" lines; may hold secrets, never logged
    std::string body;
    std::chrono::milliseconds total_time{0};
    // How long connecting may take; zero leaves the client's own limit.
    std::chrono::milliseconds connect_time{0};
};

// Polled at least every `k_stop_poll` while a stream waits on the network; true ends the wait.
using StopCheck = std::function<bool()>;
inline constexpr std::chrono::milliseconds k_stop_poll{100};

// What one wait of a stream gave.
struct StreamStep {
    enum class Kind { data, end, failed, stopped };
    Kind kind = Kind::end;
    std::string bytes;  // the body bytes of `data`, the client's error text of `failed`
};

// An HTTP exchange in flight. Destroying it abandons the request and closes its connection at once.
class HttpStream {
public:
    // Fails with the client library's text when the client cannot be built.
    static Result<HttpStream> open(const HttpCall& call);
    HttpStream(HttpStream&&) noexcept;
    HttpStream& operator=(HttpStream&&) noexcept;
    ~HttpStream();

    // Sends the request and waits for the answer's status and headers: `end` once they arrived,
    // `failed` with the client's text, or `stopped`.
    StreamStep wait_head(const StopCheck& stop);
    // The status of the answer whose head arrived.
    long status() const;
    // The next body bytes, the end of the body, a read failure, or `stopped`.
    StreamStep next_chunk(const StopCheck& stop);

    struct State;

private:
    explicit HttpStream(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Whether the URL's host is loopback: "localhost" in any case, an IPv4 address whose first byte is
// 127, or ::1. A URL that does not parse is not.
bool is_loopback_url(std::string_view url);

}  // namespace zarn::platform::http
