/*
 * Runs the two resource validators on JSON documents and compares the returned fault code in full,
 * pointer included. The claim tests start from one valid declaration, swap a single fragment of
 * its text and parse the result, so a case differs from a passing document by that fragment. The
 * size tests build their documents in loops to reach limits too large to write out. The board test
 * takes its graphs and expected codes from a fixture file and pads a graph with zeros where a row
 * asks for it.
 */
#include "app/observation/resource_claims/resource_claims.hpp"

#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::observation {
namespace {

// Uses the three source kinds (input, field and fixed) and a negative integer, so one passing
// check covers them together. The cases below search for exact fragments of this text, so a change
// in spacing or member order here must be carried over to them.
constexpr std::string_view k_valid = R"({"version":1,"coverage":"full","templates":[
  {"id":"pwm","role":"hardware-pwm","resource":{"kind":"input","valueType":"id","name":"PIN"},
   "owner":{"kind":"fixed","valueType":"id","value":"led.1"},"exclusive":true,
   "discriminator":{"kind":"field","valueType":"integer","name":"ADDRESS"},
   "configuration":{"baud":{"kind":"fixed","valueType":"integer","value":-9600}},
   "signals":{"tx":{"kind":"fixed","valueType":"id","value":"gpio.1"}}}]})";

// Declares ADDRESS only as a field and PIN only as an input. A field source that names PIN is
// therefore undeclared, although the name itself exists.
std::optional<std::string> check(std::string_view text) {
    return validate_resource_templates(json::parse(text).value(), {"ADDRESS"}, {"PIN"});
}

// The valid declaration with one piece of text replaced.
std::string with(std::string_view from, std::string_view to) {
    std::string text(k_valid);
    // Only the first match is replaced. A fragment that is not in the text makes find return npos,
    // and replace then throws std::out_of_range, so a stale case fails instead of testing the
    // unchanged declaration.
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(ResourceClaims, AcceptsAWellFormedDeclaration) {
    EXPECT_EQ(check(k_valid), std::nullopt);
}

TEST(ResourceClaims, NamesTheFirstFault) {
    const std::string long_text(4097, 'a');
    // A missing or extra member is reported at the object that holds it, which for the root is an
    // empty pointer after the colon. Structural limits win over the schema: "__proto__" is also an
    // extra member, yet the expected code is the unsafe key.
    const struct {
        std::string text;
        const char* fault;
    } cases[] = {
        {with(R"("version":1)", R"("version":2)"), "resource.claim_schema:/version"},
        {with(R"("coverage":"full")", R"("coverage":"all")"), "resource.claim_schema:/coverage"},
        {with(R"("coverage":"full",)", ""), "resource.claim_schema:"},
        {with(R"("version":1,)", R"("version":1,"extra":0,)"), "resource.claim_schema:"},
        {with(R"("id":"pwm")", R"("id":"-pwm")"), "resource.claim_schema:/templates/0/id"},
        {with(R"("exclusive":true)", R"("exclusive":"yes")"), "resource.claim_schema:/templates/0/exclusive"},
        {with(R"("valueType":"id","name":"PIN")", R"("valueType":"integer","name":"PIN")"),
         "resource.claim_schema:/templates/0/resource/valueType"},
        {with(R"("value":"led.1")", R"("value":"led 1")"), "resource.claim_schema:/templates/0/owner/value"},
        {with(R"("value":"led.1")", R"("name":"PIN")"), "resource.claim_schema:/templates/0/owner"},
        {with(R"("value":-9600)", R"("value":9007199254740992)"),
         "resource.claim_schema:/templates/0/configuration/baud/value"},
        {with(R"("name":"ADDRESS")", R"("name":"ADDRESS","value":1)"),
         "resource.claim_schema:/templates/0/discriminator"},
        {with(R"("value":"gpio.1")", R"("value":true)"),
         "resource.claim_schema:/templates/0/signals/tx/value"},
        {with(R"("name":"PIN")", R"("name":"OTHER")"), "resource.undeclared_source"},
        {with(R"("name":"ADDRESS")", R"("name":"PIN")"), "resource.undeclared_source"},
        {with(R"(]})",
              R"(,{"id":"pwm","role":"r","resource":{"kind":"fixed","valueType":"id","value":"x"}}]})"),
         "resource.duplicate_claim"},
        {with(R"("coverage":"full")", R"("coverage":"full","__proto__":1)"), "resource.unsafe_key"},
        {with(R"("coverage":"full")", R"("coverage":")" + long_text + "\""), "resource.string_limit"},
        {with(R"("version":1)", R"("version":1,"deep":[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]])"),
         "resource.limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check(c.text), std::optional<std::string>(c.fault));
    }
}

TEST(ResourceClaims, BoundsHostileDeclarations) {
    // The 129 ids run from c0 to c128 without a repeat, so the fault comes from the length of the
    // list and is reported at the list itself.
    std::string many = R"({"version":1,"coverage":"full","templates":[)";
    for (int i = 0; i < 129; ++i) {
        many += std::string(i ? "," : "") + R"({"id":"c)" + std::to_string(i) +
                R"(","role":"r","resource":{"kind":"fixed","valueType":"id","value":"x"}})";
    }
    EXPECT_EQ(check(many + "]}"), "resource.claim_schema:/templates");
    std::string wide = R"({"version":1,"coverage":"full","templates":[],"pad":[)";
    for (int i = 0; i < 20001; ++i) {
        wide += i ? ",0" : "0";
    }
    EXPECT_EQ(check(wide + "]}"), "resource.limit");
    // 200 strings of 4000 characters make 800,000 bytes out of few values, with no string as long
    // as the 4097 characters refused above. That leaves the total size as the limit that is hit.
    std::string heavy = R"({"version":1,"coverage":"full","templates":[],"pad":[)";
    for (int i = 0; i < 200; ++i) {
        heavy += std::string(i ? "," : "") + "\"" + std::string(4000, 'b') + "\"";
    }
    EXPECT_EQ(check(heavy + "]}"), "resource.byte_limit");
}

}  // namespace
}  // namespace zarn::app::observation

