/*
 * Converts between local paths and file: URLs and offers the scheme and percent-decoding helpers
 * this needs. Reading a URL cuts it into parts first and decodes last, so an escaped "#" or "?"
 * stays part of the path. Writing goes byte by byte, so a multi-byte character becomes several
 * escapes.
 */
#include "base/path_text/file_url.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/hex/hex.hpp"
#include "base/text/utf8.hpp"

namespace zarn::path_text {

std::string percent_decoded(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        // Both digits must lie inside the text: "%4" at the end is copied as it stands.
        if (c == '%' && index + 2 < text.size()) {
            const int high = hex::digit_value(text[index + 1]);
            const int low = hex::digit_value(text[index + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // With the loop's own increment this passes all three characters. Decoded output
                // is not scanned again, so "%2541" gives "%41".
                index += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
    return out;
}

std::optional<std::string> url_scheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    const std::string_view scheme = text.substr(0, colon);
    const auto scheme_char = [](char c) {
        return text::is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.';
    };
    const bool letter_first =
        (scheme.front() >= 'a' && scheme.front() <= 'z') || (scheme.front() >= 'A' && scheme.front() <= 'Z');
    // A drive path passes as well: "C:/x" has the scheme "c".
    if (!letter_first || !std::all_of(scheme.begin(), scheme.end(), scheme_char)) {
        return std::nullopt;
    }
    return text::to_ascii_lowercase(scheme);
}

bool is_file_url(std::string_view text) {
    return url_scheme(text) == "file";
}

std::optional<std::string> file_url_path(std::string_view url) {
    // The scheme itself is not checked here. Without a colon, npos + 1 wraps to 0 and the whole
    // text is kept.
    std::string_view rest = url.substr(url.find(':') + 1);
    // The fragment goes before the query, because a "?" after "#" belongs to the fragment.
    rest = rest.substr(0, rest.find('#'));
    rest = rest.substr(0, rest.find('?'));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string host = text::to_ascii_lowercase(rest.substr(0, slash));
        if (!host.empty() && host != "localhost") {
            return std::nullopt;
        }
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    if (!rest.starts_with('/')) {
        return std::nullopt;
    }
    return percent_decoded(rest, false);
}

std::string file_url(const std::filesystem::path& path) {
    std::string url = "file://";
    // Unsigned, so that bytes from 0x80 up format as two hex digits and not as negative numbers:
    // 0xC3 becomes "%C3".
    for (const unsigned char byte : path.string()) {
        if (text::is_ascii_alphanumeric(static_cast<char>(byte)) ||
            std::string_view("/-._~").find(static_cast<char>(byte)) != std::string_view::npos) {
            url += static_cast<char>(byte);
        } else {
            url += fmt::format("%{:02X}", byte);
        }
    }
    return url;
}

}  // namespace zarn::path_text
