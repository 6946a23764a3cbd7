// Kept whole: one streaming reader class, whose scanning, skipping and error placing all share the same
// input position, nesting depth and memory budget.
#include "base/json/reader.hpp"

#include "base/hex/hex.hpp"
#include "base/text/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace zarn::json {

namespace {

// These texts reach callers verbatim and the tests compare whole messages, so rewording one
// changes visible behaviour.
constexpr std::string_view k_eof_value = "EOF while parsing a value";
constexpr std::string_view k_eof_list = "EOF while parsing a list";
constexpr std::string_view k_eof_object = "EOF while parsing an object";
constexpr std::string_view k_eof_string = "EOF while parsing a string";
constexpr std::string_view k_expected_colon = "expected `:`";
constexpr std::string_view k_expected_list_comma = "expected `,` or `]`";
constexpr std::string_view k_expected_object_comma = "expected `,` or `}`";
constexpr std::string_view k_expected_ident = "expected ident";
constexpr std::string_view k_expected_value = "expected value";
constexpr std::string_view k_key_must_be_string = "key must be a string";
constexpr std::string_view k_invalid_number = "invalid number";
constexpr std::string_view k_out_of_range = "number out of range";
constexpr std::string_view k_invalid_escape = "invalid escape";
constexpr std::string_view k_invalid_unicode = "invalid unicode code point";
constexpr std::string_view k_control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view k_lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view k_end_of_hex_escape = "unexpected end of hex escape";
constexpr std::string_view k_trailing_comma = "trailing comma";
constexpr std::string_view k_trailing_characters = "trailing characters";
constexpr std::string_view k_recursion_limit = "recursion limit exceeded";
// The one-letter escapes and the bytes they stand for.
constexpr std::string_view k_escape_letters = "\"\\/bfnrt";
// Runs parallel to k_escape_letters: the index of the letter picks the byte. `n` stands at index 5
// in one and the newline at index 5 in the other, so additions must go into both at the same
// place.
constexpr std::string_view k_escape_bytes = "\"\\/\b\f\n\r\t";

// What a value takes beyond its slot: a string's bytes once they no longer fit inline.
std::size_t heap_bytes(std::size_t string_length) {
    // Half of sizeof(std::string) serves as the inline limit. With a 32-byte string, 15 characters
    // cost nothing and 16 cost 17, the extra one being the terminator.
    return string_length < sizeof(std::string) / 2 ? 0 : string_length + 1;
}
// An array element's slot, three times: the vector at its capacity briefly keeps its old block
// beside the new one of twice the size.
constexpr std::size_t k_element_cost = 3 * sizeof(Value);
// An object member the same way, plus room for its entry in a large object's index.
constexpr std::size_t k_member_cost = 3 * sizeof(Member) + sizeof(std::string) + 4 * sizeof(void*);

// The entries a value being read added to a scratch list: taken off again when the value is done,
// whether it was read or failed.
template <class Entry>
struct ScratchMark {
    // Records how many entries the enclosing values have already put on the shared list. An index
    // is kept rather than an iterator, since nested values push to the same vector and may make it
    // reallocate.
    explicit ScratchMark(std::vector<Entry>& entries) : list(entries), first(entries.size()) {}
    // A copy would take the same tail off the list a second time.
    ScratchMark(const ScratchMark&) = delete;
    ScratchMark& operator=(const ScratchMark&) = delete;
    // Entries below `first` belong to values still being read further out and stay. Marks are
    // nested like the brackets they stand for, so the innermost one cleans up first.
    ~ScratchMark() { list.erase(begin(), list.end()); }
    typename std::vector<Entry>::iterator begin() const {
        return list.begin() + static_cast<std::ptrdiff_t>(first);
    }

