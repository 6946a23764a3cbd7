#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

namespace zarn::platform::http {

// Bounds of one transfer: no answer is read without them.
struct TransferLimits {
    std::uint64_t max_bytes = 0;
    std::chrono::milliseconds total_time{0};
    long max_redirects = 10;
    // A peer that never answers fails early instead of using up the whole total time.
    std::chrono::milliseconds connect_time{std::chrono::seconds(30)};
};

struct Progress {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;  // when the server announced a length

    friend bool operator==(const Progress&, const Progress&) = default;
};

using ProgressCallback = std::function<void(const Progress&)>;
// Polled during the transfer; true ends it with "Download canceled".
using CancelCheck = std::function<bool()>;

// One download of an http, https or file URL; redirects may lead only to http or https.
struct DownloadRequest {
    std::string url;
    std::filesystem::path destination;
    TransferLimits limits;
    ProgressCallback on_progress;
    CancelCheck is_canceled;
    // The size the source declares (an index's "size"), when it declares one.
    std::optional<std::uint64_t> declared_bytes{};
};

// Streams the body into a temporary file beside `destination` and moves it into place only when the
// whole body arrived within the limits; on failure nothing is left behind and an existing
// destination is untouched. A declared size the destination's disk cannot take is refused before
// anything is asked for: "Cannot download <url>: <n> bytes do not fit on the disk of <folder>".
// Returns the number of bytes written.
Result<std::uint64_t> download_to_file(const DownloadRequest& request);

// The body of a small document (an index) in memory, refused beyond `limits.max_bytes`.
Result<std::string> fetch_to_memory(std::string_view url, const TransferLimits& limits);

// One GET whose answer the caller takes as it arrives. Redirects are not followed: a redirect is the
// answer, its target in the head's `location`. Only http and https are spoken.
struct StreamRequest {
    std::string url;
    std::vector<std::string> headers;  // complete header lines, "Name: value"
    std::string user_agent;
    std::chrono::milliseconds connect_time{std::chrono::seconds(10)};
    std::chrono::milliseconds total_time{std::chrono::seconds(30)};  // the whole request, body included
};

struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> length;      // when the server announced one
    std::optional<std::string> content_type;  // the raw "Content-Type" value, when there is one
    std::optional<std::string> location;      // a redirect's target as an absolute URL
};

// After each event the caller says whether the transfer goes on.
enum class Flow { go_on, stop };

struct StreamHandlers {
    std::function<Flow(const ResponseHead&)> on_head;
    std::function<Flow(std::string_view)> on_piece;
    // Called at least every `tick` while the transfer runs, also while nothing arrives.
    std::function<Flow()> on_tick;
    std::chrono::milliseconds tick{100};
};

// A transfer that failed on the network: the error's causes hold the library's texts, nearest
// first, and the failure is classified the way messages to the user need it.
struct TransferFailure {
    Error error;
    bool timeout = false;  // a connect or request time limit elapsed
    bool connect = false;  // no connection could be made (name, TCP, proxy or TLS handshake)
};

// How a stream ended without a network failure.
enum class StreamEnd { completed, stopped };

std::expected<StreamEnd, TransferFailure> stream_get(const StreamRequest& request,
                                                     const StreamHandlers& handlers);

// The reason phrase the HTTP standard gives a status; "<unknown status code>" for others.
std::string_view reason_phrase(long status);

// The label of the TLS implementation the client uses.
inline constexpr std::string_view k_tls_label = "OpenSSL (libcurl)";

// One POST to a peer on this machine: no proxy, no redirects, plain HTTP only.
struct PostRequest {
    std::string url;
    std::vector<std::string> headers;  // complete lines without line end: "Name: value"
    std::string body;
    std::chrono::milliseconds connect_time{std::chrono::seconds(3)};
    std::chrono::milliseconds total_time{0};
    // Each piece of the answer's body as it arrives; a failure ends the exchange with that failure.
    std::function<Result<void>(std::string_view)> on_body;
    // Polled while the exchange waits or moves (about once a second at least); true abandons it and
    // closes the connection.
    CancelCheck is_canceled;
};

struct PostAnswer {
    long status = 0;
    // The raw value of the last "Content-Type" header, without surrounding blanks; none when absent.
    std::optional<std::string> content_type;
};

// The answer's status and type once the whole body went through `on_body`. Whatever the status,
// the body is delivered; judging it is the caller's. A peer that refused the connection fails
// with a cause that `is_connection_refused` recognises; an abandoned exchange fails with
// "Request canceled".
Result<PostAnswer> post(const PostRequest& request);

bool is_connection_refused(const Error& error);

// The URL as logs and messages may show it: without user info, query and fragment.
std::string redact_url(std::string_view url);

// `reference` resolved against the URL of the document that named it: an absolute URL stays as it
// is, a relative one replaces the last path segment of `base` (query and fragment dropped).
std::string resolve_url(std::string_view base, std::string_view reference);

// The address of an archive that the index at `index_url` names as `reference`, by the rule of what an
// index reaches: the web only. An http or https address, or one relative to an http or https index; an
// index on this machine (file:) names its own archives only as a plain relative path below its folder
// (no "..", "." or empty segment, no escape or query). Anything else, a file: address included, is
// refused from its text alone, before anything is opened: "the archive address <reference> is refused".
Result<std::string> archive_address(std::string_view index_url, std::string_view reference);

}  // namespace zarn::platform::http
