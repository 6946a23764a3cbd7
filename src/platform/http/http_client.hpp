#pragma once

#include <chrono>
#include <cstdint>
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
};

// Streams the body into a temporary file beside `destination` and moves it into place only when the
// whole body arrived within the limits; on failure nothing is left behind and an existing
// destination is untouched. Returns the number of bytes written.
Result<std::uint64_t> download_to_file(const DownloadRequest& request);

// The body of a small document (an index) in memory, refused beyond `limits.max_bytes`.
Result<std::string> fetch_to_memory(std::string_view url, const TransferLimits& limits);

// One POST to a peer on this machine: no proxy, no redirects, plain HTTP only.
struct PostRequest {
    std::string url;
    std::vector<std::string> headers;  // complete lines without line end: "Name: value"
    std::string body;
    std::chrono::milliseconds connect_time{std::chrono::seconds(3)};
    std::chrono::milliseconds total_time{0};
    // Each piece of the answer's body as it arrives; a failure ends the exchange with that failure.
    std::function<Result<void>(std::string_view)> on_body;
};

struct PostAnswer {
    long status = 0;
    // The raw value of the last "Content-Type" header, without surrounding blanks; none when absent.
    std::optional<std::string> content_type;
};

// The answer's status and type once the whole body went through `on_body`. Whatever the status,
// the body is delivered; judging it is the caller's. A peer that refused the connection fails
// with a cause that `is_connection_refused` recognises.
Result<PostAnswer> post(const PostRequest& request);

bool is_connection_refused(const Error& error);

// The URL as logs and messages may show it: without user info, query and fragment.
std::string redact_url(std::string_view url);

// `reference` resolved against the URL of the document that named it: an absolute URL stays as it
// is, a relative one replaces the last path segment of `base` (query and fragment dropped).
std::string resolve_url(std::string_view base, std::string_view reference);

}  // namespace zarn::platform::http