    std::vector<Entry>& list;
    std::size_t first;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_whitespace(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

// Expects at least one name; unknown_field and unknown_variant handle the empty list themselves.
// Three names give "one of `a`, `b`, `c`", two give "`a` or `b`".
std::string one_of(const std::vector<std::string_view>& names) {
    if (names.size() == 1) {
        return fmt::format("`{}`", names[0]);
    }
    if (names.size() == 2) {
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    }
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += fmt::format("`{}`", names[i]);
    }
    return text;
}

// Whether a decimal text whose conversion left the double range lies above it (rather than below).
bool decimal_overflows(std::string_view text) {
    // Works out the decimal exponent of the number written as 0.ddd times a power of ten. `1e400`
    // has one integer digit plus 400, so 401 and above the range; `0.001e-400` has two zeros after
    // the point, so -2 minus 400 and below it. The sign of the result is enough because the caller
    // already knows the text lies outside the range.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    long long magnitude = 0;
    bool seen_nonzero = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        // Leading zeros of the integer part do not add to the size, so counting starts at the
        // first non-zero digit.
        seen_nonzero = seen_nonzero || text[i] != '0';
        if (seen_nonzero) {
            ++magnitude;
        }
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            // Zeros between the point and the first non-zero digit each make the number ten times
            // smaller; digits after that leave its size alone.
            if (!seen_nonzero && text[i] == '0') {
                --magnitude;
            }
            seen_nonzero = seen_nonzero || text[i] != '0';
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        long long exponent = 0;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            // The cap keeps a very long exponent from overflowing the accumulator while leaving it
            // far beyond what a double can hold.
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude > 0;
}

}  // namespace

// Eight bytes are tested at a time: most strings of the stored documents are long plain ASCII runs.
std::size_t plain_string_end(std::string_view input, std::size_t at) {
    constexpr std::uint64_t k_ones = 0x0101010101010101;
    constexpr std::uint64_t k_high = 0x8080808080808080;
    // A zero byte minus one borrows and gets its high bit set; `& ~word` drops bytes whose high
    // bit was set beforehand. XOR with a repeated character turns a match into such a zero byte:
    // 0x22 ^ 0x22 is 0, minus 1 is 0xFF, and the mask leaves 0x80.
    const auto has_zero_byte = [](std::uint64_t word) { return (word - k_ones) & ~word & k_high; };
    // The subtraction is unsigned, so `at` must not lie beyond the end of the input.
    while (input.size() - at >= 8) {
        std::uint64_t word = 0;
        // Copied through memcpy because the position in the text has no particular alignment.
        std::memcpy(&word, input.data() + at, sizeof word);
        // A byte below 0x20 makes `word - 0x20...` borrow into its high bit unless it was set already.
        const std::uint64_t stops = has_zero_byte(word ^ (k_ones * '"')) |
                                    has_zero_byte(word ^ (k_ones * '\\')) |
                                    ((word - k_ones * 0x20) & ~word & k_high);
        // The mask tells that the word contains a stop, not where: a borrow out of a matching byte
        // can also mark the byte above it. The byte loop below therefore looks for the exact
        // place, which also keeps the result independent of byte order.
        if (stops != 0) {
            break;
        }
        at += 8;
    }
    while (at < input.size()) {
        const auto c = static_cast<unsigned char>(input[at]);
        // Bytes from 0x80 up pass as plain; whether they form valid UTF-8 is checked by
        // parse_string on the finished text.
        if (c == '"' || c == '\\' || c < 0x20) {
            break;
        }
        ++at;
    }
    return at;
}

std::string ReadError::text() const {
    // Lines are counted from 1, so 0 is free to mean that the error has no place, as with errors
    // about values that were parsed earlier.
    if (line == 0) {
        return message;
    }
    return fmt::format("{} at line {} column {}", message, line, column);
}

std::string describe_unsigned(std::uint64_t value) {
    return fmt::format("integer `{}`", value);
}
std::string describe_signed(std::int64_t value) {
    return fmt::format("integer `{}`", value);
}
std::string describe_float(double value) {
    return fmt::format("floating point `{}`", format_float(value));
}

std::string describe_string(std::string_view value) {
    std::string text = "string \"";
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\0':
                text += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    text += fmt::format("\\u{{{:x}}}", c);
                } else if (c == 0xC2 && i + 1 < value.size() &&
                           static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
                    text += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(value[i + 1]));
                    ++i;
                } else {
                    text += static_cast<char>(c);
                }
        }
    }
    text += '"';
    return text;
}

std::string describe_found(const ScannedNumber& number) {
    switch (number.kind) {
        case ScannedNumber::Kind::u64:
            return describe_unsigned(number.u64);
        case ScannedNumber::Kind::i64:
            return describe_signed(number.i64);
        case ScannedNumber::Kind::f64:
            return describe_float(number.f64);
    }
    return {};
}

std::string describe_found(const Value& value) {
    switch (value.kind()) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Kind::u64:
            return describe_unsigned(value.as_u64());
        case Kind::i64:
            return describe_signed(value.as_i64());
        case Kind::u128:
            // Integers beyond 64 bits are described as doubles, the same way
            // describe_found(ScannedNumber) shows them: 18446744073709551616 appears as
            // `1.8446744073709552e19`, whichever route the value took.
            return describe_float(static_cast<double>(value.as_u128()));
        case Kind::f64:
            return describe_float(value.as_f64());
        case Kind::string:
            return describe_string(value.as_string());
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
    }
    return {};
}

ReadError invalid_type(std::string_view found, std::string_view expected) {
    // Built without a place, like the other helpers below: line stays 0 until Reader::place fills
    // it in. The helpers can thus serve parsed values, which have no position, as well as streamed
    // text.
    return {fmt::format("invalid type: {}, expected {}", found, expected)};
}

ReadError invalid_value(std::string_view found, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", found, expected)};
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", length, expected)};
}

ReadError missing_field(std::string_view key) {
    return {fmt::format("missing field `{}`", key)};
}

ReadError duplicate_field(std::string_view key) {
    return {fmt::format("duplicate field `{}`", key)};
}

ReadError unknown_field(std::string_view key, const std::vector<std::string_view>& expected) {
    if (expected.empty()) {
        // With no names to offer, one_of would have nothing to list, so the sentence is worded
        // differently.
        return {fmt::format("unknown field `{}`, there are no fields", key)};
    }
    return {fmt::format("unknown field `{}`, expected {}", key, one_of(expected))};
}

ReadError unknown_variant(std::string_view text, const std::vector<std::string_view>& expected) {
    if (expected.empty()) {
        return {fmt::format("unknown variant `{}`, there are no variants", text)};
    }
    return {fmt::format("unknown variant `{}`, expected {}", text, one_of(expected))};
}

