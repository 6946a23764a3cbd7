/*
 * Runs HTTP transfers through the curl functions that `curl_library` provides. Downloads to a file
 * or to memory share `transfer`, which pushes the body into a `Sink`; `stream_get` drives a multi
 * handle so that its caller gets control between pieces; `post` sends one request and passes the
 * answer's body on as it arrives. Curl's callbacks get a pointer to a state struct on the caller's
 * stack and note there why they aborted, and that note is read before curl's own result code. The
 * URL helpers resolve references and strip addresses for error texts.
 */
#include "platform/http/http_client.hpp"

#include <curl/curl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/uuid/uuid.hpp"
#include "platform/fs/fd.hpp"
#include "platform/fs/temp_file.hpp"
#include "platform/http/curl_api.hpp"
#include "platform/http/loopback_guard.hpp"

namespace zarn::platform::http {

namespace {

// Where the body goes; the transfer stops as soon as a write fails or the cap is passed.
struct Sink {
    // Returns false when the bytes could not be stored, which ends the transfer.
    std::function<bool(std::string_view)> write;
    std::uint64_t max_bytes = 0;
    // Bytes handed to `write` successfully so far; this is also the figure that progress reports
    // carry.
    std::uint64_t received = 0;
    // This flag and the two below record why a callback aborted, since curl's result code alone
    // does not tell these causes apart.
    bool over_cap = false;
    bool write_failed = false;
    bool canceled = false;
    // This pointer and the next are borrowed from the request and may be null; the request has to
    // outlive the transfer.
    const ProgressCallback* on_progress = nullptr;
    const CancelCheck* is_canceled = nullptr;
    // Filled in by `transfer` together with `api`, so that the body callback can ask curl for the
    // announced length.
    CURL* handle = nullptr;
    const Curl* api = nullptr;
};

// Curl gives -1 when the server announced no length, as with a chunked answer; callers then get no
// value rather than 0.
std::optional<std::uint64_t> announced_length(const Curl& api, CURL* handle) {
    curl_off_t length = -1;
    if (api.easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

// Curl's write callback. Returning a number other than `bytes` makes curl abort with a write
// error, so each refusal sets its flag first.
size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // Checked before writing, so no byte past the cap is stored. With a cap of 100 and 90
    // received, a piece of 10 passes and a piece of 11 is refused.
    if (sink.received + bytes > sink.max_bytes) {
        sink.over_cap = true;
        return 0;
    }
    if (!sink.write(std::string_view(data, bytes))) {
        sink.write_failed = true;
        return 0;
    }
    // Counted only after the write succeeded, so progress does not run ahead of what is stored.
    sink.received += bytes;
    // The pointer is null for a fetch to memory, and the callback behind it may be empty; both
    // cases mean no report.
    if (sink.on_progress != nullptr && *sink.on_progress) {
        (*sink.on_progress)(Progress{sink.received, announced_length(*sink.api, sink.handle)});
    }
    return bytes;
}

// Curl calls this regularly during a transfer, also while no data arrives, so a stalled download
// can be canceled. A nonzero return aborts it.
int check_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& sink = *static_cast<Sink*>(user);
    if (sink.is_canceled != nullptr && *sink.is_canceled && (*sink.is_canceled)()) {
        sink.canceled = true;
        return 1;
    }
    return 0;
}

// Runs one transfer into `sink`; the error texts name the URL without credentials.
Result<void> transfer(std::string_view url, const TransferLimits& limits, Sink& sink) {
    const std::string shown = redact_url(url);
    const Curl* const api = curl_library();
    if (api == nullptr) {
        return fail("Cannot download {}: the HTTP library could not be initialised", shown);
    }
    CurlHandle handle(api->easy_init(), CurlDeleter{api});
    if (!handle) {
        return fail("Cannot download {}: the HTTP library could not be initialised", shown);
    }
    CURL* curl = handle.get();
    sink.handle = curl;
    sink.api = api;
    sink.max_bytes = limits.max_bytes;
    // Zeroed so that an empty text after the transfer means curl wrote no detail. It must stay in
    // scope as long as curl may write to it.
    char error_text[CURL_ERROR_SIZE] = {};
    // A string_view need not end in a zero byte, but curl reads a C string, hence the copy.
    const std::string url_text(url);
    // A refusal returns here, before the request is started.
    ZARN_TRY(enforce_loopback_only(*api, curl, url));
    api->easy_setopt(curl, CURLOPT_URL, url_text.c_str());
    // A file address is accepted only as the starting address. The redirect list below leaves it
    // out, so a server cannot send the client to a local file.
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,file");
    api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api->easy_setopt(curl, CURLOPT_MAXREDIRS, limits.max_redirects);
    // A status of 400 or above then becomes CURLE_HTTP_RETURNED_ERROR, and the error page is not
    // stored as if it were the download.
    api->easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps curl from using signals for its timeouts, which would affect other threads of the
    // process.
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Curl takes 0 as no limit for the total time, whereas 0 for the connect time selects its
    // built-in default.
    api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_time.count()));
    api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_time.count()));
    // Lets curl refuse at once when the announced length is over the cap. An answer without a
    // length is caught by the check in `write_body`.
    api->easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    api->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_cancel);
    api->easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);
    // Curl calls the progress callback, and with it `check_cancel`, only when this option is 0.
    api->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    api->easy_setopt(curl, CURLOPT_USERAGENT, "arduino-cli");

    const CURLcode code = api->easy_perform(curl);
    if (code == CURLE_OK) {
        return {};
    }
    // The flags set by the callbacks are looked at before the general codes: an abort of our own
    // reaches this point as a write or callback error, whose text would hide the cause.
    if (sink.canceled) {
        return fail("Download canceled");
    }
    // Covers both ways to pass the cap: the running count in `write_body` and a length announced
    // as too large.
    if (sink.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
        return fail("Cannot download {}: larger than {} bytes", shown, limits.max_bytes);
    }
    if (sink.write_failed) {
        return fail("Cannot download {}: writing the file failed", shown);
    }
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return fail("Cannot download {}: server responded with status {}", shown, status);
    }
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
        return fail("Cannot download {}: only http and https addresses are allowed", shown);
    }
    // The error buffer holds the more specific text when curl filled it; otherwise the general
    // text for the code is used.
    return fail("Cannot download {}: {}", shown,
                error_text[0] != '\0' ? error_text : api->easy_strerror(code));
}

