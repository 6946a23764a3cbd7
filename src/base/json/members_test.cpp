/*
 * Checks the tolerant member lookups against documents whose shape does not match what is asked
 * for. Each table row is run through the related lookups together, so that the pointer forms, the
 * fallback form and the overloads for Value and Object have to agree on the same document.
 */
#include "base/json/members.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"

namespace zarn::json {
namespace {

// The expectation is not fatal, so a value must be returned even when the text does not parse; the
// default Value then takes its place and later checks fail with the text already reported.
Value parsed(std::string_view text) {
    auto value = parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? std::move(*value) : Value();
}

TEST(JsonMembers, StringMemberOfLooselyTypedDocuments) {
    struct Case {
        std::string_view document;
        std::string_view key;
        std::optional<std::string> text;  // none: find_string answers null
        bool member_found;
    };
    // `text` and `member_found` are separate because a member of another kind is found by the
    // plain lookup but not by the string one: `{"name":5}` has no text, yet its member exists.
    const std::vector<Case> cases{
        {R"({"name":"uno"})", "name", "uno", true},
        {R"({"name":""})", "name", "", true},  // empty stays apart from missing
        {R"({"other":"uno"})", "name", std::nullopt, false},
        {R"({"name":5})", "name", std::nullopt, true},
        {R"({"name":null})", "name", std::nullopt, true},
        {R"({"name":["uno"]})", "name", std::nullopt, true},
        {R"({"name":{"name":"uno"}})", "name", std::nullopt, true},
        {R"({})", "", std::nullopt, false},
        {R"(["name","uno"])", "name", std::nullopt, false},
        {R"("name")", "name", std::nullopt, false},
        {R"(null)", "name", std::nullopt, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.document);
        const Value document = parsed(row.document);
        const std::string* text = find_string(document, row.key);
        // Fatal, because the next block dereferences both sides and needs them to be present
        // together.
        ASSERT_EQ(text != nullptr, row.text.has_value());
        if (row.text) {
            EXPECT_EQ(*text, *row.text);
        }
        EXPECT_EQ(string_or(document, row.key, "fallback"), row.text.value_or("fallback"));
        EXPECT_EQ(find_member(document, row.key) != nullptr, row.member_found);
        EXPECT_EQ(find_member(document, row.key, Kind::string) != nullptr, row.text.has_value());
        // as_object() needs a value of object kind, so the array, string and null rows skip the
        // overloads that take an Object.
        if (document.kind() == Kind::object) {
            const Object& object = document.as_object();
            // The object forms answer from the object itself, never from a converted copy.
            EXPECT_EQ(find_string(object, row.key), text);
            EXPECT_EQ(find_member(object, row.key, Kind::string),
                      find_member(document, row.key, Kind::string));
            EXPECT_EQ(string_or(object, row.key, "fallback"), row.text.value_or("fallback"));
        }
    }
}

TEST(JsonMembers, MemberOfAGivenKind) {
    const Value document = parsed(R"({"count":3,"negative":-3,"ratio":3.0,"list":[],"flag":false})");
    struct Case {
        std::string_view key;
        Kind kind;
        bool found;
    };
    // The kind is the one the reader picked from the spelling, without conversion: 3 is u64, -3 is
    // i64 and 3.0 is f64. The last row shows that a missing member does not pass for a null one.
    const std::vector<Case> cases{
        {"count", Kind::u64, true},    {"count", Kind::i64, false},   {"negative", Kind::i64, true},
        {"ratio", Kind::f64, true},    {"ratio", Kind::u64, false},   {"list", Kind::array, true},
        {"list", Kind::object, false}, {"flag", Kind::boolean, true}, {"missing", Kind::null, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.key);
        const Value* member = find_member(document, row.key, row.kind);
        ASSERT_EQ(member != nullptr, row.found);
        if (member != nullptr) {
            // Compares addresses, not contents: the lookup has to point at the member inside the
            // document.
            EXPECT_EQ(member, document.as_object().find(row.key));
        }
    }
}

}  // namespace
}  // namespace zarn::json
