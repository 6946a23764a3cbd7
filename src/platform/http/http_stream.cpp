/*
 * Runs one HTTP exchange on curl's multi interface, so the caller's own thread drives it and can
 * give up between rounds. `open` only configures and queues the transfer; `wait_head` and
 * `next_chunk` then alternate `drive` and `wait` on the shared State. Curl's callbacks run inside
 * `drive`, where they mark the head as complete and queue body bytes. Call `wait_head` first, then
 * `status`, then `next_chunk` until it gives something other than data.
 */
#include "platform/http/http_stream.hpp"

#include <deque>
#include <utility>

#include "platform/http/curl_api.hpp"
#include "platform/http/loopback_guard.hpp"
#include "platform/http/url_parts.hpp"

namespace zarn::platform::http {

// Curl holds raw pointers to this object and into it, so it must keep one address for the whole
// transfer. It therefore lives on the heap and survives moves of the HttpStream.
struct HttpStream::State {
    const Curl* api = nullptr;
    CurlHandle easy;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    // Own copy of the request body: curl reads CURLOPT_POSTFIELDS in place, and the HttpCall may
    // be gone by then.
    std::string body;
    // Each write of the client is one chunk, as it arrived.
    std::deque<std::string> pending;
    char error_text[CURL_ERROR_SIZE] = {};
    bool head_done = false;
    // Can be true while `pending` still holds bytes, so it does not mean that the body has been
    // handed over.
    bool finished = false;
    CURLcode result = CURLE_OK;

    ~State() {
        // The easy handle must leave the multi handle before either is cleaned up, and the header
        // list goes last because the easy handle refers to it.
        if (multi != nullptr) {
            if (easy) {
                api->multi_remove_handle(multi, easy.get());
            }
            // Closing the multi handle closes its connections: an abandoned answer stops at once.
            easy.reset();
            api->multi_cleanup(multi);
        }
        if (headers != nullptr) {
            api->slist_free_all(headers);
        }
    }

    std::string failure_text() const {
        // Curl fills the buffer only for some failures; the general text of the result code covers
        // the rest.
        return error_text[0] != '\0' ? std::string(error_text) : std::string(api->easy_strerror(result));
    }

    // One round of the transfer: waits at most one poll interval for the network.
    void drive() {
        int running = 0;
        // Does not block. `take_header` and `take_body` are called from in here, on the caller's
        // thread.
        api->multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = api->multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                result = message->data.result;
            }
        }
    }

    // Returns early on network activity; the limit of 100 ms is what lets the loops ask their
    // StopCheck again on a silent connection.
    void wait() { api->multi_poll(multi, nullptr, 0, static_cast<int>(k_stop_poll.count()), nullptr); }
};

namespace {

size_t take_body(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<HttpStream::State*>(user);
    state.pending.emplace_back(data, size * count);
    // Any other count would make curl abort the transfer with a write error.
    return size * count;
}

size_t take_header(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<HttpStream::State*>(user);
    const std::string_view line(data, size * count);
    // Curl passes one header line per call, and the blank line closes a head. With a 100 head
    // followed by a 200 head, the first blank line leaves `head_done` false and the second sets
    // it.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        state.api->easy_getinfo(state.easy.get(), CURLINFO_RESPONSE_CODE, &status);
        // An interim 1xx head is followed by the real one.
        state.head_done = status >= 200;
    }
    return size * count;
}

}  // namespace

