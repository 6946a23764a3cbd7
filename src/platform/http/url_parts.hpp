#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::platform::http {

// The parts of an absolute URL as the HTTP client reads it. The host keeps the brackets of an IPv6
// address ("[::1]"); absent parts are empty with their flag false.
struct UrlParts {
    std::string scheme;  // lower-case
    std::string host;    // lower-case
    std::string port;
    std::string path;
    bool has_user = false;
    bool has_password = false;
    bool has_query = false;
    bool has_fragment = false;
};

// None when `text` is not an absolute URL.
std::optional<UrlParts> parse_url(std::string_view text);

// The URL in its normal form with its path replaced (query and fragment kept); none when `url`
// does not parse.
std::optional<std::string> replace_url_path(std::string_view url, std::string_view path);

}  // namespace zarn::platform::http
