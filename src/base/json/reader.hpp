#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::json {

// A reading failure. `line` 0 means the failure has no place yet: record-level failures are raised
// without one and get the reader's position where the enclosing value ends, as serde_json does.
// Failures of reading from an already parsed value never get one.
struct ReadError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;

    // "<message> at line <line> column <column>", or the message alone without a place.
    std::string text() const;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// What a reader checks of its input's encoding. Text input was checked as a whole by whoever
// read it; raw bytes have each key and string value that a reader takes checked where it is read
// (the strings of skipped values are not).
enum class Utf8Check { none, strings_taken };

// A number as the reader scanned it: an unsigned integer, a negative integer, or a floating
// number (a fraction or exponent, an integer beyond 64 bits, or minus zero). `integer_text` is
// kept for an unsigned integer beyond 64 bits so that the value type can hold it as u128.
struct ScannedNumber {
    enum class Kind { u64, i64, f64 } kind = Kind::u64;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    double f64 = 0;
    // The number's text, and whether it was an unsigned integer without fraction or exponent.
    std::string_view text;
    bool integer_text = false;
};

// The texts that describe a value found where another was expected ("integer `5`", "map", ...).
std::string describe_unsigned(std::uint64_t value);
std::string describe_signed(std::int64_t value);
std::string describe_float(double value);
std::string describe_string(std::string_view value);
std::string describe_found(const Value& value);
std::string describe_found(const ScannedNumber& number);

// The failure texts shared by every reader.
ReadError invalid_type(std::string_view found, std::string_view expected);
ReadError invalid_value(std::string_view found, std::string_view expected);
ReadError invalid_length(std::size_t length, std::string_view expected);
ReadError missing_field(std::string_view key);
ReadError duplicate_field(std::string_view key);
ReadError unknown_field(std::string_view key, const std::vector<std::string_view>& expected);
ReadError unknown_variant(std::string_view text, const std::vector<std::string_view>& expected);

// Formats a float the way the writers do: shortest round-trip digits, ".0" on integral values,
// an exponent only for very large or very small magnitudes ("1e300", "1.5e-7").
std::string format_float(double value);

// The failure of `parse_value` when the value would take more memory than the reader's budget.
inline constexpr std::string_view k_value_budget_exceeded = "value exceeds its memory budget";

// A forward-only reader over one JSON text: the building block of every record reader. It tracks
// the nesting budget (128 levels) and computes line and column only when a failure needs them.
// Positions follow serde_json: `error` places a failure after the last byte consumed, `peek_error`
// after the byte looked at.
class Reader {
public:
    explicit Reader(std::string_view input, Utf8Check check = Utf8Check::none);

    // Skips whitespace and returns the next byte without consuming it; none at the end.
    std::optional<char> peek_non_whitespace();
    // The same, where a value must start: the end of the input fails.
    ReadResult<char> peek_value_start();
    void eat() { ++m_index; }

    ReadError error(std::string message) const;
    ReadError peek_error(std::string message) const;
    // Places a failure that has no position yet at the current position.
    ReadError place(ReadError failure) const;

    // Takes one level of the nesting budget; call before consuming the opening bracket.
    ReadResult<void> enter();
    void leave() { ++m_remaining_depth; }

    // Reads the rest of an identifier after its first byte ("ull" of null).
    ReadResult<void> parse_ident(std::string_view rest);
    // Reads a number whose first byte is next; a leading minus sign is consumed here.
    ReadResult<ScannedNumber> parse_number();
    // Reads a string after its opening quote. The view lives until the next string is read.
    ReadResult<std::string_view> parse_string();
    // Reads an unsigned 128-bit integer: a bare run of digits.
    ReadResult<uint128> parse_u128();
    // Skips one well-formed value without keeping it (no nesting limit, like serde_json).
    ReadResult<void> ignore_value();
    // Reads any value into the value type (nesting limit applies).
    ReadResult<Value> parse_value();
    // Bounds the memory, in bytes, that `parse_value` may take from here on: string bytes beyond
    // the inline size, and every array element's and object member's slot three times over (a
    // growing vector briefly holds its old block beside one twice as large) plus a member's index
    // entry. Reading stops with `k_value_budget_exceeded` before the value takes more.
    void limit_value_bytes(std::size_t bytes) { m_value_budget = bytes; }

    // The failure for a value of the wrong kind at the next byte; scalars are consumed first so
    // that the failure describes them.
    ReadError peek_invalid_type(std::string_view expected);

    // List and object punctuation.
    ReadResult<bool> has_next_element(bool& first);
    ReadResult<void> end_list();
    // The next key of an object, or none at its closing brace.
    ReadResult<std::optional<std::string_view>> next_key(bool& first);
    ReadResult<void> parse_colon();
    ReadResult<void> end_object();
    // Only whitespace may follow the top value.
    ReadResult<void> end_document();

private:
    ReadResult<ScannedNumber> parse_number_after_sign(bool positive, std::size_t start);
    ReadResult<void> scan_fraction_and_exponent(bool& any_nonzero_digit, bool& is_float);
    ReadResult<void> ignore_number();
    ReadResult<void> ignore_string();
    ReadResult<void> parse_escape(std::string& out, bool validate);
    ReadResult<std::uint16_t> decode_hex_escape();
    ReadResult<void> charge(std::size_t bytes);
    std::size_t escaped_length(std::size_t start);
    std::optional<char> peek() const;
    std::optional<char> next();
    struct Position {
        std::size_t line;
        std::size_t column;
    };
    Position position_of(std::size_t index) const;

    std::string_view m_input;
    std::size_t m_index = 0;
    Utf8Check m_check;
    int m_remaining_depth = 128;
    std::size_t m_value_budget = SIZE_MAX;
    std::string m_scratch;
    // The elements and members of the arrays and objects being read, innermost last: each value gets
    // its block at its final size once it is complete, instead of growing one step at a time.
    std::vector<Value> m_elements;
    std::vector<Member> m_members;
};

// The index of the first quote, backslash or control character at or after `at`, or the text's size:
// where a run of string bytes that need no escape ends.
std::size_t plain_string_end(std::string_view text, std::size_t at);

// Parses a whole JSON text into a value; only whitespace may follow it. Keys repeated within an
// object keep the later value.
Result<Value> parse(std::string_view text, Utf8Check check = Utf8Check::none);

}  // namespace zarn::json