bool is_loopback_url(std::string_view url) {
    const auto parts = parse_url(url);
    if (!parts) {
        return false;
    }
    const std::string& host = parts->host;
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    // An IPv4 address in dotted form whose first byte is 127 (not a name that merely starts so).
    if (!host.starts_with("127.")) {
        return false;
    }
    int dots = 0;
    for (const char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

Result<HttpStream> HttpStream::open(const HttpCall& call) {
    const Curl* const api = curl_library();
    if (api == nullptr) {
        return fail("the HTTP library could not be loaded");
    }
    // Built first, so that each early return below releases what exists so far through ~State.
    auto state = std::make_unique<State>();
    state->api = api;
    state->easy = CurlHandle(api->easy_init(), CurlDeleter{api});
    state->multi = api->multi_init();
    if (!state->easy || state->multi == nullptr) {
        return fail("the HTTP library could not be initialised");
    }
    CURL* curl = state->easy.get();
    state->body = call.body;
    for (const std::string& header : call.headers) {
        state->headers = api->slist_append(state->headers, header.c_str());
    }
    // Large bodies would otherwise wait for a "100 Continue" first.
    state->headers = api->slist_append(state->headers, "Expect:");
    ZARN_TRY(enforce_loopback_only(*api, curl, call.url));
    api->easy_setopt(curl, CURLOPT_URL, call.url.c_str());
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which would affect the whole process.
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Zero, the default of `total_time`, means no limit to curl.
    api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(call.total_time.count()));
    if (call.connect_time.count() > 0) {
        api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.connect_time.count()));
    }
    api->easy_setopt(curl, CURLOPT_HTTPHEADER, state->headers);
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, state->error_text);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, state.get());
    api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
    api->easy_setopt(curl, CURLOPT_HEADERDATA, state.get());
    if (call.method == HttpMethod::post) {
        api->easy_setopt(curl, CURLOPT_POST, 1L);
        api->easy_setopt(curl, CURLOPT_POSTFIELDS, state->body.c_str());
        // The explicit size lets the body contain NUL bytes, where curl would otherwise stop at
        // the first one.
        api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state->body.size()));
    }
    if (is_loopback_url(call.url)) {
        // "*" matches every host, which overrides the proxy variables of the environment.
        api->easy_setopt(curl, CURLOPT_NOPROXY, "*");
    }
    // Nothing is sent yet: the transfer starts with the first `drive`.
    if (api->multi_add_handle(state->multi, curl) != CURLM_OK) {
        return fail("the HTTP library could not be initialised");
    }
    return HttpStream(std::move(state));
}

HttpStream::HttpStream(std::unique_ptr<State> state) : m_state(std::move(state)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
// Assigning over a stream destroys its old State and so abandons that request.
HttpStream& HttpStream::operator=(HttpStream&&) noexcept = default;
HttpStream::~HttpStream() = default;

StreamStep HttpStream::wait_head(const StopCheck& stop) {
    State& state = *m_state;
    for (;;) {
        // Asked before the first round, so a stop that is already true sends nothing. An empty
        // StopCheck means the wait cannot be stopped.
        if (stop && stop()) {
            return {StreamStep::Kind::stopped, {}};
        }
        state.drive();
        // Checked before `finished`, since a short answer can complete in a single round. Body
        // bytes that came with the head stay queued for `next_chunk`, which also reports a later
        // failure.
        if (state.head_done) {
            return {StreamStep::Kind::end, {}};
        }
        if (state.finished) {
            return {StreamStep::Kind::failed, state.failure_text()};
        }
        state.wait();
    }
}

long HttpStream::status() const {
    long status = 0;
    m_state->api->easy_getinfo(m_state->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

StreamStep HttpStream::next_chunk(const StopCheck& stop) {
    State& state = *m_state;
    for (;;) {
        // Queued bytes go out before the end, a failure or a stop is looked at, so nothing
        // received before a broken connection is lost.
        if (!state.pending.empty()) {
            StreamStep step{StreamStep::Kind::data, std::move(state.pending.front())};
            state.pending.pop_front();
            return step;
        }
        if (state.finished) {
            return state.result == CURLE_OK ? StreamStep{StreamStep::Kind::end, {}}
                                            : StreamStep{StreamStep::Kind::failed, state.failure_text()};
        }
        if (stop && stop()) {
            return {StreamStep::Kind::stopped, {}};
        }
        state.drive();
        // Waits only if the round brought nothing; otherwise the next pass returns at once.
        if (state.pending.empty() && !state.finished) {
            state.wait();
        }
    }
}

}  // namespace zarn::platform::http
