#include "app/shell/request_checks.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace zarn::app::shell {

Result<std::string> make_launch_token() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("Cannot make the launch token: {}", std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string token;
    for (const unsigned char byte : bytes) {
        token += fmt::format("{:02x}", byte);
    }
    return token;
}

std::uint16_t stable_port_for_user(std::uint32_t uid) {
    // A multiplicative hash spreads neighbouring uids over the whole dynamic range.
    constexpr std::uint32_t k_first = 49152;
    constexpr std::uint32_t k_count = 65536 - k_first;
    const std::uint32_t mixed = uid * 2654435761u;
    return static_cast<std::uint16_t>(k_first + (mixed >> 8) % k_count);
}

namespace {

std::string_view site_name(Site site) {
    return site == Site::app ? "127.0.0.1" : "localhost";
}

}  // namespace

std::optional<Site> site_of_host(std::string_view host, std::uint16_t port) {
    for (const Site site : {Site::app, Site::picker}) {
        if (host == fmt::format("{}:{}", site_name(site), port)) {
            return site;
        }
    }
    return std::nullopt;
}

std::string site_origin(Site site, std::uint16_t port) {
    return fmt::format("http://{}:{}", site_name(site), port);
}

bool origin_allowed(std::string_view origin, Site site, std::uint16_t port) {
    return origin == site_origin(site, port);
}

bool token_matches(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size() || expected.empty()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

namespace {

bool has_dot_segment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The value of one query parameter; the first occurrence wins.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view pair = query.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return percent_decode(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        unsigned value = 0;
        const char* digits = text.data() + i + 1;
        const auto [end, error] = std::from_chars(digits, digits + 2, value, 16);
        if (error != std::errc() || end != digits + 2) {
            return std::nullopt;
        }
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

namespace {

// For a path of a served document's: the call it names (empty for the document itself), or none for a
// malformed call; nothing for another path.
std::optional<std::optional<std::string>> document_call(const std::string& path, std::string_view document,
                                                        std::string_view call_prefix) {
    if (path == document) {
        return std::optional<std::string>(std::string());
    }
    if (!path.starts_with(call_prefix)) {
        return std::nullopt;
    }
    std::string call = path.substr(call_prefix.size());
    if (call.empty() || call.find('/') != std::string::npos) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(call));
}

}  // namespace

Target classify_target(std::string_view target) {
    if (target.empty() || target.front() != '/') {
        return RefusedTarget{};
    }
    const std::size_t question = target.find('?');
    const std::string_view raw_path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    const std::optional<std::string> path = percent_decode(raw_path);
    if (!path || path->find('\0') != std::string::npos || path->find('\\') != std::string::npos) {
        return RefusedTarget{};
    }
    if (*path == "/ipc") {
        std::optional<std::string> window = query_value(query, "window");
        std::optional<std::string> token = query_value(query, "token");
        if (!window || !token) {
            return RefusedTarget{};
        }
        return IpcTarget{std::move(*window), std::move(*token)};
    }
    if (*path == k_handover_path) {
        return HandoverTarget{};
    }
    if (const auto call = document_call(*path, k_picker_path, k_picker_call_prefix)) {
        if (!*call) {
            return RefusedTarget{};
        }
        return PickerTarget{query_value(query, "pick").value_or(std::string()), **call};
    }
    if (const auto call = document_call(*path, k_confirmation_path, k_confirmation_call_prefix)) {
        if (!*call) {
            return RefusedTarget{};
        }
        return ConfirmationTarget{query_value(query, "ask").value_or(std::string()), **call};
    }
    if (has_dot_segment(*path)) {
        return RefusedTarget{};
    }
    if (path->starts_with(k_local_file_prefix)) {
        // The remainder is an absolute path: the prefix's last slash is its root.
        return LocalFileTarget{path->substr(k_local_file_prefix.size() - 1)};
    }
    return AssetTarget{*path};
}

}  // namespace zarn::app::shell