// `post` adds this text as a cause and `is_connection_refused` looks for exactly the same text, so
// both have to use this constant.
constexpr std::string_view k_connection_refused = "Connection refused";

// What a POST exchange collects while it runs.
struct PostState {
    const PostRequest* request = nullptr;
    // The error returned by the caller's body handler, kept whole so that `post` can return it
    // unchanged.
    std::optional<Error> body_error;
    std::optional<std::string> content_type;
    bool canceled = false;
};

// The counterpart of `check_cancel` for a POST; here the check is read from the request and may be
// empty.
int check_post_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& state = *static_cast<PostState*>(user);
    if (state.request->is_canceled && state.request->is_canceled()) {
        state.canceled = true;
        return 1;
    }
    return 0;
}

// Passes each piece on without collecting it. The handler is called without a check for an empty
// function, so a request whose answer has a body needs `on_body` set.
size_t post_body(char* data, size_t size, size_t count, void* user) {
    auto& state = *static_cast<PostState*>(user);
    const size_t bytes = size * count;
    if (auto taken = state.request->on_body(std::string_view(data, bytes)); !taken) {
        state.body_error = std::move(taken.error());
        return 0;
    }
    return bytes;
}

// The trimmed value of a header line of the header `lower_name`; none for other lines.
std::optional<std::string> header_value(std::string_view line, std::string_view lower_name) {
    // For "Content-Type: text/html" and the name "content-type" the colon is at 12, the length of
    // the name. Comparing the position first guarantees that the line is long enough for the
    // character comparison, and it rejects lines without a colon. The name is matched without
    // regard to case.
    const size_t colon = line.find(':');
    if (colon != lower_name.size() ||
        !std::equal(lower_name.begin(), lower_name.end(), line.begin(),
                    [](char want, char c) { return want == std::tolower(static_cast<unsigned char>(c)); })) {
        return std::nullopt;
    }
    std::string_view value = line.substr(colon + 1);
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t\r\n");
    return first == std::string_view::npos ? std::string()
                                           : std::string(value.substr(first, last - first + 1));
}

