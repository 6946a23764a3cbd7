/*
 * Feeds JSON texts to the reader and compares the results with exact expectations: the full error
 * message including line and column, or the kind and content of the value read. The first tests go
 * through parse, which hands back either a value or an error. The later ones drive a Reader
 * directly, where a limit is set before parse_value, or ignore_value is followed by end_document.
 * Boundary cases come in pairs, one just inside a limit and one just past it, so a change to a
 * limit or to the way columns are counted shows up here. The last test covers format_float, the
 * text form of floating numbers.
 */
#include "base/json/reader.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zarn::json {
namespace {

struct FailureCase {
    std::string text;
    std::string error;
};

TEST(JsonParse, FailuresNameTheirPlaceLikeSerdeJson) {
    const FailureCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[1e99999999999]", "number out of range at line 1 column 13"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        {R"("\u12g4")", "invalid escape at line 1 column 7"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
        {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
    };
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.text);
        auto value = parse(row.text);
        // Has to be an assertion that ends the test, since error() on the next line is meaningful
        // only when there is no value.
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().message, row.error);
    }
}

// Integers take the narrowest kind that holds them: 2^64 - 1 is still u64, 2^64 becomes u128, and
// 2^128 falls back to f64. On the negative side -2^63 is the last i64 and one below it becomes
// f64. A fraction or an exponent makes the number f64 even when its value is whole, as in 1.0 and
// 1e2.
TEST(JsonParse, KeepsNumberKindsApart) {
    EXPECT_EQ(parse("1")->kind(), Kind::u64);
    EXPECT_EQ(parse("-1")->kind(), Kind::i64);
    EXPECT_EQ(parse("1.0")->kind(), Kind::f64);
    EXPECT_EQ(parse("1e2")->as_f64(), 100.0);
    EXPECT_EQ(parse("18446744073709551615")->as_u64(), 18446744073709551615u);
    ASSERT_EQ(parse("18446744073709551616")->kind(), Kind::u128);
    EXPECT_TRUE(parse("18446744073709551616")->as_u128() == (uint128{1} << 64));
    EXPECT_EQ(parse("340282366920938463463374607431768211456")->kind(), Kind::f64);
    EXPECT_EQ(parse("-9223372036854775808")->as_i64(), INT64_MIN);
    EXPECT_EQ(parse("-9223372036854775809")->kind(), Kind::f64);
    // No integer kind can hold a negative zero, so "-0" has to become f64 to keep its sign. The
    // check uses signbit because -0.0 == 0.0 holds.
    Value minus_zero = *parse("-0");
    ASSERT_EQ(minus_zero.kind(), Kind::f64);
    EXPECT_TRUE(std::signbit(minus_zero.as_f64()));
    // Too small a number rounds to zero without an error, unlike 1e400 above, which is refused as
    // out of range.
    EXPECT_EQ(parse("1e-400")->as_f64(), 0.0);
    EXPECT_EQ(parse("0.1")->as_f64(), 0.1);
}

TEST(JsonParse, StringsDecodeEscapesAndSurrogatePairs) {
    EXPECT_EQ(parse(R"("a\"\\\/\b\f\n\r\t")")->as_string(), "a\"\\/\b\f\n\r\t");
    // The pair d83d, de00 joins to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8;
    // 00e9 alone becomes the two bytes C3 A9.
    EXPECT_EQ(parse(R"("\u00e9\ud83d\ude00")")->as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
}

// Long plain runs are scanned several bytes at a time: an escape, a control character or the closing
// quote is found at every offset within such a block, and bytes above 0x7F never end the run.
TEST(JsonParse, StringEndsAndEscapesAreFoundAtEveryOffsetOfALongRun) {
    for (std::size_t offset = 0; offset < 17; ++offset) {
        const std::string head(offset, 'a');
        // The literal is split because a hex escape takes in as many hex digits as follow it:
        // joined up, \xFF would swallow the letters b to f. The byte FF can't occur in valid
        // UTF-8, so these cases also rely on parse leaving encoding unchecked by default.
        const std::string tail =
            "\xC3\xA9\x7F\xFF"
            "bcdefghij";
        EXPECT_EQ(parse("\"" + head + tail + "\"")->as_string(), head + tail) << offset;
        EXPECT_EQ(parse("\"" + head + "\\n" + tail + "\"")->as_string(), head + "\n" + tail) << offset;
        // The second string starts soon after the first one's closing quote, so a scan that ran
        // past that quote would spoil it.
        EXPECT_EQ(parse("[\"" + head + "\",\"" + tail + "\"]")->as_array().at(1).as_string(), tail) << offset;
        for (const char control : {'\x00', '\x1F', '\n'}) {
            const std::string text = "\"" + head + control + tail + "\"";
            EXPECT_EQ(parse(text).error().message,
                      fmt::format("control character (\\u0000-\\u001F) found while parsing a string at line "
                                  "{} column {}",
                                  control == '\n' ? 2 : 1, control == '\n' ? 0 : offset + 2))
                << offset;
        }
    }
}

TEST(JsonParse, RepeatedKeyKeepsLaterValueAtFirstPlace) {
    Value value = *parse(R"({"a":1,"b":2,"a":3})");
    const Object& object = value.as_object();
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.begin()->key, "a");
    EXPECT_EQ(object.find("a")->as_u64(), 3u);
}

