#pragma once

#include <atomic>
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

// Bytes that several GETs share: every piece any of them receives is charged.
struct SharedByteBudget {
    explicit SharedByteBudget(std::uint64_t limit) : max_bytes(limit) {}
    bool exhausted() const { return used.load() > max_bytes; }

    const std::uint64_t max_bytes;
    std::atomic<std::uint64_t> used{0};
};

inline constexpr int k_max_redirects = 10;

struct HttpGetOptions {
    std::string user_agent{k_registry_user_agent};
    std::vector<std::string> headers;
    std::uint64_t max_bytes = 16u << 20;
    SharedByteBudget* shared_budget = nullptr;  // when set, passing it ends the GET as over its limit
    std::chrono::milliseconds connect_time{std::chrono::seconds(20)};
    std::chrono::milliseconds total_time{std::chrono::seconds(120)};  // all redirects included
};

struct HttpReply {
    long status = 0;
    std::optional<std::string> content_type;
    std::string body;  // empty when the body went to a file
    std::uint64_t bytes = 0;
    bool over_limit = false;  // the body (or its announced length) passed `max_bytes`; nothing kept
};

// One GET; the body is kept in memory, or streamed into `file` (created or replaced) when given. A
// transfer failure is the error, with the client's text. Up to `k_max_redirects` redirects are
// followed, to https addresses and to plain http on this machine only (as the service addresses).
Result<HttpReply> http_get(std::string_view url, const HttpGetOptions& options,
                           const std::optional<std::filesystem::path>& file = std::nullopt);

bool is_success(long status);

// "404 Not Found": the code and its reason phrase.
std::string status_text(long status);

// Whether a downloaded file begins as a ZIP archive does ("PK"), before it is opened as one.
bool starts_with_zip_magic(const std::filesystem::path& file);

}  // namespace zarn::app::libraries
