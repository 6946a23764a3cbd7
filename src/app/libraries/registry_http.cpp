#include "app/libraries/registry_http.hpp"

#include <fcntl.h>

#include <fmt/format.h>

#include "platform/fs/fd.hpp"
#include "platform/http/http_client.hpp"

namespace zarn::app::libraries {

namespace http = platform::http;

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

std::string status_text(long status) {
    return fmt::format("{} {}", status, http::reason_phrase(status));
}

Result<HttpReply> http_get(std::string_view url, const HttpGetOptions& options,
                           const std::optional<std::filesystem::path>& file) {
    platform::fs::Fd out;
    if (file) {
        out = platform::fs::Fd(
            ::open(file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!out.valid()) {
            return fail("Failed to save file: " + platform::fs::last_system_error().error().text());
        }
    }
    HttpReply reply;
    std::optional<std::string> write_error;
    http::StreamHandlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) {
        reply.status = head.status;
        reply.content_type = head.content_type;
        if (is_success(head.status) && head.length && *head.length > options.max_bytes) {
            reply.over_limit = true;
            return http::Flow::stop;
        }
        return http::Flow::go_on;
    };
    handlers.on_piece = [&](std::string_view piece) {
        if (reply.bytes + piece.size() > options.max_bytes) {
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
                                options.total_time};
    auto ended = http::stream_get(request, handlers);
    if (write_error) {
        return fail(std::move(*write_error));
    }
    if (!ended && !reply.over_limit) {
        return std::unexpected(std::move(ended.error().error));
    }
    return reply;
}

}  // namespace zarn::app::libraries
