/*
 * Reads small records and an enumeration from JSON text and from parsed values, writes them back,
 * and compares exact results and exact error messages. Each test type comes with a description,
 * returned by json_record or json_enumeration as a function-local static that is built on the
 * first call and then shared. Text goes through read_document, whose errors carry a line and
 * column; parsed values go through from_value, whose errors carry none. The expected columns count
 * consumed bytes, so a change in when the reader advances shows up here even if the wording stays
 * the same.
 */
#include "base/json/codec.hpp"

#include <gtest/gtest.h>

namespace zarn::json::test_records {
namespace {

// The default of y is 7 rather than 0, so a member filled from its initializer can be told apart
// from one that was merely zeroed: `{"x":1}` has to give {1, 7}.
struct Point {
    std::uint32_t x = 0;
    std::uint32_t y = 7;
    friend bool operator==(const Point&, const Point&) = default;
};

// x has no options and is therefore required, while y may be absent. No policy for unknown members
// is given, and the tests rely on the default one skipping them, as with `X` and `z`.
const Record<Point>& json_record(Tag<Point>) {
    static const Record<Point> record{
        "Point", {member<&Point::x>("x"), member<&Point::y>("y", {.presence = Presence::defaulted})}};
    return record;
}

enum class Color { red, dark_blue };

// Names are matched with their case, so `Red` is an unknown variant. Besides the plain string, a
// variant also reads from an object with one key and a null content, such as `{"dark_blue":null}`.
const Enumeration<Color>& json_enumeration(Tag<Color>) {
    static const Enumeration<Color> enumeration{"Color",
                                                {{Color::red, "red"}, {Color::dark_blue, "dark_blue"}}};
    return enumeration;
}

struct Strict {
    std::string name;
    Color kind = Color::red;
    std::optional<std::string> note;
    friend bool operator==(const Strict&, const Strict&) = default;
};

// The alias fills the same member as the main name, so an object with both `title` and `name`
// fails as a duplicate of `name`. NoneForm::omitted concerns writing: an empty note produces no
// member at all, though a null is accepted when reading.
const Record<Strict>& json_record(Tag<Strict>) {
    static const Record<Strict> record{
        "Strict",
        {member<&Strict::name>("name", {.aliases = {"title"}}),
         member<&Strict::kind>("kind", {.presence = Presence::defaulted}),
         member<&Strict::note>("note", {.presence = Presence::optional, .none = NoneForm::omitted})},
        {.unknown = UnknownMembers::reject}};
    return record;
}

struct Open {
    std::uint8_t id = 0;
    Object further;
    friend bool operator==(const Open&, const Open&) = default;
};

// Members other than id are gathered in `further` instead of being skipped or refused, which lets
// a record pass on content it has no field for.
const Record<Open>& json_record(Tag<Open>) {
    static const Record<Open> record{
        "Open",
        {member<&Open::id>("id")},
        {.unknown = UnknownMembers::collect, .collector = collect_into<&Open::further>()}};
    return record;
}

// Object form only, further members kept in key order, a word-size count.
struct Sorted {
    usize count;
    std::map<std::string, Value> further;
    friend bool operator==(const Sorted&, const Sorted&) = default;
};

// With object_only the array form is turned down at its opening bracket, before a byte is
// consumed; hence the column 0 in the expected message.
const Record<Sorted>& json_record(Tag<Sorted>) {
    static const Record<Sorted> record{"Sorted",
                                       {member<&Sorted::count>("count")},
                                       {.unknown = UnknownMembers::collect,
                                        .collector = collect_into<&Sorted::further>(),
                                        .forms = RecordForms::object_only}};
    return record;
}

struct Case {
    std::string text;
    std::string error;  // empty: the text reads
};

// Reads each text as T and compares the whole message, place included. The trace names the text in
// a failure report, since all rows share the same assertion lines.
template <class T>
void expect_cases(std::initializer_list<Case> cases) {
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        Result<T> read = read_document<T>(row.text);
        if (row.error.empty()) {
            // The streamed message is evaluated when the check fails, which is the one case where
            // the result holds an error to print.
            EXPECT_TRUE(read.has_value()) << read.error().message;
        } else {
            // A fatal check, because the next line needs an error to look at. It leaves the
            // helper, so the rows after a text that reads unexpectedly are not run.
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message, row.error);
        }
    }
}