std::string format_float(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Both zeros compare equal to 0, so the sign has to be taken from signbit.
    if (value == 0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    char buffer[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double.
    // The scientific form is used as raw material: digits and exponent are taken apart and laid
    // out again below.
    auto converted = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(converted.ptr - buffer));
    std::string text;
    if (scientific.front() == '-') {
        text += '-';
        scientific.remove_prefix(1);
    }
    std::size_t exponent_at = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, exponent_at)) {
        if (c != '.') {
            digits += c;
        }
    }
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(exponent_at + 1);
    // from_chars does not accept a leading plus sign, which to_chars writes for exponents that are
    // not negative.
    if (exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    // Same layout choices as Ryu's pretty form, which serde_json uses.
    const int length = static_cast<int>(digits.size());
    const int point = exponent + 1;  // digits before the decimal point
    // Zeros needed between the last digit and the point. For 1000.0 the digits are `1` and the
    // exponent 3, so point is 4 and three zeros follow, giving `1000.0`. The `.0` keeps the text
    // recognisable as a float.
    const int trailing_zeros = point - length;
    if (trailing_zeros >= 0 && point <= 16) {
        text += digits;
        text.append(static_cast<std::size_t>(trailing_zeros), '0');
        text += ".0";
    } else if (point > 0 && point <= 16) {
        // The point falls inside the digits: 1.5 has digits `15` and point 1, so the text splits
        // after the first digit.
        text += digits.substr(0, static_cast<std::size_t>(point));
        text += '.';
        text += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // Small numbers keep the plain form down to 0.00001, where point is -4 and four zeros are
        // put in. For 0.001 point is -2, which gives `0.` then `00` then `1`.
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else {
        // Outside those ranges one digit goes before the point and the rest after it: 0.000001
        // becomes `1e-6`, and 1e16, with point 17, stays `1e16`, while 1e15 is still written out.
        text += digits[0];
        if (length > 1) {
            text += '.';
            text += digits.substr(1);
        }
        text += fmt::format("e{}", point - 1);
    }
    return text;
}

// The reader keeps a view of the text and hands out views into it, from parse_string and in
// ScannedNumber::text, so the text must outlive both the reader and those views.
Reader::Reader(std::string_view input, Utf8Check check) : m_input(input), m_check(check) {}

// At the end of the input the result is empty and compares unequal to any character, so tests such
// as `peek() == '.'` need no separate end check. Dereferencing it does.
std::optional<char> Reader::peek() const {
    if (m_index < m_input.size()) {
        return m_input[m_index];
    }
    return std::nullopt;
}

std::optional<char> Reader::next() {
    if (m_index < m_input.size()) {
        return m_input[m_index++];
    }
    return std::nullopt;
}

// Leaves the first byte of the value unconsumed, so the caller can choose a parser by it.
ReadResult<char> Reader::peek_value_start() {
    std::optional<char> c = peek_non_whitespace();
    if (!c) {
        return std::unexpected(peek_error(std::string(k_eof_value)));
    }
    return *c;
}

// Consumes the whitespace for good but not the byte it returns. Error places taken afterwards
// therefore refer to the token, not to the gap before it.
std::optional<char> Reader::peek_non_whitespace() {
    while (m_index < m_input.size() && is_whitespace(m_input[m_index])) {
        ++m_index;
    }
    return peek();
}

Reader::Position Reader::position_of(std::size_t index) const {
    std::string_view before = m_input.substr(0, index);
    std::size_t last_newline = before.rfind('\n');
    std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    std::size_t line = 1;
    for (std::size_t i = 0; i < start_of_line; ++i) {
        line += m_input[i] == '\n' ? 1 : 0;
    }
    return {line, index - start_of_line};
}

// Places the message after the last consumed byte, so a caller that wants the offending byte
// included has to consume it first.
ReadError Reader::error(std::string message) const {
    Position at = position_of(m_index);
    return {std::move(message), at.line, at.column};
}

// Places the message as though the next byte had been consumed, for errors found by peeking. In
// `[1,]` the closing bracket is at index 3 and is reported as column 4. At the end of the input
// the place stays at the end.
ReadError Reader::peek_error(std::string message) const {
    Position at = position_of(std::min(m_input.size(), m_index + 1));
    return {std::move(message), at.line, at.column};
}

ReadError Reader::place(ReadError failure) const {
    // A failure that already has a place keeps it, since it was set nearer to the cause; this
    // makes it harmless to call place() again on the way out.
    if (failure.line == 0) {
        Position at = position_of(m_index);
        failure.line = at.line;
        failure.column = at.column;
    }
    return failure;
}

ReadResult<void> Reader::enter() {
    // The test comes after the decrement, so the last level is refused rather than used, and the
    // counter is restored before failing. Called while the bracket is still unconsumed, which
    // makes peek_error point at that bracket. Each success is matched by leave() once the list or
    // object has been read.
    if (--m_remaining_depth == 0) {
        ++m_remaining_depth;
        return std::unexpected(peek_error(std::string(k_recursion_limit)));
    }
    return {};
}

// Expects the first letter to be consumed already and checks the rest. `nul` at the end of the
// input is an end-of-file error, whereas `nulx` fails with the wrong letter consumed and counted
// in the column.
ReadResult<void> Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        std::optional<char> c = next();
        if (!c) {
            return std::unexpected(error(std::string(k_eof_value)));
        }
        if (*c != expected) {
            return std::unexpected(error(std::string(k_expected_ident)));
        }
    }
    return {};
}

ReadResult<ScannedNumber> Reader::parse_number() {
    // Remembered before the sign, so that the text of a negative number includes it and from_chars
    // later converts the number as a whole.
    std::size_t start = m_index;
    if (peek() == '-') {
        eat();
        return parse_number_after_sign(false, start);
    }
    return parse_number_after_sign(true, start);
}

