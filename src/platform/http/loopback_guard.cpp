/*
 * Restricts a curl transfer to loopback when an environment variable names a record file. The host
 * in the URL is judged first, before any connection; a socket callback then judges each address
 * curl is about to connect to, which covers names by what they resolve to. Both stages append the
 * refused target to the record file.
 */
#include "platform/http/loopback_guard.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "platform/fs/fd.hpp"
#include "platform/http/url_parts.hpp"

namespace zarn::platform::http {

namespace {

const char* record_path() {
    return std::getenv(std::string(k_loopback_only_setting).c_str());
}

// One line per attempt; O_APPEND keeps lines of several processes (the CLI children) whole.
void record_attempt(const char* record, std::string_view target) {
    const fs::Fd file(::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    // A record file that cannot be opened loses the line, but the refusal stands.
    if (file.valid()) {
        const std::string line = fmt::format("{}\n", target);
        static_cast<void>(::write(file.get(), line.data(), line.size()));
    }
}

bool is_loopback_host(std::string_view host) {
    // A name such as 127.example.com passes here; its resolved address is judged in
    // `open_loopback_socket`.
    return host.empty() || host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

std::string address_text(const curl_sockaddr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(&address.addr);
        ::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text);
    } else if (address.family == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(&address.addr);
        ::inet_ntop(AF_INET6, &ipv6->sin6_addr, text, sizeof text);
    }
    // Empty for other address families, which therefore do not count as loopback.
    return text;
}

bool is_loopback_address(const curl_sockaddr& address) {
    if (address.family == AF_UNIX) {
        return true;
    }
    const std::string text = address_text(address);
    // The last form is an IPv4 loopback address mapped into IPv6, such as ::ffff:127.0.0.1.
    return text.starts_with("127.") || text == "::1" || text.starts_with("::ffff:127.");
}

// Curl opens every socket of the transfer here, so no connection leaves the machine unseen.
curl_socket_t open_loopback_socket(void* record, curlsocktype, curl_sockaddr* address) {
    if (!is_loopback_address(*address)) {
        record_attempt(static_cast<const char*>(record), address_text(*address));
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

Result<void> enforce_loopback_only(const Curl& api, CURL* handle, std::string_view url) {
    const char* record = record_path();
    if (record == nullptr || *record == '\0') {
        return {};
    }
    const std::optional<UrlParts> parts = parse_url(url);
    // A URL that does not parse is judged and recorded as its whole text.
    const std::string host = parts ? parts->host : std::string(url);
    if (!is_loopback_host(host)) {
        record_attempt(record, host);
        return fail("Refused to reach {}: this instance may reach loopback addresses only", host);
    }
    api.easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_loopback_socket);
    // Curl keeps this pointer into the environment, so the variable must not change during the
    // transfer.
    api.easy_setopt(handle, CURLOPT_OPENSOCKETDATA, const_cast<char*>(record));
    return {};
}

}  // namespace zarn::platform::http
