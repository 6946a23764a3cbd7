/*
 * Compares the writer's output with literal texts in the different layouts, then closes the loop
 * by reading it again, once with this library's own parse and once with Python. Most of the tests
 * share one sample value, whose keys are out of order so that sorted and unsorted layouts differ.
 * The remaining tests aim at single rules, such as byte order of keys, escapes at each offset of a
 * run and floats JSON can't hold.
 */
#include "base/json/writer.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::json {
namespace {

Value sample() {
    Object inner;
    inner.set("z", Value{1});
    inner.set("a", Value{Array{}});
    Object top;
    // Keys go in as b, a, and z comes before a in the inner object, so sorting has an effect on
    // both levels.
    top.set("b", Value{"x\"\\\n\x01\xC3\xA9"});
    top.set("a", Value{Array{Value{}, Value{true}, Value{-5}, Value{2.0}}});
    top.set("c", Value{std::move(inner)});
    top.set("d", Value{Object{}});
    // 2^100 is beyond u64, so this member goes through the 128-bit digit loop.
    top.set("e", Value{uint128{1} << 100});
    return Value{std::move(top)};
}

TEST(JsonWrite, Layouts) {
    EXPECT_EQ(write(sample(), Layout::compact),
              R"({"b":"x\"\\\n\u0001é","a":[null,true,-5,2.0],"c":{"z":1,"a":[]},"d":{},)"
              R"("e":1267650600228229401496703205376})");
    EXPECT_EQ(write(sample(), Layout::pretty),
              "{\n"
              "  \"b\": \"x\\\"\\\\\\n\\u0001é\",\n"
              "  \"a\": [\n    null,\n    true,\n    -5,\n    2.0\n  ],\n"
              "  \"c\": {\n    \"z\": 1,\n    \"a\": []\n  },\n"
              "  \"d\": {},\n"
              "  \"e\": 1267650600228229401496703205376\n"
              "}");
    EXPECT_EQ(write(sample(), Layout::pretty_sorted),
              "{\n"
              "  \"a\": [\n    null,\n    true,\n    -5,\n    2.0\n  ],\n"
              "  \"b\": \"x\\\"\\\\\\n\\u0001é\",\n"
              "  \"c\": {\n    \"a\": [],\n    \"z\": 1\n  },\n"
              "  \"d\": {},\n"
              "  \"e\": 1267650600228229401496703205376\n"
              "}");
}

TEST(JsonWrite, SortedKeysCompareBytes) {
    Object object;
    // The first byte, C3, is above Z (5A) and a (61) as an unsigned byte, so this key comes last;
    // compared as signed char it would come first.
    object.set("\xC3\xA9", Value{1});
    object.set("Z", Value{2});
    object.set("a", Value{3});
    EXPECT_EQ(write(Value{std::move(object)}, Layout::pretty_sorted),
              "{\n  \"Z\": 2,\n  \"a\": 3,\n  \"\xC3\xA9\": 1\n}");
}

TEST(JsonWrite, CompactSortedNestsTheOrder) {
    EXPECT_EQ(write(sample(), Layout::compact_sorted),
              "{\"a\":[null,true,-5,2.0],\"b\":\"x\\\"\\\\\\n\\u0001é\",\"c\":{\"a\":[],\"z\":1},\"d\":{},"
              "\"e\":1267650600228229401496703205376}");
}

TEST(JsonWrite, MembersHeldElsewhereWriteAsTheirObject) {
    const Value whole = sample();
    std::vector<MemberRef> members;
    for (const Member& member : whole.as_object()) {
        // The key is a view and the value a pointer into `whole`, which therefore has to outlive
        // the list.
        members.push_back(MemberRef{member.key, &member.value});
    }
    for (Layout layout : {Layout::compact, Layout::pretty, Layout::compact_sorted}) {
        EXPECT_EQ(write_object(members, layout), write(whole, layout));
    }
    EXPECT_EQ(write_object({}, Layout::pretty_sorted), "{}");
}

TEST(JsonWrite, EscapesAreWrittenAtEveryOffsetOfALongRun) {
    const std::pair<char, std::string_view> escapes[] = {
        {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\u0001"}, {'\x1F', "\\u001f"}};
    for (std::size_t offset = 0; offset < 17; ++offset) {
        const std::string head(offset, 'a');
        for (const auto& [c, escaped] : escapes) {
            // The second head puts another plain run after the escape, so a writer that resumed at
            // the wrong place would lose or repeat characters.
            const std::string text = head + c + "\xC3\xA9" + head;
            EXPECT_EQ(write(Value{text}), "\"" + head + std::string(escaped) + "\xC3\xA9" + head + "\"")
                << offset;
        }
    }
}

TEST(JsonWrite, NonFiniteFloatsBecomeNull) {
    EXPECT_EQ(write(Value{std::numeric_limits<double>::infinity()}), "null");
    EXPECT_EQ(write(Value{std::numeric_limits<double>::quiet_NaN()}), "null");
}

TEST(JsonWrite, EveryLayoutReadsBackEqual) {
    // The sorted layouts can't pass this check: the sample's members would come back as a, b, c,
    // while object equality also compares order.
    for (Layout layout : {Layout::compact, Layout::pretty}) {
        auto back = parse(write(sample(), layout));
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, sample());
    }
}

TEST(JsonWrite, PythonReadsTheSameValues) {
    ZARN_REQUIRE_TOOL("python3");
    // ~uint128{0} is 2^128 - 1, the largest integer the writer can be given. The smallest i64 is
    // spelled as a subtraction because 9223372036854775808 doesn't fit a signed 64-bit literal.
    Array values{Value{1e300},
                 Value{1.5e-7},
                 Value{-0.0},
                 Value{~uint128{0}},
                 Value{-9223372036854775807 - 1},
                 Value{"\x01\xC3\xA9\"\\/"},
                 Value{50.0},
                 Value{0.1}};
    zarn::testing::TempDir folder;
    for (Layout layout : {Layout::compact, Layout::pretty, Layout::pretty_sorted}) {
        zarn::testing::write_file(folder / "values.json", write(Value{values}, layout));
        // The script stands in single quotes for the shell, so it must not contain one itself.
        // Python holds -0.0 equal to 0.0 and 50.0 equal to 50, hence the separate checks of sign
        // and type. Error output is joined to the normal output so that a failed assertion shows
        // the values read.
        auto checked = zarn::testing::run_command(
            "python3 -c 'import json,sys,math\n"
            "v = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
            "assert v == [1e300, 1.5e-07, -0.0, 2**128 - 1, -2**63, \"\\u0001\\u00e9\\\"\\\\/\", 50.0, 0.1], "
            "v\n"
            "assert math.copysign(1, v[2]) < 0 and isinstance(v[6], float)' '" +
            (folder / "values.json").string() + "' 2>&1");
        EXPECT_EQ(checked.exit_code, 0) << checked.output;
    }
}

}  // namespace
}  // namespace zarn::json
