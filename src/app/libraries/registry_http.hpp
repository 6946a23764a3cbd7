#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"

// The GET requests of the library registry and install commands: http and https only, bounded in
// size and time, never unbounded in memory.
namespace zarn::app::libraries {

inline constexpr std::string_view k_registry_user_agent = "Zarn-Desktop/1.0";

struct HttpGetOptions {
    std::string user_agent{k_registry_user_agent};
    std::vector<std::string> headers;
    std::uint64_t max_bytes = 16u << 20;
    std::chrono::milliseconds connect_time{std::chrono::seconds(20)};
    std::chrono::milliseconds total_time{std::chrono::seconds(120)};
};

struct HttpReply {
    long status = 0;
    std::optional<std::string> content_type;
    std::string body;  // empty when the body went to a file
    std::uint64_t bytes = 0;
    bool over_limit = false;  // the body (or its announced length) passed `max_bytes`; nothing kept
};

// One GET; the body is kept in memory, or streamed into `file` (created or replaced) when given. A
// transfer failure is the error, with the client's text.
Result<HttpReply> http_get(std::string_view url, const HttpGetOptions& options,
                           const std::optional<std::filesystem::path>& file = std::nullopt);

bool is_success(long status);

// "404 Not Found": the code and its reason phrase.
std::string status_text(long status);

}  // namespace zarn::app::libraries