// Objects find their keys by a table once they grow: at each size around its growth every key is
// found, a repeated key keeps its first place, and copies and moves find the same members.
TEST(JsonParse, ObjectsOfEverySizeFindTheirKeys) {
    // Object::set first builds its table at 17 members, with 64 slots, and doubles it at 33, 65
    // and 129, so the sizes sit on both sides of these steps.
    for (const int size : {1, 15, 16, 17, 31, 32, 33, 64, 65, 129, 300}) {
        std::string text = "{";
        for (int i = 0; i < size; ++i) {
            text += (i ? ",\"key-" : "\"key-") + std::to_string(i) + "\":" + std::to_string(i);
        }
        // The first and the last key again, with new values.
        text += ",\"key-0\":1000,\"key-" + std::to_string(size - 1) + "\":2000}";
        const Value parsed = *parse(text);
        const Value copied = parsed;
        Value moved_from = parsed;
        // Moving from a third value leaves `parsed` and `copied` intact for the loop below.
        const Value moved = std::move(moved_from);
        for (const Value* value : {&parsed, &copied, &moved}) {
            const Object& object = value->as_object();
            ASSERT_EQ(object.size(), static_cast<std::size_t>(size)) << size;
            int position = 0;
            for (const Member& member : object) {
                EXPECT_EQ(member.key, "key-" + std::to_string(position++)) << size;
            }
            for (int i = 0; i < size; ++i) {
                // The last key is tested first because at size 1 it is also key-0: it is set to
                // 1000 and then to 2000, and the later value stands.
                const std::uint64_t expected = i == size - 1 ? 2000 : i == 0 ? 1000 : static_cast<std::uint64_t>(i);
                ASSERT_NE(object.find("key-" + std::to_string(i)), nullptr) << size << " " << i;
                EXPECT_EQ(object.find("key-" + std::to_string(i))->as_u64(), expected) << size << " " << i;
            }
            EXPECT_EQ(object.find("key-" + std::to_string(size)), nullptr) << size;
            // "key" is a prefix of each stored key, so a lookup that compared only the start would
            // find it.
            EXPECT_EQ(object.find("key"), nullptr) << size;
        }
    }
}

TEST(JsonParse, RawBytesCheckStringsTaken) {
    // The error stands at the closing quote, column 3, not at the bad byte in column 2: the string
    // is checked once its end is known.
    EXPECT_EQ(parse("\"\xFF\"", Utf8Check::strings_taken).error().message,
              "invalid unicode code point at line 1 column 3");
    EXPECT_TRUE(parse("\"\xFF\"", Utf8Check::none).has_value());
}

TEST(JsonParse, NestingBelowLimitAndLargeObjectsRead) {
    // One level fewer than the 128 brackets refused in the failure table, so the two cases pin the
    // limit from both sides.
    EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')).has_value());
    std::string many = "{";
    for (int i = 0; i < 1000; ++i) {
        // Each of the 500 keys comes twice: k7 is written at i = 7 and again at i = 507, and the
        // later value is the one kept.
        many += (i ? ",\"k" : "\"k") + std::to_string(i % 500) + "\":" + std::to_string(i);
    }
    many += "}";
    Value value = *parse(many);
    EXPECT_EQ(value.as_object().size(), 500u);
    EXPECT_EQ(value.as_object().find("k7")->as_u64(), 507u);
}

TEST(JsonReader, AValueBudgetStopsManySmallValuesButNotTheSameBytesInOneString) {
    struct Case {
        std::string text;
        bool fits;
    };
    std::string zeros = "[0";
    std::string members = "{\"k0\":0";
    for (int i = 1; i < 20000; ++i) {
        zeros += ",0";
        members += ",\"k" + std::to_string(i) + "\":0";
    }
    zeros += "]";
    members += "}";
    // The escape at the end means the string can't be taken over as it stands in the text but has
    // to be decoded.
    const std::string escaped = "\"" + std::string(100000, 'a') + "\\n\"";
    const Case cases[] = {
        {zeros, false},
        {members, false},
        {"\"" + std::string(zeros.size(), 'z') + "\"", true},
        {escaped, true},
        {"[" + escaped + "," + escaped + "]", false},
    };
    for (const Case& c : cases) {
        // Shortened because a failure would otherwise print a text of up to some 200000 bytes.
        SCOPED_TRACE(c.text.substr(0, 20));
        Reader reader(c.text);
        // The budget follows the length of the text. The 20000 zeros are 40001 bytes long and get
        // 40017, too little for that many values, while one string of the same length fits. Two
        // escaped strings in an array get 200027 bytes for 200002 decoded ones, and the 25 left
        // over don't suffice.
        reader.limit_value_bytes(c.text.size() + 16);
        auto value = reader.parse_value();
        EXPECT_EQ(value.has_value(), c.fits);
        if (!c.fits) {
            EXPECT_EQ(value.error().message, k_value_budget_exceeded);
        }
    }
    // A decoded string is handed over whole.
    Reader reader(escaped);
    EXPECT_EQ(reader.parse_value()->as_string(), std::string(100000, 'a') + "\n");
}

TEST(JsonReader, IgnoredValuesHaveNoNestingLimit) {
    std::string deep = std::string(5000, '[') + std::string(5000, ']');
    Reader reader(deep);
    EXPECT_TRUE(reader.ignore_value().has_value());
    // Succeeds only if ignore_value went past all 5000 closing brackets, leaving nothing behind.
    EXPECT_TRUE(reader.end_document().has_value());
}

TEST(JsonFormat, FloatsInShortestRoundTripForm) {
    // Plain digits are used up to 1e15 and down to 1e-5; 1e16 and 1e-6 switch to an exponent. A
    // whole number in plain digits gets ".0", without which it would read back as an integer kind.
    const std::pair<double, const char*> cases[] = {
        {50.0, "50.0"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {-0.0, "-0.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e-7, "1.5e-7"},
        {0.0001, "0.0001"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1.8446744073709552e19, "1.8446744073709552e19"},
        {123.456, "123.456"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_float(value), text);
    }
}

}  // namespace
}  // namespace zarn::json
