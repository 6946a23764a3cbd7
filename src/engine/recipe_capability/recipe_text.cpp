/*
 * Splits command lines into tokens and reduces differently written paths to one comparable form,
 * working on strings alone. The tokenizer reads scalar by scalar through decode_at, so Unicode
 * whitespace separates tokens while other text is copied byte for byte. Normalizing and the
 * absolute test share one cleanup of quotes and backslashes; recipe_path_key then folds case on an
 * already normalized path. Command lines fail with an error, paths with an empty optional.
 */
#include "engine/recipe_capability/recipe_text.hpp"

#include <algorithm>
#include <cstdint>

namespace zarn::engine::recipe_capability {
namespace {

// The scalar at `at` and its length in bytes; a stray byte counts as itself.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
    // The lead byte is read unchecked, so `at` must lie inside the text and callers rule out an
    // empty one first.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || at + length > text.size()) {
        return {lead, 1};
    }
    // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. C2 A0 gives 2, then (2 << 6) | 0x20 = U+00A0.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    return {value, length};
}

// Length of a trailing whitespace scalar ending at `end`, or 0.
std::size_t trailing_space(std::string_view text, std::size_t end) {
    for (std::size_t length = 1; length <= std::min<std::size_t>(4, end); ++length) {
        const auto [c, n] = decode_at(text, end - length);
        if (n == length) {
            return text::is_unicode_white_space(c) ? length : 0;
        }
    }
    return 0;
}

std::string strip_quotes_and_slashes(std::string_view raw) {
    std::string out(text::trim_byte(text::trim_byte(trim_white_space(raw), '"'), '\''));
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool has_drive_prefix(std::string_view path) {
    // Expects forward slashes, so backslashes must be converted beforehand. `c:foo` has no slash
    // after the colon and counts as relative.
    return path.size() >= 3 && path[1] == ':' && path[2] == '/';
}

}  // namespace

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

bool starts_with_white_space(std::string_view text) {
    return !text.empty() && text::is_unicode_white_space(decode_at(text, 0).first);
}

bool ends_with_white_space(std::string_view text) {
    return trailing_space(text, text.size()) > 0;
}

// Bytes outside A-Z stay as they are, so UTF-8 survives and offsets found in the result also fit
// the input.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Result<std::vector<std::string>> tokenize_command_line(std::string_view text, bool escape_mode) {
    std::vector<std::string> tokens;
    std::string current;
    // The quote character that is open, or 0. The other kind is literal inside it, so "it's" gives
    // it's.
    char quote = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto [c, n] = decode_at(text, at);
        const char next = at + n < text.size() ? text[at + n] : 0;
        if (c == '"' || c == '\'') {
            if (quote == static_cast<char>(c)) {
                quote = 0;
            } else if (quote == 0) {
                quote = static_cast<char>(c);
            } else {
                current += static_cast<char>(c);
            }
        } else if (c == '\\' && quote == 0 && escape_mode && next == '"') {
            current += '"';
            at += 2;
            continue;
        } else if (c == '\\' && quote == '"' && (next == '"' || next == '\\')) {
            current += next;
            at += 2;
            continue;
        } else if (quote == 0 && text::is_unicode_white_space(c)) {
            // Quotes do not end a token, so a"b c"d becomes `ab cd`. An empty pair of quotes
            // leaves nothing behind and yields no token.
            if (!current.empty())
                tokens.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(at, n));
        }
        at += n;
    }
    if (quote != 0) {
        return fail("command line has an unterminated quote");
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    if (tokens.empty()) {
        return fail("command line has no tokens");
    }
    return tokens;
}

std::optional<std::string> normalize_recipe_path(std::string_view base, std::string_view raw) {
    std::string path = strip_quotes_and_slashes(raw);
    const std::string lower = ascii_lower(path);
    // The longer prefix is tested first because the shorter one matches it too. \\?\C:\a becomes
    // C:/a.
    if (lower.starts_with("//?/unc/")) {
        path = "//" + path.substr(8);
    } else if (lower.starts_with("//?/")) {
        path = path.substr(4);
    }
    if (path.empty() || path.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // With a blank base the path stays relative and is still resolved below.
    if (!is_absolute_recipe_path(path)) {
        std::string trimmed_base(trim_white_space(base));
        if (!trimmed_base.empty()) {
            std::replace(trimmed_base.begin(), trimmed_base.end(), '\\', '/');
            path = trimmed_base + "/" + path;
        }
    }
    std::string prefix;
    // `rest` and the kept parts are views into `path`, which must not change from here on.
    std::string_view rest = path;
    if (has_drive_prefix(path)) {
        prefix = ascii_lower(path.substr(0, 2)) + "/";
        // The slash stays in `rest` and yields an empty part that is skipped: C:/A/../B becomes
        // c:/B.
        rest.remove_prefix(2);
    } else if (path.starts_with('/')) {
        prefix = "/";
    }
    std::vector<std::string_view> kept;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (kept.empty())
                return std::nullopt;
            kept.pop_back();
        } else {
            kept.push_back(part);
        }
    }
    // A bare root, or a path such as a/.. that cancels itself out, names no file.
    if (kept.empty()) {
        return std::nullopt;
    }
    std::string out = prefix;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out += '/';
        out += kept[i];
    }
    return out;
}

bool is_absolute_recipe_path(std::string_view text) {
    const std::string path = strip_quotes_and_slashes(text);
    return !path.empty() && (path.front() == '/' || has_drive_prefix(path));
}

std::string recipe_path_key(std::string_view normalized) {
    return has_drive_prefix(normalized) ? ascii_lower(normalized) : std::string(normalized);
}

std::string recipe_file_name(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::optional<std::string> response_file_reference(std::string_view token) {
    if (!token.starts_with('@')) {
        return std::nullopt;
    }
    // Quotes may follow the "@", as in @"a b.rsp". Backslashes are kept here, and a lone "@" names
    // nothing.
    const std::string_view rest =
        text::trim_byte(text::trim_byte(trim_white_space(token.substr(1)), '"'), '\'');
    return rest.empty() ? std::nullopt : std::optional<std::string>(rest);
}

}  // namespace zarn::engine::recipe_capability