// Keeps the content type of the final answer: an interim answer's status line starts afresh.
size_t post_header(char* data, size_t size, size_t count, void* user) {
    // Curl passes one complete header line per call, so no line has to be put together from
    // pieces.
    auto& state = *static_cast<PostState*>(user);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        state.content_type.reset();
        return bytes;
    }
    if (auto type = header_value(line, "content-type")) {
        state.content_type = std::move(type);
    }
    return bytes;
}

// Recognises the random part of a temporary file's name: 32 digits or letters a to f in lower
// case. Files that merely share the prefix do not match and are not taken for leftovers.
bool is_simple_uuid_text(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool has_supported_scheme(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("file://");
}

// A Location value as an absolute URL; a network-path reference ("//host/x") keeps the scheme.
std::string absolute_location(std::string_view url, std::string_view location) {
    if (location.starts_with("//")) {
        return std::string(url.substr(0, url.find(':') + 1)) + std::string(location);
    }
    return resolve_url(url, location);
}

// The state of one streamed GET, shared with curl's callbacks.
struct Stream {
    const Curl* api = nullptr;
    CURL* handle = nullptr;
    // Borrowed from the caller of `stream_get`, as is the text behind `url`; both outlive the
    // transfer because the call blocks until its end.
    const StreamHandlers* handlers = nullptr;
    std::string_view url;
    std::optional<std::string> location{};  // of the answer whose head is being read
    bool head_seen = false;
    // Set when a handler asked to stop, so that the abort it causes in curl is reported as a stop
    // and not as a failure.
    bool stopped = false;
};

// Collects the Location while the head arrives and calls `on_head` at the blank line that ends it,
// before the first piece of the body.
size_t stream_header(char* data, size_t size, size_t count, void* user) {
    auto& stream = *static_cast<Stream*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // A new status line begins another head; a Location from an earlier one must not be carried
    // over.
    if (line.starts_with("HTTP/")) {
        stream.location.reset();
    }
    if (auto location = header_value(line, "location")) {
        stream.location = std::move(location);
    }
    // Only the blank line completes the head. Until then the status, type and length are not
    // reported.
    if (line != "\r\n" && line != "\n") {
        return bytes;
    }
    long status = 0;
    stream.api->easy_getinfo(stream.handle, CURLINFO_RESPONSE_CODE, &status);
    // An interim answer (100 Continue) is followed by the real one.
    if (status >= 100 && status < 200) {
        return bytes;
    }
    stream.head_seen = true;
    // The text belongs to curl and is copied into the head; it stays null when the answer has no
    // content type.
    char* content_type = nullptr;
    stream.api->easy_getinfo(stream.handle, CURLINFO_CONTENT_TYPE, &content_type);
    ResponseHead head{status, announced_length(*stream.api, stream.handle),
                      content_type ? std::optional<std::string>(content_type) : std::nullopt,
                      stream.location
                          ? std::optional<std::string>(absolute_location(stream.url, *stream.location))
                          : std::nullopt};
    // Returning 0 for a line that is not empty makes curl abort, so no body is read after a stop.
    if (stream.handlers->on_head && stream.handlers->on_head(head) == Flow::stop) {
        stream.stopped = true;
        return 0;
    }
    return bytes;
}

// Without an `on_piece` handler the body is read and dropped, and the stream still completes.
size_t stream_body(char* data, size_t size, size_t count, void* user) {
    auto& stream = *static_cast<Stream*>(user);
    const size_t bytes = size * count;
    if (stream.handlers->on_piece && stream.handlers->on_piece(std::string_view(data, bytes)) == Flow::stop) {
        stream.stopped = true;
        return 0;
    }
    return bytes;
}

// Tells failures before a usable connection existed (name lookup, connecting, TLS handshake,
// certificate check) from later ones. Timeouts are absent because they can happen in either phase;
// `stream_failure` decides those.
bool is_connect_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return true;
        default:
            return false;
    }
}