// Scans an optional fraction and exponent with serde_json's error places; `is_float` is set when
// either is present. An exponent beyond the 32-bit range with a non-zero mantissa is out of range.
ReadResult<void> Reader::scan_fraction_and_exponent(bool& any_nonzero_digit, bool& is_float) {
    if (peek() == '.') {
        is_float = true;
        eat();
        bool any_digit = false;
        while (peek() && is_digit(*peek())) {
            // The caller passes in what the integer part showed, so the flag covers the whole
            // mantissa: `0.0` leaves it false, `0.01` sets it.
            any_nonzero_digit = any_nonzero_digit || *peek() != '0';
            any_digit = true;
            eat();
        }
        if (!any_digit) {
            // A point needs at least one digit after it. `1.` at the end of the input counts as
            // cut short, `1.x` as malformed.
            return std::unexpected(peek_error(std::string(peek() ? k_invalid_number : k_eof_value)));
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        eat();
        bool positive_exponent = true;
        if (peek() == '+' || peek() == '-') {
            positive_exponent = *peek() == '+';
            eat();
        }
        std::optional<char> first = next();
        if (!first) {
            return std::unexpected(error(std::string(k_eof_value)));
        }
        if (!is_digit(*first)) {
            return std::unexpected(error(std::string(k_invalid_number)));
        }
        std::int64_t exponent = *first - '0';
        while (peek() && is_digit(*peek())) {
            char digit = *peek();
            eat();
            exponent = exponent * 10 + (digit - '0');
            // Tested after each digit, so the 64-bit accumulator stays far from its own limit
            // however long the exponent is.
            if (exponent > std::numeric_limits<std::int32_t>::max()) {
                // `1e99999999999` has no finite value and fails. With a zero mantissa or a
                // negative exponent the value is zero instead, and the loop below consumes the
                // remaining digits so that the number's text ends where the literal does.
                if (any_nonzero_digit && positive_exponent) {
                    return std::unexpected(error(std::string(k_out_of_range)));
                }
                while (peek() && is_digit(*peek())) {
                    eat();
                }
                any_nonzero_digit = false;  // the value is zero
                break;
            }
        }
    }
    return {};
}

// Classifies the number by its spelling: u64 for non-negative integers that fit, i64 for negative
// ones that fit, f64 for the rest. `start` is where the literal began, sign included; `positive`
// tells whether a sign was consumed.
ReadResult<ScannedNumber> Reader::parse_number_after_sign(bool positive, std::size_t start) {
    std::optional<char> first = next();
    if (!first) {
        return std::unexpected(error(std::string(k_eof_value)));
    }
    std::uint64_t significand = 0;
    bool long_integer = false;
    bool any_nonzero_digit = false;
    if (*first == '0') {
        // JSON has no leading zeros, so `01` fails at the 1 instead of being read as 0 with
        // something left over.
        if (peek() && is_digit(*peek())) {
            return std::unexpected(peek_error(std::string(k_invalid_number)));
        }
    } else if (*first >= '1' && *first <= '9') {
        any_nonzero_digit = true;
        significand = static_cast<std::uint64_t>(*first - '0');
        while (peek() && is_digit(*peek())) {
            std::uint64_t digit = static_cast<std::uint64_t>(*peek() - '0');
            // Asks before multiplying whether the next digit still fits. With 1844674407370955161
            // gathered so far, a 5 gives the largest 64-bit value and is taken; for a 6 the limit
            // is 1844674407370955160, so the number turns long.
            if (!long_integer && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                long_integer = true;
            }
            if (!long_integer) {
                significand = significand * 10 + digit;
            }
            // Digits are consumed even when they no longer go into the significand; a long integer
            // is converted again from its text.
            eat();
        }
    } else {
        return std::unexpected(error(std::string(k_invalid_number)));
    }
    bool is_float = false;
    if (auto scanned = scan_fraction_and_exponent(any_nonzero_digit, is_float); !scanned) {
        return std::unexpected(scanned.error());
    }
    ScannedNumber number;
    number.text = m_input.substr(start, m_index - start);
    if (!is_float && !long_integer) {
        if (positive) {
            // The kind is not set here, so this return relies on a new ScannedNumber starting out
            // as u64.
            number.u64 = significand;
            return number;
        }
        // The magnitude may reach 2^63, one more than the positive side of i64 allows. `-0` is
        // left out on purpose, since an integer cannot hold its sign; it goes on to become the
        // double -0.0.
        if (significand != 0 && significand <= std::uint64_t{1} << 63) {
            number.kind = ScannedNumber::Kind::i64;
            // Subtracted as unsigned, where wrapping is defined: for a magnitude of 2^63 the bits
            // come out as the smallest i64, without negating a signed value that has no
            // counterpart.
            number.i64 = static_cast<std::int64_t>(0 - significand);
            return number;
        }
    }
    number.kind = ScannedNumber::Kind::f64;
    // Marks an integer without a sign that was too large for 64 bits. parse_value uses this to try
    // again in 128 bits, and may do so because the text then consists of digits alone.
    number.integer_text = positive && !is_float;
    if (is_float && !any_nonzero_digit) {
        // A zero mantissa, or an exponent far below the range.
        number.f64 = positive ? 0.0 : -0.0;
        return number;
    }
    const char* begin = number.text.data();
    const char* end = begin + number.text.size();
    auto converted = std::from_chars(begin, end, number.f64);
    // from_chars reports the same error for numbers that are too large and too small, so the text
    // decides: `1e400` is an error, while `1e-400` becomes a zero with the sign of the literal.
    if (converted.ec == std::errc::result_out_of_range) {
        if (decimal_overflows(number.text)) {
            return std::unexpected(error(std::string(k_out_of_range)));
        }
        number.f64 = positive ? 0.0 : -0.0;
    } else if (!positive && number.f64 == 0) {
        number.f64 = -0.0;
    }
    return number;
}

ReadResult<std::uint16_t> Reader::decode_hex_escape() {
    // Fewer than four bytes left means the string cannot be complete. The position moves to the
    // end first, so the error is placed there.
    if (m_input.size() - m_index < 4) {
        m_index = m_input.size();
        return std::unexpected(error(std::string(k_eof_string)));
    }
    int value = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        int digit = hex::digit_value(m_input[m_index + static_cast<std::size_t>(i)]);
        // A bad digit is noted and the loop goes on; the number computed with it is discarded. All
        // four bytes are consumed before the error, which places it after the escape.
        valid = valid && digit >= 0;
        value = value * 16 + digit;
    }
    m_index += 4;
    if (!valid) {
        return std::unexpected(error(std::string(k_invalid_escape)));
    }
    return static_cast<std::uint16_t>(value);
}

