/*
 * Performs a GET by hand-made steps: each request stops at a redirect, and the loop in http_get
 * checks the target before it asks again. The handlers count the bytes while they arrive and end
 * the transfer once a limit is passed. One output file and one deadline serve the whole chain of
 * requests. A refused size comes back as a reply with its flag set, whereas transfer, file and
 * redirect problems are errors.
 */
#include "app/libraries/registry_http.hpp"

#include <fcntl.h>

#include <fstream>

#include <fmt/format.h>

#include "platform/fs/fd.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/http_stream.hpp"
#include "platform/http/url_parts.hpp"

namespace zarn::app::libraries {

namespace http = platform::http;

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// A file that cannot be opened or has fewer than two bytes makes the read fail and counts as no
// archive.
bool starts_with_zip_magic(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[2] = {};
    return in.read(head, 2) && head[0] == 'P' && head[1] == 'K';
}

std::string status_text(long status) {
    return fmt::format("{} {}", status, http::reason_phrase(status));
}

namespace {

// A redirect never leaves for another scheme, nor from https to plain http off this machine.
bool is_allowed_redirect(std::string_view target) {
    // An address that does not parse is refused too.
    const auto parts = http::parse_url(target);
    return parts && (parts->scheme == "https" || (parts->scheme == "http" && http::is_loopback_url(target)));
}

// One request of the redirect chain: its reply, and where a redirect leads.
struct Hop {
    HttpReply reply;
    std::optional<std::string> redirect;
};

// Stopping a transfer on purpose can make the client report an error, so the reasons for a stop
// are noted in `hop` and `write_error` and looked at after the call.
Result<Hop> get_once(std::string_view url, const HttpGetOptions& options, std::chrono::milliseconds time_left,
                     platform::fs::Fd& out) {
    Hop hop;
    HttpReply& reply = hop.reply;
    std::optional<std::string> write_error;
    http::StreamHandlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) {
        reply.status = head.status;
        reply.content_type = head.content_type;
        // Stopping at the head keeps the redirect's own body out of the file that the next request
        // writes. A 3xx reply without a location is treated as a final reply.
        if (head.status >= 300 && head.status <= 399 && head.location) {
            hop.redirect = head.location;
            return http::Flow::stop;
        }
        // An announced length is checked only for a success, so an error reply with a large body
        // can still be reported by its status.
        if (is_success(head.status) && head.length && *head.length > options.max_bytes) {
            reply.over_limit = true;
            return http::Flow::stop;
        }
        return http::Flow::go_on;
    };
    handlers.on_piece = [&](std::string_view piece) {
        // fetch_add returns the sum before this piece, hence the second addition: with 90 used and
        // a piece of 20, the test sees 110. The charge stays even if the piece is refused.
        const bool over_shared = options.shared_budget != nullptr &&
                                 options.shared_budget->used.fetch_add(piece.size()) + piece.size() >
                                     options.shared_budget->max_bytes;
        if (over_shared || reply.bytes + piece.size() > options.max_bytes) {
            reply.over_limit = true;
            reply.body.clear();
            return http::Flow::stop;
        }
        reply.bytes += piece.size();
        if (!out.valid()) {
            reply.body.append(piece);
        } else if (auto written = platform::fs::write_all(out, piece); !written) {
            write_error = "Failed to save file: " + written.error().text();
            return http::Flow::stop;
        }
        return http::Flow::go_on;
    };
    http::StreamRequest request{std::string(url), options.headers, options.user_agent, options.connect_time,
                                time_left};
    auto ended = http::stream_get(request, handlers);
    // A failed write comes first, because the stop it caused would otherwise hide the cause behind
    // a transfer error.
    if (write_error) {
        return fail(std::move(*write_error));
    }
    if (!ended && !reply.over_limit && !hop.redirect) {
        return std::unexpected(std::move(ended.error().error));
    }
    return hop;
}

}  // namespace

Result<HttpReply> http_get(std::string_view url, const HttpGetOptions& options,
                           const std::optional<std::filesystem::path>& file) {
    platform::fs::Fd out;
    if (file) {
        // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and 0600
        // leaves a new file to its owner.
        out = platform::fs::Fd(
            ::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out.valid()) {
            return fail("Failed to save file: " + platform::fs::last_system_error().error().text());
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + options.total_time;
    std::string address(url);
    for (int redirects = 0;; ++redirects) {
        // What is left is computed anew for each request, so redirects cannot extend the total.
        // Less than a full millisecond is cut to 0 and counts as timed out.
        const auto time_left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (time_left <= std::chrono::milliseconds(0)) {
            return fail(fmt::format("Request to {} timed out", http::redact_url(address)));
        }
        Hop hop = ZARN_TRY(get_once(address, options, time_left, out));
        if (!hop.redirect) {
            return std::move(hop.reply);
        }
        // `redirects` counts those already followed: with a limit of 10, the eleventh one is
        // refused.
        if (redirects == k_max_redirects) {
            return fail(
                fmt::format("Too many redirects ({}) from {}", k_max_redirects, http::redact_url(url)));
        }
        if (!is_allowed_redirect(*hop.redirect)) {
            return fail("Redirect to an address that is neither https nor on this machine refused: " +
                        http::redact_url(*hop.redirect));
        }
        address = std::move(*hop.redirect);
    }
}

}  // namespace zarn::app::libraries
