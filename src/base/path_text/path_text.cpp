/*
 * Turns paths into text for display, comparison and tool input, and answers containment questions.
 * Most functions work on plain text and treat "\" and "/" alike by rewriting to "/". The
 * containment pair compares path components instead, with is_same_or_below resting on path_below.
 */
#include "base/path_text/path_text.hpp"

#include <algorithm>

#include "base/text/quoted.hpp"
#include "base/text/utf8.hpp"

namespace zarn::path_text {

std::string path_to_text(const std::filesystem::path& path) {
    return text::to_valid_utf8(path.native());
}

std::string to_forward_slash_path(std::string_view text) {
    std::string out(text);
    std::ranges::replace(out, '\\', '/');
    return out;
}

std::string strip_verbatim_path_prefix(std::string_view text) {
    constexpr std::string_view k_verbatim_unc = "\\\\?\\UNC\\";
    constexpr std::string_view k_verbatim = "\\\\?\\";
    // The longer prefix is tested first because the shorter one matches it too. "\\?\UNC\srv\s"
    // becomes "\\srv\s", and "\\?\C:\x" becomes "C:\x".
    if (text.starts_with(k_verbatim_unc)) {
        return "\\\\" + std::string(text.substr(k_verbatim_unc.size()));
    }
    if (text.starts_with(k_verbatim)) {
        return std::string(text.substr(k_verbatim.size()));
    }
    return std::string(text);
}

std::vector<std::string> path_match_keys(std::string_view text) {
    const std::string_view trimmed = text::trim_white_space(text);
    if (trimmed.empty()) {
        return {};
    }
    std::vector<std::string> keys{to_forward_slash_path(trimmed)};
    // Refers into keys, and growing the vector may move that string, so nothing reads it after the
    // emplace_back below.
    const std::string& whole = keys.front();
    const std::size_t last_slash = whole.rfind('/');
    if (last_slash != std::string::npos) {
        const std::string_view final_segment =
            text::trim_white_space(std::string_view(whole).substr(last_slash + 1));
        // "C:\a\b.o" gives the keys "C:/a/b.o" and "b.o"; "a/" has no final segment and gives only
        // itself.
        if (!final_segment.empty() && final_segment != whole) {
            keys.emplace_back(final_segment);
        }
    }
    return keys;
}

std::string quoted_path_text(const std::filesystem::path& path) {
    return text::debug_quoted_text(path_to_text(path), text::NulEscape::code_point);
}

bool is_tool_safe_path(std::string_view path) {
    const auto unsafe_character = [](char c) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and be refused as
        // control characters.
        return c == '"' || c == '\'' || static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
    };
    if (std::ranges::any_of(path, unsafe_character)) {
        return false;
    }
    for (std::size_t start = 0; start <= path.size();) {
        // On the last segment find returns npos, so the minimum makes it end at the end of the
        // text and the loop then stops.
        const std::size_t end = std::min(path.find('/', start), path.size());
        // Every segment is checked, not just the first: "lib/-x" is refused and "lib/x-y"
        // accepted. Empty segments are skipped.
        if (end > start && (path[start] == '-' || path[start] == '@')) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::optional<std::string> entry_name(const std::filesystem::path& path) {
    std::string name = path.filename().native();
    // A path ending in a separator has an empty filename and so no entry name.
    if (name.empty() || !text::is_valid_utf8(name)) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> arrow_target(std::string_view line) {
    constexpr std::string_view k_arrow = " -> ";
    // The last arrow counts: "a -> b -> c" gives "c".
    const std::size_t arrow = line.rfind(k_arrow);
    if (arrow == std::string_view::npos) {
        return std::nullopt;
    }
    return to_forward_slash_path(text::trim_white_space(line.substr(arrow + k_arrow.size())));
}

std::optional<std::filesystem::path> path_below(const std::filesystem::path& path,
                                                const std::filesystem::path& root) {
    auto part = path.begin();
    for (const std::filesystem::path& root_part : root) {
        if (root_part.empty()) {
            continue;  // a trailing separator
        }
        if (part == path.end() || *part != root_part) {
            return std::nullopt;
        }
        ++part;
    }
    std::filesystem::path rest;
    for (; part != path.end(); ++part) {
        // Empty components are kept here, so "/r/a/" below "/r" gives "a/".
        rest /= *part;
    }
    return rest;
}

bool is_same_or_below(const std::filesystem::path& path, const std::filesystem::path& root) {
    // A path equal to the root yields an empty but present rest, so it counts as inside.
    return path_below(path, root).has_value();
}

}  // namespace zarn::path_text