namespace zarn::app::observation {
namespace {

// Counts the value itself plus everything nested in it, while member names add nothing.
// {"a":[0,0]} gives 4: the object, the array and two numbers.
std::size_t value_count(const json::Value& value) {
    std::size_t count = 1;
    if (value.kind() == json::Kind::array) {
        for (const json::Value& item : value.as_array()) {
            count += value_count(item);
        }
    } else if (value.kind() == json::Kind::object) {
        for (const json::Member& member : value.as_object()) {
            count += value_count(member.value);
        }
    }
    return count;
}

// The same table the UI's validator passes: both sides refuse a board graph with the same code.
TEST(BoardResources, AgreesWithTheSharedCaseTable) {
    const auto table = json::parse(
        testing::read_file(testing::source_dir() / "tests/fixtures/resource_graphs/board_graph_cases.json"));
    ASSERT_TRUE(table);
    for (const json::Value& row : table->as_object().find("cases")->as_array()) {
        const json::Object& fields = row.as_object();
        SCOPED_TRACE(fields.find("name")->as_string());
        // A copy, because the padding below changes the graph while the parsed table is const.
        json::Value graph = *fields.find("graph");
        if (const json::Value* pad_to = fields.find("padTo")) {
            json::Value& pad = *graph.as_object().find("pad");
            // Each appended zero adds exactly one value, so the count is taken once and then
            // stepped. A graph of 10 values with padTo 15 gets five zeros.
            for (std::size_t count = value_count(graph); count < pad_to->as_u64(); ++count) {
                pad.as_array().emplace_back(std::uint64_t{0});
            }
        }
        // A null code in the row means that the graph must pass.
        const json::Value& code = *fields.find("code");
        EXPECT_EQ(validate_board_resources(graph),
                  code.kind() == json::Kind::null ? std::nullopt : std::optional(code.as_string()));
    }
}

}  // namespace
}  // namespace zarn::app::observation
