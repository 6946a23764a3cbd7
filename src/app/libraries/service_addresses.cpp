/*
 * Starts from the public addresses of the services and replaces each one for which the environment
 * lookup has a value. A value is trimmed, loses its trailing slashes and is checked before it
 * takes the default's place; the first refused value ends the read with an error and no addresses.
 */
#include "app/libraries/service_addresses.hpp"

#include <array>
#include <utility>

#include "base/text/utf8.hpp"
#include "platform/http/http_stream.hpp"

namespace zarn::app::libraries {

namespace {

bool is_allowed_base(std::string_view address) {
    if (address.starts_with("https://")) {
        return !address_host(address).empty();
    }
    // The host is parsed, not matched by prefix: "127.0.0.1.example.net" is no loopback address.
    return address.starts_with("http://") && platform::http::is_loopback_url(address);
}

}  // namespace

std::string address_host(std::string_view address) {
    const std::size_t scheme = address.find("://");
    if (scheme == std::string_view::npos) {
        return {};
    }
    std::string_view rest = address.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // User info never names the host.
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    return std::string(rest);
}

Result<ServiceAddresses> read_service_addresses(const dispatch::EnvironmentLookup& environment) {
    ServiceAddresses addresses{"https://github.com", "https://api.github.com",
                               "https://raw.githubusercontent.com", "https://codeload.github.com",
                               "https://gitee.com"};
    // The pointers lead into the local `addresses`, so a value stored through them is part of the
    // result.
    const std::array<std::pair<std::string_view, std::string*>, 5> settings{{
        {"ZARN_GITHUB_WEB_BASE", &addresses.github_web},
        {"ZARN_GITHUB_API_BASE", &addresses.github_api},
        {"ZARN_GITHUB_RAW_BASE", &addresses.github_raw},
        {"ZARN_GITHUB_ARCHIVE_BASE", &addresses.github_archive},
        {"ZARN_GITEE_BASE", &addresses.gitee},
    }};
    for (const auto& [name, value] : settings) {
        if (const std::optional<std::string> configured = environment(name)) {
            std::string_view trimmed = text::trim_white_space(*configured);
            // Removes several slashes too. A variable that is set but empty is refused below, as
            // it has no scheme.
            while (trimmed.ends_with('/')) {
                trimmed.remove_suffix(1);
            }
            if (!is_allowed_base(trimmed)) {
                return fail(std::string(name) + " must be an https address (plain http only for 127.0.0.1)");
            }
            *value = std::string(trimmed);
        }
    }
    return addresses;
}

}  // namespace zarn::app::libraries
