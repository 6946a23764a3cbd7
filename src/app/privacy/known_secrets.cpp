/*
 * Finds held secrets in a text even when they are encoded, and reports where they stand as offsets
 * into the text as written. Each secret is expanded into its written forms, and each form is
 * searched for twice: in the raw text, and in a reading of it whose escapes have been decoded. The
 * caller makes that reading with decoded() and must pass it along with the same text, because hits
 * in the reading are mapped back through its recorded shifts. The resulting spans are neither
 * sorted nor merged, and one occurrence can be reported more than once.
 */
#include "app/privacy/known_secrets.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "base/text/base64.hpp"

namespace zarn::app::privacy {

namespace {

// Letters, digits and the four marks tested below stay bare; the case flag matters because the
// search is exact, so a slash needs both %2F and %2f.
std::string percent_encoded(std::string_view secret, bool lower_case) {
    std::string encoded;
    for (const char c : secret) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += c;
        } else {
            encoded += lower_case ? fmt::format("%{:02x}", byte) : fmt::format("%{:02X}", byte);
        }
    }
    return encoded;
}

// JSON lets a writer escape the slash or leave it, so a/b is produced as a/b or a\/b depending on
// the flag.
std::string json_escaped(std::string_view secret, bool slash) {
    std::string escaped;
    for (const char c : secret) {
        if (c == '"' || c == '\\' || (slash && c == '/')) {
            escaped += '\\';
            escaped += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            escaped += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The base64 text that stands for a secret wherever it starts within the encoded bytes: for each of
// the three alignments, the characters that depend on the secret's bytes alone.
std::vector<std::string> base64_forms(std::string_view secret) {
    constexpr std::size_t k_shortest_form = 12;
    // The secret encoded alone, with its padding, before the forms that stand inside longer texts.
    std::vector<std::string> forms = {text::base64_encode(secret)};
    // With one byte before the secret in its group of three, the secret's first two bytes complete
    // that group, so encoding starts at its third byte.
    for (std::size_t skipped = 0; skipped < 3 && skipped < secret.size(); ++skipped) {
        const std::string_view aligned = secret.substr(skipped == 0 ? 0 : 3 - skipped);
        std::string encoded = text::base64_encode(aligned);
        // Keeps whole groups only, since the last characters of a partial group would change with
        // the bytes that follow. Ten bytes give 10 / 3 * 4 = 12 characters, just long enough to
        // keep; eight give 8 and are dropped.
        encoded.resize(aligned.size() / 3 * 4);
        if (encoded.size() >= k_shortest_form) {
            std::string url_safe = encoded;
            std::ranges::replace(url_safe, '+', '-');
            std::ranges::replace(url_safe, '/', '_');
            forms.push_back(std::move(encoded));
            forms.push_back(std::move(url_safe));
        }
    }
    return forms;
}

std::string hexadecimal(std::string_view secret, bool lower_case) {
    std::string digits;
    for (const char c : secret) {
        const auto byte = static_cast<unsigned char>(c);
        digits += lower_case ? fmt::format("{:02x}", byte) : fmt::format("{:02X}", byte);
    }
    return digits;
}

std::vector<std::string> written_forms(std::string_view secret) {
    std::vector<std::string> forms = {std::string(secret),          percent_encoded(secret, false),
                                      percent_encoded(secret, true), json_escaped(secret, false),
                                      json_escaped(secret, true),    hexadecimal(secret, true),
                                      hexadecimal(secret, false)};
    for (std::string& form : base64_forms(secret)) {
        forms.push_back(std::move(form));
    }
    // Longer forms first, so that no shorter one cuts into them.
    std::ranges::sort(forms, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    return forms;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // The cast matters: tolower is undefined for a negative char other than EOF.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The character `digits` hexadecimal digits at `at` spell, if they all are digits.
std::optional<unsigned> hex_value(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = hex_digit(text[at + i]);
        if (digit < 0) {
            return std::nullopt;
        }
        // For 3D this goes 3, then 3 * 16 + 13 = 61, the code of the equals sign.
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

bool spells_token_character(unsigned value) {
    return value < 0x80 && (std::isalnum(static_cast<int>(value)) != 0 ||
                            std::string_view("-._~+/=:").find(static_cast<char>(value)) != std::string_view::npos);
}

}  // namespace

DecodedText decoded(std::string_view text) {
    DecodedText reading;
    reading.text.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::optional<unsigned> value;
        std::size_t length = 0;
        if (text[at] == '%') {
            value = hex_value(text, at + 1, 2);
            length = 3;
        } else if (text[at] == '\\' && at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'u')) {
            length = text[at + 1] == 'x' ? 4 : 6;
            value = hex_value(text, at + 2, length - 2);
        }
        if (value && spells_token_character(*value)) {
            reading.text += static_cast<char>(*value);
            at += length;
            // Recorded after both offsets have moved, so entries ascend as the binary search in
            // written_at needs. For a%65b the entry is (2, 2): offset 2 of the reading, the b,
            // maps to 4.
            reading.shifts.emplace_back(reading.text.size(), at - reading.text.size());
            continue;
        }
        // An escape that is malformed or spells another character also lands here, and its bytes
        // are copied one by one.
        reading.text += text[at];
        ++at;
    }
    return reading;
}

// Where each of `secrets` stands in the text as written and in its reading, in every form it can take.
Spans known_spans(std::string_view text, const DecodedText& reading, std::span<const std::string> secrets) {
    Spans spans;
    const auto find_all = [&](std::string_view within, std::string_view form, bool read) {
        // Resuming one byte after the last hit also finds overlapping occurrences.
        for (std::size_t at = within.find(form); at != std::string_view::npos; at = within.find(form, at + 1)) {
            const Span span{at, at + form.size()};
            spans.push_back(read ? reading.written(span) : span);
        }
    };
    for (const std::string& secret : secrets) {
        if (secret.size() < k_min_known_secret_bytes) {
            continue;
        }
        for (const std::string& form : written_forms(secret)) {
            find_all(text, form, false);
            // The form is decoded too, because the reading no longer holds the escapes the form
            // may contain: a%2Fb has become a/b there.
            find_all(reading.text, decoded(form).text, true);
        }
    }
    return spans;
}

}  // namespace zarn::app::privacy