TEST(JsonRecord, ReadsObjectAndArrayForms) {
    EXPECT_EQ(*read_document<Point>(R"({"y":2,"x":1})"), (Point{1, 2}));
    EXPECT_EQ(*read_document<Point>(R"({"x":1})"), (Point{1, 7}));
    EXPECT_EQ(*read_document<Point>("[1]"), (Point{1, 7}));
    EXPECT_EQ(*read_document<Point>(" [1, 2] \n"), (Point{1, 2}));
    EXPECT_EQ(*read_document<Point>(R"({"\u0078":3,"X":9,"z":{"a":[[[{}]]]}})"), (Point{3, 7}));
    EXPECT_EQ(*read_document<Strict>(R"({"title":"t","kind":{"dark_blue":null},"note":null})"),
              (Strict{"t", Color::dark_blue, std::nullopt}));
}

TEST(JsonRecord, FailuresAndTheirPlaces) {
    // A type or value error stands after the scalar it describes: in `{"x":null` the null ends at
    // byte 9, so column 9. A sequence is not consumed, so `[[1]]` reports column 1, just after the
    // outer bracket. The row with 4294967295, the largest u32, has an empty error and must read.
    expect_cases<Point>({
        {R"({"x":1,"x":1})", "duplicate field `x` at line 1 column 10"},
        {R"({"x":null,"x":1})", "invalid type: null, expected u32 at line 1 column 9"},
        {R"({"y":1})", "missing field `x` at line 1 column 7"},
        {R"({"X":1})", "missing field `x` at line 1 column 7"},
        {"[]", "invalid length 0, expected struct Point with 2 elements at line 1 column 2"},
        {"[1,2,3]", "trailing characters at line 1 column 6"},
        {"[1,2,]", "trailing comma at line 1 column 6"},
        {"[[1]]", "invalid type: sequence, expected u32 at line 1 column 1"},
        {"5", "invalid type: integer `5`, expected struct Point at line 1 column 1"},
        {R"("s")", "invalid type: string \"s\", expected struct Point at line 1 column 3"},
        {R"({"x":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
        {R"({"x":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
        {R"({"x":4294967295})", ""},
        {R"({"x":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 8"},
        {R"({"x":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 8"},
        {R"({"x":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 8"},
        {R"({"x":1,"y":null})", "invalid type: null, expected u32 at line 1 column 15"},
        {R"({"x":1}x)", "trailing characters at line 1 column 8"},
        {R"({"x":1,"z":[1,}]})", "expected value at line 1 column 15"},
        {"{\n  \"y\": 1\n}", "missing field `x` at line 3 column 1"},
    });
    // In the array form a missing trailing member is filled if it is defaulted, but not if it is
    // optional: `["a"]` gets past kind and fails at note, whose index 2 is the reported length. An
    // enumeration object ends after one variant, so a second key fails at column 30, right after
    // the first null.
    expect_cases<Strict>({
        {R"({"name":"a","other":1})",
         "unknown field `other`, expected one of `name`, `title`, `kind`, `note` at line 1 column 19"},
        {R"({"title":"a","name":"b"})", "duplicate field `name` at line 1 column 19"},
        {R"({"name":"a","kind":"Red"})",
         "unknown variant `Red`, expected `red` or `dark_blue` at line 1 column 24"},
        {R"({"name":"a","kind":{"red":1}})", "invalid type: integer `1`, expected unit at line 1 column 27"},
        {R"({"name":"a","kind":{"red":null,"dark_blue":null}})", "expected value at line 1 column 30"},
        {R"({"name":"a","kind":5})", "expected value at line 1 column 20"},
        {R"({"name":"a","kind":null})", "expected value at line 1 column 20"},
        {R"(["a"])", "invalid length 2, expected struct Strict with 3 elements at line 1 column 5"},
        {R"(["a","red",null])", ""},
    });
}

TEST(JsonRecord, CollectsFurtherMembersAndWritesThemBack) {
    // `k` occurs twice among the collected members. That is no error, unlike a repeated declared
    // member, and the later value replaces the earlier one. On writing, the declared id comes
    // before the collected members.
    Open open = *read_document<Open>(R"({"k":[1,2],"id":3,"z":null,"k":true})");
    EXPECT_EQ(open.id, 3);
    EXPECT_EQ(serialize(open), R"({"id":3,"k":true,"z":null})");
}

TEST(JsonRecord, ObjectOnlyRecordKeepsFurtherMembersInKeyOrder) {
    // 18446744073709551615 is the largest 64-bit value and must survive the round trip exactly,
    // which it would not as a double.
    Sorted sorted = *read_document<Sorted>(R"({"z":[1],"count":18446744073709551615,"a":{},"z":2})");
    EXPECT_EQ(sorted.count.value, 18446744073709551615u);
    EXPECT_EQ(serialize(sorted), R"({"count":18446744073709551615,"a":{},"z":2})");
    EXPECT_EQ(*from_value<Sorted>(*parse(serialize(sorted))), sorted);
    // One more than the 64-bit maximum no longer scans as an integer, so the error describes it as
    // a floating point number although the text has neither fraction nor exponent.
    expect_cases<Sorted>({
        {"[1]", "invalid type: sequence, expected struct Sorted at line 1 column 0"},
        {R"({"count":-1})", "invalid value: integer `-1`, expected usize at line 1 column 11"},
        {R"({"count":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 12"},
        {R"({"count":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected usize at line 1 column 29"},
    });
    EXPECT_EQ(from_value<Sorted>(*parse("[1]")).error().message,
              "invalid type: sequence, expected struct Sorted");
}

TEST(JsonRecord, ReadsFromParsedValues) {
    // The parse result is dereferenced unchecked, so the texts passed here have to be valid JSON;
    // the failures under test come from from_value alone.
    auto read_point = [](const char* text) { return from_value<Point>(*parse(text)); };
    EXPECT_EQ(*read_point("[4]"), (Point{4, 7}));
    // A parsed array knows its full length and reports it, where the streaming read of the same
    // text stops at the third element with `trailing characters`.
    EXPECT_EQ(read_point("[1,2,3]").error().message, "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(read_point(R"({"y":1})").error().message, "missing field `x`");
    EXPECT_EQ(read_point(R"("s")").error().message, "invalid type: string \"s\", expected struct Point");
    EXPECT_EQ(read_point(R"({"x":-2})").error().message, "invalid value: integer `-2`, expected u32");
    EXPECT_EQ(from_value<Color>(*parse(R"({"red":null,"dark_blue":null})")).error().message,
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(from_value<Color>(*parse("5")).error().message,
              "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(*from_value<Color>(*parse(R"({"dark_blue":null})")), Color::dark_blue);
    EXPECT_EQ(from_value<Strict>(*parse(R"({"name":"a","x":1})")).error().message,
              "unknown field `x`, expected one of `name`, `title`, `kind`, `note`");
}

TEST(JsonRecord, WritesMembersInDeclarationOrder) {
    EXPECT_EQ(serialize(Strict{"n", Color::dark_blue, std::nullopt}), R"({"name":"n","kind":"dark_blue"})");
    EXPECT_EQ(serialize(Strict{"n", Color::red, "x"}, Layout::pretty),
              "{\n  \"name\": \"n\",\n  \"kind\": \"red\",\n  \"note\": \"x\"\n}");
    std::vector<Point> points{{1, 2}, {3, 7}};
    EXPECT_EQ(*read_document<std::vector<Point>>(serialize(points)), points);
}

TEST(JsonRecord, ListsAndMaps) {
    EXPECT_EQ(read_document<std::vector<Point>>("{}").error().message,
              "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(read_document<std::vector<std::string>>("[\"a\",1]").error().message,
              "invalid type: integer `1`, expected a string at line 1 column 6");
    // A repeated map key is not an error either; the last value, 3, stays.
    auto map = read_document<std::map<std::string, std::uint32_t>>(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->at("b"), 3u);
    // 128 opening brackets in all: the list being read takes one level itself and 127 more are
    // nested inside. The 128th is refused before it is consumed, which gives column 128.
    std::string deep = "[" + std::string(127, '[') + std::string(127, ']') + "]";
    EXPECT_EQ(read_document<std::vector<Value>>(deep).error().message,
              "recursion limit exceeded at line 1 column 128");
}

}  // namespace
}  // namespace zarn::json::test_records