// A unique_ptr does not call its deleter for a null pointer, so `api` is used only when there is a
// handle to clean up.
struct MultiDeleter {
    const Curl* api = nullptr;
    void operator()(CURLM* multi) const { api->multi_cleanup(multi); }
};
struct HeaderListDeleter {
    const Curl* api = nullptr;
    void operator()(curl_slist* list) const { api->slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// The easy handle leaves the multi handle before either is cleaned up.
struct AttachedHandle {
    AttachedHandle(const Curl* owner, CURLM* multi_handle, CURL* easy_handle)
        : api(owner), multi(multi_handle), easy(easy_handle) {}
    // A copy would remove the same handle a second time on destruction.
    AttachedHandle(const AttachedHandle&) = delete;
    AttachedHandle& operator=(const AttachedHandle&) = delete;
    ~AttachedHandle() { api->multi_remove_handle(multi, easy); }

    const Curl* api;
    CURLM* multi;
    CURL* easy;
};

// Builds the error as a headline with causes: the general text for the code first, then curl's
// detail if there is any.
TransferFailure stream_failure(const Curl& api, CURL* handle, CURLcode code, std::string_view url,
                               const char* error_text) {
    TransferFailure failure;
    failure.error.message = fmt::format("error sending request for url ({})", redact_url(url));
    failure.error.causes.push_back(api.easy_strerror(code));
    if (error_text[0] != '\0') {
        failure.error.causes.push_back(error_text);
    }
    failure.timeout = code == CURLE_OPERATION_TIMEDOUT;
    // Stays 0 when no connection was completed. A timeout with 0 here counts as a connect failure
    // as well; a timeout while the body was arriving sets `timeout` only.
    curl_off_t connected = 0;
    api.easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
    failure.connect = is_connect_failure(code) || (failure.timeout && connected == 0);
    return failure;
}

}  // namespace

// Runs one GET and returns when it completes, fails or is stopped by a handler. Handlers run on
// the calling thread, from inside the loop below. An HTTP status such as 404 is not a failure
// here: it reaches `on_head` like any other.
std::expected<StreamEnd, TransferFailure> stream_get(const StreamRequest& request,
                                                     const StreamHandlers& handlers) {
    const auto setup_failure = [&] {
        return std::unexpected(
            TransferFailure{Error{fmt::format("Cannot download {}: the HTTP library could not be initialised",
                                              redact_url(request.url))},
                            false, false});
    };
    const Curl* const api = curl_library();
    if (api == nullptr) {
        return setup_failure();
    }
    // Locals are destroyed in reverse order, so `attached` detaches the easy handle first, then
    // the easy handle is freed and the multi handle last.
    std::unique_ptr<CURLM, MultiDeleter> multi(api->multi_init(), MultiDeleter{api});
    CurlHandle handle(api->easy_init(), CurlDeleter{api});
    if (!multi || !handle) {
        return setup_failure();
    }
    CURL* curl = handle.get();
    HeaderList headers(nullptr, HeaderListDeleter{api});
    for (const std::string& header : request.headers) {
        // On failure curl returns null and leaves the old list as it was, so `headers` keeps
        // owning that list until the call has succeeded.
        curl_slist* appended = api->slist_append(headers.get(), header.c_str());
        if (appended == nullptr) {
            return setup_failure();
        }
        // The returned list contains the old nodes. Ownership is given up before the reset, which
        // would otherwise free the nodes it is about to hold.
        static_cast<void>(headers.release());
        headers.reset(appended);
    }
    // Its address is given to curl below, so it has to stay in place until the loop has ended.
    Stream stream{api, curl, &handlers, request.url};
    char error_text[CURL_ERROR_SIZE] = {};
    if (Result<void> allowed = enforce_loopback_only(*api, curl, request.url); !allowed) {
        return std::unexpected(TransferFailure{allowed.error(), false, false});
    }
    api->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: a 3xx answer reaches `on_head` with its Location made absolute,
    // and the caller decides what to do next.
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_time.count()));
    api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_time.count()));
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, stream_header);
    api->easy_setopt(curl, CURLOPT_HEADERDATA, &stream);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, stream_body);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &stream);
    // Curl keeps the pointer and does not copy the list, so `headers` must live until the transfer
    // is over. A null list adds no headers.
    api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    api->easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (api->multi_add_handle(multi.get(), curl) != CURLM_OK) {
        return setup_failure();
    }
    // Created only after the handle was added, so that each return from here on detaches it.
    const AttachedHandle attached{api, multi.get(), curl};
    // The longest wait in milliseconds for one poll. Poll returns earlier when data arrives, so
    // `on_tick` can also run more often than this interval.
    const int tick = static_cast<int>(handlers.tick.count());
    for (;;) {
        int running = 0;
        api->multi_perform(multi.get(), &running);
        // Looked at right after the callbacks ran and before the running count, since a stopped
        // transfer also ends with a write error that would otherwise be reported as a failure.
        if (stream.stopped) {
            return StreamEnd::stopped;
        }
        // Nothing is left to run; whether the transfer succeeded is read from the message queue
        // below.
        if (running == 0) {
            break;
        }
        api->multi_poll(multi.get(), nullptr, 0, tick, nullptr);
        if (handlers.on_tick && handlers.on_tick() == Flow::stop) {
            return StreamEnd::stopped;
        }
    }
    int queued = 0;
    CURLcode code = CURLE_OK;
    // A multi handle reports a transfer's result only through this queue. The result is copied out
    // at once, because the message belongs to curl.
    while (CURLMsg* message = api->multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
            code = message->data.result;
        }
    }
    if (code != CURLE_OK) {
        return std::unexpected(stream_failure(*api, curl, code, request.url, error_text));
    }
    return StreamEnd::completed;
}