ReadResult<void> Reader::parse_escape(std::string& out, bool validate) {
    std::optional<char> c = next();
    if (!c) {
        return std::unexpected(error(std::string(k_eof_string)));
    }
    if (*c != 'u') {
        std::size_t at = k_escape_letters.find(*c);
        if (at == std::string_view::npos) {
            return std::unexpected(error(std::string(k_invalid_escape)));
        }
        out += k_escape_bytes[at];
        return {};
    }
    auto first = decode_hex_escape();
    if (!first) {
        return std::unexpected(first.error());
    }
    std::uint32_t unit = *first;
    if (!validate) {
        return {};
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return std::unexpected(error(std::string(k_lone_surrogate)));
    }
    // Outside the range of leading surrogates a single unit is the whole code point; trailing ones
    // were refused just above.
    if (unit < 0xD800 || unit > 0xDBFF) {
        text::append_utf8(out, unit);
        return {};
    }
    for (char expected : {'\\', 'u'}) {
        std::optional<char> c2 = peek();
        if (!c2) {
            return std::unexpected(error(std::string(k_eof_string)));
        }
        eat();
        if (*c2 != expected) {
            return std::unexpected(error(std::string(k_end_of_hex_escape)));
        }
    }
    auto second = decode_hex_escape();
    if (!second) {
        return std::unexpected(second.error());
    }
    if (*second < 0xDC00 || *second > 0xDFFF) {
        return std::unexpected(error(std::string(k_lone_surrogate)));
    }
    // Each surrogate contributes ten bits and the pair is offset by 0x10000. For D83D DE00 that is
    // 0x3D shifted left by ten, 0xF400, joined with 0x200 to 0xF600, plus 0x10000: U+1F600.
    text::append_utf8(out, (((unit - 0xD800) << 10) | (*second - 0xDC00u)) + 0x10000u);
    return {};
}

// Expects the opening quote to be consumed. Without escapes the result is a view into the input;
// with escapes it is a view into m_scratch, which the next call clears. A caller that reads on has
// to copy the text first, as parse_value does with object keys.
ReadResult<std::string_view> Reader::parse_string() {
    m_scratch.clear();
    bool copied = false;
    std::size_t start = m_index;
    while (true) {
        m_index = plain_string_end(m_input, m_index);
        if (m_index == m_input.size()) {
            return std::unexpected(error(std::string(k_eof_string)));
        }
        char c = m_input[m_index];
        if (c == '"') {
            std::string_view text;
            if (copied) {
                m_scratch.append(m_input.substr(start, m_index - start));
                text = m_scratch;
            } else {
                text = m_input.substr(start, m_index - start);
            }
            // The closing quote is consumed before the UTF-8 check, so an encoding error is placed
            // after the complete string.
            ++m_index;
            // Checks the decoded text as a whole. Strings that ignore_string skips do not come
            // through here and are not checked.
            if (m_check == Utf8Check::strings_taken && !text::is_valid_utf8(text)) {
                return std::unexpected(error(std::string(k_invalid_unicode)));
            }
            return text;
        }
        if (c == '\\') {
            if (!copied) {
                // The decoded text is never longer than the escaped one: one block, no copies as it grows.
                m_scratch.reserve(escaped_length(start));
            }
            // Copies the plain run before the backslash; `start` moves past the escape afterwards,
            // so runs and decoded characters are joined in order and without overlap.
            m_scratch.append(m_input.substr(start, m_index - start));
            copied = true;
            ++m_index;
            if (auto escaped = parse_escape(m_scratch, true); !escaped) {
                return std::unexpected(escaped.error());
            }
            start = m_index;
            continue;
        }
        ++m_index;
        return std::unexpected(error(std::string(k_control_character)));
    }
}

// The length of the string that starts at `start` (after its quote) up to its closing quote; 0 when
// it is not well formed, which reading it will report.
std::size_t Reader::escaped_length(std::size_t start) {
    // Measures by skipping: ignore_string does the scanning, and the position is put back whether
    // it succeeded or not. The count includes the closing quote, so `a\nb"` yields 5 for three
    // decoded characters, which is enough room to reserve.
    const std::size_t resume = m_index;
    m_index = start;
    const bool closed = ignore_string().has_value();
    const std::size_t length = closed ? m_index - start : 0;
    m_index = resume;
    return length;
}

ReadResult<void> Reader::charge(std::size_t bytes) {
    // Compared before subtracting, so the budget cannot drop below zero. Callers charge before
    // they store the data, which stops a document at the limit rather than after it.
    if (bytes > m_value_budget) {
        return std::unexpected(error(std::string(k_value_budget_exceeded)));
    }
    m_value_budget -= bytes;
    return {};
}

// Expects the opening quote to be consumed and stops after the closing one.
ReadResult<void> Reader::ignore_string() {
    while (true) {
        m_index = plain_string_end(m_input, m_index);
        if (m_index == m_input.size()) {
            return std::unexpected(error(std::string(k_eof_string)));
        }
        char c = m_input[m_index];
        if (c == '"') {
            ++m_index;
            return {};
        }
        if (c != '\\') {
            // The control character is left unconsumed here, so its column is one lower than the
            // one parse_string gives for the same text.
            return std::unexpected(error(std::string(k_control_character)));
        }
        ++m_index;
        // A string of its own, not m_scratch: escaped_length runs this while parse_string is in
        // the middle of filling the scratch buffer.
        std::string unused;
        if (auto escaped = parse_escape(unused, false); !escaped) {
            return std::unexpected(escaped.error());
        }
    }
}