// The views point to string literals and stay valid for the whole run. A status without an entry,
// such as 418, gets the placeholder text.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 511:
            return "Network Authentication Required";
        default:
            return "<unknown status code>";
    }
}

// Sends the body and blocks until the answer is read. Each HTTP status counts as an answer, 404
// and 500 included; an error means a refused address, a cancellation, a failed transfer or a
// refusal by `on_body`.
Result<PostAnswer> post(const PostRequest& request) {
    const std::string shown = redact_url(request.url);
    const Curl* const api = curl_library();
    // A missing library gives a null handle, so the single check below covers both failures.
    CurlHandle handle(api == nullptr ? nullptr : api->easy_init(), CurlDeleter{api});
    if (!handle) {
        return fail("Cannot reach {}: the HTTP library could not be initialised", shown);
    }
    CURL* curl = handle.get();
    HeaderList headers(nullptr, HeaderListDeleter{api});
    // Without an empty Expect a larger body waits for an interim answer a small peer never sends.
    for (const std::string& line : request.headers) {
        headers.reset(api->slist_append(headers.release(), line.c_str()));
    }
    headers.reset(api->slist_append(headers.release(), "Expect:"));
    PostState state{&request, std::nullopt, std::nullopt, false};
    char error_text[CURL_ERROR_SIZE] = {};
    ZARN_TRY(enforce_loopback_only(*api, curl, request.url));
    api->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Only plain http is accepted, and redirects are not followed: a 3xx comes back as the
    // answer's status.
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy text also overrides the proxy settings of the environment, so the request
    // goes straight to the host.
    api->easy_setopt(curl, CURLOPT_PROXY, "");
    api->easy_setopt(curl, CURLOPT_NOPROXY, "*");
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_time.count()));
    api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_time.count()));
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // Curl reads the body from the request's own memory without copying it. The size is passed
    // separately because the body may contain zero bytes; setting the fields also makes the
    // request a POST.
    api->easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, post_body);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, post_header);
    api->easy_setopt(curl, CURLOPT_HEADERDATA, &state);
    api->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_post_cancel);
    api->easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    api->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = api->easy_perform(curl);
    // Comes before the check of `code`, where a refusal by `on_body` would appear as a mere write
    // error.
    if (state.body_error) {
        return std::unexpected(std::move(*state.body_error));
    }
    if (state.canceled) {
        return fail("Request canceled");
    }
    if (code != CURLE_OK) {
        long os_error = 0;
        api->easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
        const std::string detail = error_text[0] != '\0' ? error_text : api->easy_strerror(code);
        // The system's error number separates a port where nobody listens from other failures to
        // connect. The extra cause lets callers test for it without reading the message.
        if (code == CURLE_COULDNT_CONNECT && os_error == ECONNREFUSED) {
            return std::unexpected(Error{fmt::format("Cannot reach {}: {}", shown, detail),
                                         {std::string(k_connection_refused)}});
        }
        return fail("Cannot reach {}: {}", shown, detail);
    }
    PostAnswer answer;
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // Stays unset when the final answer had no content type.
    answer.content_type = std::move(state.content_type);
    return answer;
}