// Reads the digits of an unsigned integer and stops at the first other byte, so for `1.5` it
// returns 1 and leaves `.5` to whatever is read next. A minus sign counts as out of range, not as
// malformed.
ReadResult<uint128> Reader::parse_u128() {
    std::optional<char> first = peek_non_whitespace();
    if (!first) {
        return std::unexpected(peek_error(std::string(k_eof_value)));
    }
    if (*first == '-') {
        return std::unexpected(peek_error(std::string(k_out_of_range)));
    }
    eat();
    if (*first == '0') {
        if (peek() && is_digit(*peek())) {
            return std::unexpected(peek_error(std::string(k_invalid_number)));
        }
        return uint128{0};
    }
    if (!is_digit(*first)) {
        return std::unexpected(error(std::string(k_invalid_number)));
    }
    constexpr uint128 k_max = ~uint128{0};
    uint128 value = static_cast<uint128>(*first - '0');
    bool overflow = false;
    while (peek() && is_digit(*peek())) {
        unsigned digit = static_cast<unsigned>(*peek() - '0');
        eat();
        // The same test before multiplying as for 64 bits. After an overflow the remaining digits
        // are still consumed, so the error is placed behind the whole number.
        if (overflow || value > (k_max - digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 + digit;
    }
    if (overflow) {
        return std::unexpected(error(std::string(k_out_of_range)));
    }
    return value;
}

// Checks the grammar without computing a value, so a skipped `1e999` passes although parse_number
// would refuse it. A minus sign must already be consumed; ignore_value does that.
ReadResult<void> Reader::ignore_number() {
    std::optional<char> first = peek();
    if (first) {
        eat();
    }
    // The end of the input is mapped to a zero byte, which matches neither digit branch and ends
    // in the invalid number error.
    char c = first.value_or('\0');
    if (c == '0') {
        if (peek() && is_digit(*peek())) {
            return std::unexpected(peek_error(std::string(k_invalid_number)));
        }
    } else if (c >= '1' && c <= '9') {
        while (peek() && is_digit(*peek())) {
            eat();
        }
    } else {
        return std::unexpected(error(std::string(k_invalid_number)));
    }
    if (peek() == '.') {
        eat();
        bool any_digit = false;
        while (peek() && is_digit(*peek())) {
            eat();
            any_digit = true;
        }
        if (!any_digit) {
            // Reported as an invalid number at the end of the input too, where
            // scan_fraction_and_exponent would speak of an end of file.
            return std::unexpected(peek_error(std::string(k_invalid_number)));
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        if (peek() == '+' || peek() == '-') {
            eat();
        }
        std::optional<char> digit = peek();
        if (digit) {
            // The byte is consumed even if it turns out not to be a digit, so that the error below
            // includes it in the column.
            eat();
        }
        if (!digit || !is_digit(*digit)) {
            return std::unexpected(error(std::string(k_invalid_number)));
        }
        while (peek() && is_digit(*peek())) {
            eat();
        }
    }
    return {};
}

// Iterative, with an explicit stack of open brackets, so that skipped values of any depth cost
// no native stack.
ReadResult<void> Reader::ignore_value() {
    // `enclosing` holds the innermost open bracket and this stack the ones around it. A container
    // without nested containers therefore never touches the vector. The nesting limit of enter()
    // plays no part here.
    std::vector<char> open;
    std::optional<char> enclosing;
    while (true) {
        std::optional<char> c = peek_non_whitespace();
        if (!c) {
            return std::unexpected(peek_error(std::string(k_eof_value)));
        }
        // Set when this round opened a bracket instead of reading a complete scalar; it tells the
        // code below that no element has been read in that container yet.
        std::optional<char> frame;
        switch (*c) {
            case 'n':
                eat();
                ZARN_TRY(parse_ident("ull"));
                break;
            case 't':
                eat();
                ZARN_TRY(parse_ident("rue"));
                break;
            case 'f':
                eat();
                ZARN_TRY(parse_ident("alse"));
                break;
            case '-':
                eat();
                ZARN_TRY(ignore_number());
                break;
            case '"':
                eat();
                ZARN_TRY(ignore_string());
                break;
            case '[':
            case '{':
                if (enclosing) {
                    open.push_back(*enclosing);
                    enclosing.reset();
                }
                eat();
                frame = *c;
                break;
            default:
                if (is_digit(*c)) {
                    ZARN_TRY(ignore_number());
                    break;
                }
                return std::unexpected(peek_error(std::string(k_expected_value)));
        }
        // A comma may follow an element but not an opening bracket. After `[` it is left in place,
        // and the next round rejects it as the start of a value.
        bool accept_comma = false;
        char current = 0;
        if (frame) {
            current = *frame;
        } else if (enclosing) {
            accept_comma = true;
            current = *enclosing;
            enclosing.reset();
        } else if (!open.empty()) {
            accept_comma = true;
            current = open.back();
            open.pop_back();
        } else {
            // A scalar with no container around it is the whole value.
            return {};
        }
        // Closes as many containers as end at this point. After the 1 in `[[1]]` the first `]`
        // closes the inner list and brings the outer one back from the stack, the second finds the
        // stack empty and finishes. A comma, or the first element of a container just opened,
        // leaves the loop to read another value.
        while (true) {
            std::optional<char> next_byte = peek_non_whitespace();
            if (!next_byte) {
                return std::unexpected(peek_error(std::string(current == '[' ? k_eof_list : k_eof_object)));
            }
            if (*next_byte == ',' && accept_comma) {
                eat();
                break;
            }
            bool closes = (*next_byte == ']' && current == '[') || (*next_byte == '}' && current == '{');
            if (!closes) {
                if (accept_comma) {
                    return std::unexpected(peek_error(
                        std::string(current == '[' ? k_expected_list_comma : k_expected_object_comma)));
                }
                break;
            }
            eat();
            if (open.empty()) {
                return {};
            }
            current = open.back();
            open.pop_back();
            // The container just closed was itself an element of the one now current, so a comma
            // is allowed next.
            accept_comma = true;
        }
        // The key and its colon are consumed here, so the next round starts at the member's value
        // and can treat lists and objects alike. A closing bracket after a comma in a list is not
        // special-cased: `[1,]` fails in the next round with `expected value`.
        if (current == '{') {
            std::optional<char> quote = peek_non_whitespace();
            if (!quote) {
                return std::unexpected(peek_error(std::string(k_eof_object)));
            }
            if (*quote != '"') {
                return std::unexpected(peek_error(std::string(k_key_must_be_string)));
            }
            eat();
            ZARN_TRY(ignore_string());
            std::optional<char> colon = peek_non_whitespace();
            if (!colon) {
                return std::unexpected(peek_error(std::string(k_eof_object)));
            }
            if (*colon != ':') {
                return std::unexpected(peek_error(std::string(k_expected_colon)));
            }
            eat();
        }
        enclosing = current;
    }
}

// Reads a scalar in order to describe it, which moves the error place behind it: `5` gives
// "integer `5`" at column 1. A scalar that is itself malformed reports its own syntax error
// instead. Lists and objects are named without consuming their bracket.
ReadError Reader::peek_invalid_type(std::string_view expected) {
    char c = peek().value_or('\0');
    ReadError failure;
    if (c == 'n' || c == 't' || c == 'f') {
        eat();
        std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
        if (auto ok = parse_ident(rest); !ok) {
            return ok.error();
        }
        failure = invalid_type(c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`", expected);
    } else if (c == '-' || is_digit(c)) {
        auto number = parse_number();
        if (!number) {
            return number.error();
        }
        failure = invalid_type(describe_found(*number), expected);
    } else if (c == '"') {
        eat();
        auto text = parse_string();
        if (!text) {
            return text.error();
        }
        failure = invalid_type(describe_string(*text), expected);
    } else if (c == '[') {
        failure = invalid_type("sequence", expected);
    } else if (c == '{') {
        failure = invalid_type("map", expected);
    } else {
        return peek_error(std::string(k_expected_value));
    }
    return place(std::move(failure));
}

// The caller starts with `first` true and keeps the variable for the whole list. True means the
// position is at an element, with any comma consumed; false means at the closing bracket, which is
// left for end_list.
ReadResult<bool> Reader::has_next_element(bool& first) {
    std::optional<char> c = peek_non_whitespace();
    if (!c) {
        return std::unexpected(peek_error(std::string(k_eof_list)));
    }
    if (*c == ']') {
        return false;
    }
    if (first) {
        first = false;
        return true;
    }
    if (*c != ',') {
        return std::unexpected(peek_error(std::string(k_expected_list_comma)));
    }
    eat();
    std::optional<char> after = peek_non_whitespace();
    if (!after) {
        return std::unexpected(peek_error(std::string(k_eof_value)));
    }
    // Caught here so that `[1,]` is reported as a trailing comma, not as a missing value.
    if (*after == ']') {
        return std::unexpected(peek_error(std::string(k_trailing_comma)));
    }
    return true;
}

// Also serves callers that stop after a fixed number of elements, which is why a comma is an error
// here: `[1,2,3]` read as two elements consumes the second comma and reports trailing characters
// at the 3, column 6.
ReadResult<void> Reader::end_list() {
    std::optional<char> c = peek_non_whitespace();
    if (!c) {
        return std::unexpected(peek_error(std::string(k_eof_list)));
    }
    if (*c == ']') {
        eat();
        return {};
    }
    if (*c == ',') {
        eat();
        std::optional<char> after = peek_non_whitespace();
        return std::unexpected(
            peek_error(std::string(after == ']' ? k_trailing_comma : k_trailing_characters)));
    }
    return std::unexpected(peek_error(std::string(k_trailing_characters)));
}

// An empty optional inside a successful result means the closing brace was reached; it stays
// unconsumed for end_object. A key is returned as the view parse_string gave, so it is valid until
// the next string is read. The colon is left to parse_colon.
ReadResult<std::optional<std::string_view>> Reader::next_key(bool& first) {
    std::optional<char> c = peek_non_whitespace();
    if (c == '}') {
        return std::optional<std::string_view>{};
    }
    if (c == ',' && !first) {
        eat();
        c = peek_non_whitespace();
    } else if (c) {
        if (!first) {
            return std::unexpected(peek_error(std::string(k_expected_object_comma)));
        }
        first = false;
    } else {
        return std::unexpected(peek_error(std::string(k_eof_object)));
    }
    if (!c) {
        return std::unexpected(peek_error(std::string(k_eof_value)));
    }
    if (*c == '"') {
        eat();
        auto key = parse_string();
        if (!key) {
            return std::unexpected(key.error());
        }
        return std::optional<std::string_view>{*key};
    }
    // A brace can get here only after a comma, because the check at the top has already returned
    // for one directly after a member or the opening brace.
    return std::unexpected(peek_error(std::string(*c == '}' ? k_trailing_comma : k_key_must_be_string)));
}

ReadResult<void> Reader::parse_colon() {
    std::optional<char> c = peek_non_whitespace();
    if (c == ':') {
        eat();
        return {};
    }
    return std::unexpected(peek_error(std::string(c ? k_expected_colon : k_eof_object)));
}

ReadResult<void> Reader::end_object() {
    std::optional<char> c = peek_non_whitespace();
    if (c == '}') {
        eat();
        return {};
    }
    if (!c) {
        return std::unexpected(peek_error(std::string(k_eof_object)));
    }
    return std::unexpected(peek_error(std::string(*c == ',' ? k_trailing_comma : k_trailing_characters)));
}

ReadResult<void> Reader::end_document() {
    // Whitespace after the value is accepted; whatever else remains is an error.
    if (peek_non_whitespace()) {
        return std::unexpected(peek_error(std::string(k_trailing_characters)));
    }
    return {};
}

// Reads one value of any kind and leaves what follows it alone. It calls itself for elements and
// members, with enter() bounding the native stack that takes. Elements are collected on the shared
// scratch lists and moved into a container once their number is known.
ReadResult<Value> Reader::parse_value() {
    std::optional<char> c = peek_non_whitespace();
    if (!c) {
        return std::unexpected(peek_error(std::string(k_eof_value)));
    }
    switch (*c) {
        case 'n':
            eat();
            if (auto ok = parse_ident("ull"); !ok) {
                return std::unexpected(ok.error());
            }
            return Value{};
        case 't':
        case 'f': {
            eat();
            if (auto ok = parse_ident(*c == 't' ? "rue" : "alse"); !ok) {
                return std::unexpected(ok.error());
            }
            return Value{*c == 't'};
        }
        case '"': {
            eat();
            auto text = parse_string();
            if (!text) {
                return std::unexpected(text.error());
            }
            // A decoded string is handed over rather than copied, unless its block is mostly unused.
            const bool take_scratch =
                text->data() == m_scratch.data() && m_scratch.capacity() / 2 <= m_scratch.size();
            // A block that is handed over is charged at its full capacity, since the unused part
            // goes along with it. With capacity 100 and 60 bytes used the block is moved and
            // charged as 100; with 40 used the text is copied and charged as 40.
            if (auto ok = charge(heap_bytes(take_scratch ? m_scratch.capacity() : text->size())); !ok) {
                return std::unexpected(ok.error());
            }
            if (take_scratch) {
                // Moving the buffer out leaves it in an unspecified state, which is fine because
                // parse_string clears it before use.
                return Value{std::move(m_scratch)};
            }
            return Value{*text};
        }
        case '[': {
            if (auto ok = enter(); !ok) {
                return std::unexpected(ok.error());
            }
            eat();
            // Nested arrays use the same list: they push above this mark and remove their part
            // before the enclosing loop pushes the finished item. Between rounds the entries from
            // the mark to the end are thus exactly the elements of this array.
            const ScratchMark<Value> mark{m_elements};
            bool first = true;
            while (true) {
                auto more = has_next_element(first);
                if (!more) {
                    return std::unexpected(more.error());
                }
                if (!*more) {
                    break;
                }
                // Charged before the element is read, so a long list stops at the budget while its
                // elements are still being gathered.
                if (auto ok = charge(k_element_cost); !ok) {
                    return std::unexpected(ok.error());
                }
                auto item = parse_value();
                if (!item) {
                    return std::unexpected(item.error());
                }
                m_elements.push_back(std::move(*item));
            }
            leave();
            if (auto ok = end_list(); !ok) {
                return std::unexpected(ok.error());
            }
            // The elements are moved out into an array of known size. The result is built before
            // the mark's destructor runs, which then removes the moved-from entries.
            return Value{Array(std::make_move_iterator(mark.begin()), std::make_move_iterator(m_elements.end()))};
        }
        case '{': {
            if (auto ok = enter(); !ok) {
                return std::unexpected(ok.error());
            }
            eat();
            const ScratchMark<Member> mark{m_members};
            bool first = true;
            while (true) {
                auto key = next_key(first);
                if (!key) {
                    return std::unexpected(key.error());
                }
                if (!*key) {
                    break;
                }
                // Key bytes are charged twice, once for the member itself and once for the index
                // entry that k_member_cost makes room for.
                if (auto ok = charge(k_member_cost + 2 * heap_bytes((*key)->size())); !ok) {
                    return std::unexpected(ok.error());
                }
                // Copied before going on, because the view may point into m_scratch and reading
                // the value can overwrite that.
                std::string name(**key);
                if (auto ok = parse_colon(); !ok) {
                    return std::unexpected(ok.error());
                }
                auto item = parse_value();
                if (!item) {
                    return std::unexpected(item.error());
                }
                m_members.push_back(Member{std::move(name), std::move(*item)});
            }
            leave();
            if (auto ok = end_object(); !ok) {
                return std::unexpected(ok.error());
            }
            Object members;
            // The count includes repeated keys, so it is an upper limit for the finished object.
            members.reserve(static_cast<std::size_t>(m_members.end() - mark.begin()));
            for (auto member = mark.begin(); member != m_members.end(); ++member) {
                // Members are set in the order they were read, which leaves the treatment of a
                // repeated key to Object::set.
                members.set(std::move(member->key), std::move(member->value));
            }
            return Value{std::move(members)};
        }
        default:
            break;
    }
    if (*c == '-' || is_digit(*c)) {
        auto number = parse_number();
        if (!number) {
            return std::unexpected(number.error());
        }
        switch (number->kind) {
            case ScannedNumber::Kind::u64:
                return Value{number->u64};
            case ScannedNumber::Kind::i64:
                return Value{number->i64};
            case ScannedNumber::Kind::f64:
                break;
        }
        // Tries 128 bits before giving up exactness: 18446744073709551616 becomes a u128 value. If
        // the digits do not fit there either, the double from parse_number is used, with its
        // rounding.
        if (number->integer_text) {
            uint128 wide = 0;
            bool fits = true;
            for (char digit : number->text) {
                unsigned d = static_cast<unsigned>(digit - '0');
                // The overflow test comes before the multiplication, as in parse_u128, but a
                // number that is too large falls back to the double instead of failing.
                if (wide > (~uint128{0} - d) / 10) {
                    fits = false;
                    break;
                }
                wide = wide * 10 + d;
            }
            if (fits) {
                return Value{wide};
            }
        }
        return Value{number->f64};
    }
    return std::unexpected(peek_error(std::string(k_expected_value)));
}

// Accepts exactly one value with optional whitespace around it. Errors leave as plain text, with
// the line and column already written into the message.
Result<Value> parse(std::string_view text, Utf8Check check) {
    Reader reader(text, check);
    auto value = reader.parse_value();
    if (!value) {
        return fail(value.error().text());
    }
    if (auto ok = reader.end_document(); !ok) {
        return fail(ok.error().text());
    }
    return std::move(*value);
}

}  // namespace zarn::json