// Compares whole causes, so a message that only mentions the words does not count.
bool is_connection_refused(const Error& error) {
    return std::find(error.causes.begin(), error.causes.end(), k_connection_refused) != error.causes.end();
}

std::string redact_url(std::string_view url) {
    const size_t scheme_end = url.find("://");
    std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
    const std::string_view scheme =
        scheme_end == std::string_view::npos ? std::string_view{} : url.substr(0, scheme_end + 3);
    // The query and fragment go first, so a slash or at sign inside them plays no part in the
    // search below.
    rest = rest.substr(0, rest.find_first_of("?#"));
    const size_t authority_end = rest.find('/');
    const size_t at = rest.substr(0, authority_end).rfind('@');
    if (at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    return fmt::format("{}{}", scheme, rest);
}

// Joins the texts without collapsing dot segments: a "../" in the reference stays in the result.
std::string resolve_url(std::string_view base, std::string_view reference) {
    if (reference.find("://") != std::string_view::npos) {
        return std::string(reference);
    }
    // A query may contain slashes, which would upset the search for the last folder.
    base = base.substr(0, base.find_first_of("?#"));
    const size_t scheme_end = base.find("://");
    const size_t path_start = scheme_end == std::string_view::npos ? 0 : base.find('/', scheme_end + 3);
    if (reference.starts_with('/')) {
        return fmt::format("{}{}", base.substr(0, path_start), reference);
    }
    const size_t last_slash = base.rfind('/');
    if (path_start == std::string_view::npos || last_slash == std::string_view::npos ||
        last_slash < path_start) {
        return fmt::format("{}/{}", base, reference);
    }
    return fmt::format("{}{}", base.substr(0, last_slash + 1), reference);
}

namespace {

// The scheme of a URL in lower case; empty for a reference without one.
std::string scheme_of(std::string_view url) {
    // A colon behind a slash, question mark or hash belongs to a path, query or fragment: "a/b:c"
    // has no scheme, and neither does "//host:80".
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || url.find_first_of("/?#") < colon ||
        !std::isalpha(static_cast<unsigned char>(url.front()))) {
        return {};
    }
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) {
        // One character that a scheme may not contain makes the whole text count as having no
        // scheme.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return {};
        }
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

bool is_web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

// A path below a folder as plain segments: nothing that climbs, stays, escapes or asks.
bool is_plain_relative_path(std::string_view path) {
    if (path.empty() || path.starts_with('/')) {
        return false;
    }
    // Takes one segment per round. Empty segments are refused, so "a//b" and "a/" fail, while
    // "a/b.zip" passes.
    while (true) {
        const size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (segment.empty() || segment == "." || segment == ".." ||
            std::ranges::any_of(segment, [](char c) {
                // A percent sign is refused because it could carry an encoded dot or slash. The
                // cast to unsigned keeps bytes from 0x80 up, as in UTF-8 names, from counting as
                // control characters.
                return c == '%' || c == '\\' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x20 ||
                       c == 0x7f;
            })) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

// The free bytes of the disk that holds `folder`, for an unprivileged writer; none when unknown.
std::optional<std::uint64_t> free_bytes_of(const std::filesystem::path& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) {
        return std::nullopt;
    }
    // The count is in units of `f_frsize`. Widening it first makes the multiplication run in 64
    // bits.
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

}  // namespace

Result<std::string> archive_address(std::string_view index_url, std::string_view reference) {
    const std::string scheme = scheme_of(reference);
    const std::string index_scheme = scheme_of(index_url);
    const bool allowed = scheme.empty() ? (is_web_scheme(index_scheme) ||
                                           (index_scheme == "file" && is_plain_relative_path(reference)))
                                        : is_web_scheme(scheme);
    if (!allowed) {
        return fail("the archive address {} is refused", redact_url(reference));
    }
    return resolve_url(index_url, reference);
}

// Writes to a temporary file in the destination's folder and moves it into place at the end, so
// the destination does not show a partial download. Returns the number of bytes received.
Result<std::uint64_t> download_to_file(const DownloadRequest& request) {
    if (!has_supported_scheme(request.url)) {
        return fail("Cannot download {}: only http and https addresses are allowed", redact_url(request.url));
    }
    const std::filesystem::path folder = request.destination.parent_path();
    // A bare file name has an empty parent, which stands for the current folder. The check is
    // skipped when the size or the free space is unknown, and a size equal to the free space
    // passes.
    if (const auto free = free_bytes_of(folder.empty() ? std::filesystem::path(".") : folder);
        request.declared_bytes && free && *request.declared_bytes > *free) {
        return fail("Cannot download {}: {} bytes do not fit on the disk of {}", redact_url(request.url),
                    *request.declared_bytes, folder.string());
    }
    const std::string name = request.destination.filename().string();
    // Downloads of a process that died leave their temporary file behind; the next one removes it.
    const std::string prefix = fmt::format(".{}.zarn-download-", name);
    fs::remove_stale_temps(folder, prefix, ".tmp", is_simple_uuid_text);
    // A fresh random part gives each download its own temporary file, even when two write to the
    // same destination. Its form is the one `is_simple_uuid_text` accepts, so a leftover can be
    // recognised later.
    const uuid::Uuid unique = ZARN_TRY(uuid::random_uuid_v4());
    auto temp = fs::TempFile::create(folder, prefix + uuid::to_simple_text(unique) + ".tmp", 0644);
    if (!temp) {
        return fail("Cannot write {}: {}", request.destination.string(), temp.error().text());
    }
    Sink sink;
    // The lambda refers to `temp`, which is declared earlier and so outlives the sink.
    sink.write = [&](std::string_view bytes) { return fs::write_all(temp->file(), bytes).has_value(); };
    sink.on_progress = &request.on_progress;
    sink.is_canceled = &request.is_canceled;
    // A failed or canceled transfer returns here, before the move, and an existing destination
    // keeps its content.
    ZARN_TRY(transfer(request.url, request.limits, sink));
    if (auto moved = temp->move_into_place(name, fs::ExistingFile::replace); !moved) {
        return fail("Cannot write {}: {}", request.destination.string(), moved.error().text());
    }
    return sink.received;
}

// For small answers held whole in memory: `limits.max_bytes` bounds how far the text can grow. No
// progress or cancel callback is set, so only the limits end it early.
Result<std::string> fetch_to_memory(std::string_view url, const TransferLimits& limits) {
    if (!has_supported_scheme(url)) {
        return fail("Cannot download {}: only http and https addresses are allowed", redact_url(url));
    }
    std::string body;
    Sink sink;
    sink.write = [&](std::string_view bytes) {
        body.append(bytes);
        return true;
    };
    // On failure the part received so far is dropped and only the error is returned.
    ZARN_TRY(transfer(url, limits, sink));
    return body;
}

}  // namespace zarn::platform::http
