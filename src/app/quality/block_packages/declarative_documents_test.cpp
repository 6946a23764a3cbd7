#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/quality/block_packages/block_documents.hpp"
#include "app/quality/block_packages/block_findings.hpp"
#include "app/quality/block_packages/declarative_limits.hpp"
#include "base/json/reader.hpp"

namespace zarn::app::quality {
namespace {

std::string limits_outcome(std::string_view document) {
    std::size_t nodes = 0;
    const auto checked =
        check_declarative_data_limits(json::parse(document).value(), "declarative data", 0, nodes);
    return checked ? "ok" : checked.error().message;
}

std::string nested(int depth, std::string_view inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(depth), ']');
}

std::string array_of(std::size_t count) {
    std::string items;
    for (std::size_t index = 0; index < count; ++index) {
        items += index == 0 ? "0" : ",0";
    }
    return "[" + items + "]";
}

TEST(DeclarativeLimits, SizeShapeReferencesAndKeys) {
    const struct {
        std::string document;
        std::string outcome;
    } rows[] = {
        {array_of(9999), "ok"},
        {array_of(10000), "Declarative data exceeds the structural safety limit."},
        {nested(65, ""), "ok"},
        {nested(65, "1"), "Declarative data exceeds the structural safety limit."},
        {R"({"Blocks":[{"SRC":"x"}]})",
         "declarative data.blocks[0].src is a resource-bearing field and is disabled."},
        {R"({"src":null,"href":"","src ":"plain"})", "ok"},
        {R"({"url":false})", "declarative data.url is a resource-bearing field and is disabled."},
        {R"(["the metadata: kept"])",
         "declarative data[0] contains an external or inline resource reference."},
        {R"(["news: today"])", "declarative data[0] contains an external or inline resource reference."},
        {R"(["HTTPS:x"])", "declarative data[0] contains an external or inline resource reference."},
        {R"j({"colour":"url(#x)"})j",
         "declarative data.colour contains an external or inline resource reference."},
        {R"(["  //cdn.example"])", "declarative data[0] contains an external or inline resource reference."},
        {R"(["/", "a//b"])", "ok"},
        {R"({"type":"FIELD_IMAGE","custom":"x"})",
         "declarative data uses field_image, which is disabled for third-party declarative data."},
        {R"({"Type":"field_image"})", "ok"},
        {R"({"CallbackKey":"x"})",
         "declarative data.callbackkey may invoke a runtime callback and is disabled."},
        {R"({"a":{"Constructor":1}})", "declarative data.a.constructor uses a prototype-sensitive key."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.document.substr(0, 60));
        EXPECT_EQ(limits_outcome(row.document), row.outcome);
    }
}

std::string definitions_outcome(std::string_view text) {
    const auto types = check_block_definitions(text);
    if (!types) {
        return types.error().message;
    }
    std::string joined;
    for (const std::string& type : *types) {
        joined += (joined.empty() ? "" : ",") + type;
    }
    return joined;
}

TEST(BlockDocuments, DefinitionShapesAndLimits) {
    const std::string at_limit = R"([{"type":"a","pad":")" + std::string(524288 - 23, 'x') + R"("}])";
    ASSERT_EQ(at_limit.size(), 524288u);
    const struct {
        std::string text;
        std::string outcome;
    } rows[] = {
        {R"({"type":"led_on","message0":"x"})", "led_on"},
        {R"({"blocks":[{"type":"b"},{"type":"a"}]})", "a,b"},
        {"\xEF\xBB\xBF[{\"type\":\"a\"}]", "a"},
        {at_limit, "a"},
        {at_limit + " ", "Block definitions exceed the 512 KiB limit."},
        {R"({"blocks":{"type":"x"}})",
         R"(Block definitions must be an array, a {"blocks": [...]} object, or one block object.)"},
        {R"({"blocks":{},"type":"a"})", "a"},
        {"[]", "Block definitions must contain between 1 and 256 blocks."},
        {R"({"blocks":[]})", "Block definitions must contain between 1 and 256 blocks."},
        {"5", "Block definitions must be a JSON array or object containing block definitions."},
        {R"([{"type":"a"},{"type":"a"}])", "Block definition 1 has an invalid or duplicate type."},
        {R"([{"type":"_a"}])", "Block definition 0 has an invalid or duplicate type."},
        {R"([1])", "Block definition 0 must be an object."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 60));
        EXPECT_EQ(definitions_outcome(row.text), row.outcome);
    }
    EXPECT_TRUE(definitions_outcome("[1,]").starts_with("Block definitions must be strict JSON: "));
}

TEST(BlockDocuments, TemplateGrammar) {
    const struct {
        std::string text;
        std::string outcome;
    } rows[] = {
        {"x = {{value:X}} + 1;", "ok"},
        {"{ lone } braces", "ok"},
        {std::string(16384, 'a'), "ok"},
        {std::string(16385, 'a'), "T must be a non-empty bounded string."},
        {"", "T must be a non-empty bounded string."},
        {std::string("a\0b", 3), "T must be a non-empty bounded string."},
        {"{{{field:A}}", "T contains an invalid placeholder."},
        {"{{field:A}}}", "T contains an unmatched placeholder."},
        {"a }} b", "T contains an unmatched placeholder."},
        {"{{field:A", "T contains an unterminated placeholder."},
        {"{{pin:A}}", "T contains an invalid placeholder."},
        {"{{field:2A}}", "T contains an invalid placeholder."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.substr(0, 40));
        const auto checked = check_template_placeholders(row.text, "T");
        EXPECT_EQ(checked ? "ok" : checked.error().message, row.outcome);
    }
    PlaceholderNames names;
    ASSERT_TRUE(check_generator_templates("{{field_json:OPTS}} {{value:X}} {{statement:DO}} {{field:P}}", "T",
                                          names));
    EXPECT_EQ(names.fields, (TypeSet{"OPTS", "P"}));
    EXPECT_EQ(names.values, TypeSet{"X"});
    EXPECT_EQ(names.statements, TypeSet{"DO"});
}

std::string generator_outcome(std::string_view rule, std::string_view root_extra = "") {
    const std::string text =
        fmt::format(R"({{"schema":"zarn-generator","version":1{},"rules":[{}]}})", root_extra, rule);
    const auto types = check_generator_document(text);
    return types ? "ok" : types.error().message;
}

std::string section_of(std::size_t entries, std::string_view key = "") {
    std::string members;
    for (std::size_t index = 0; index < entries; ++index) {
        members += fmt::format(R"({}"{}{}":"x")", index == 0 ? "" : ",", key, index);
    }
    return "{" + members + "}";
}

TEST(BlockDocuments, GeneratorDocumentRules) {
    const std::string rule = R"("type":"a","kind":"statement","template":"x();")";
    const struct {
        std::string rule;
        std::string extra;
        std::string outcome;
    } rows[] = {
        {"{" + rule + "}", "", "ok"},
        {"{" + rule + R"(,"order":99})", "", "ok"},
        {"{" + rule + R"(,"order":100})", "", "zarn-generator rule 0 has an invalid order."},
        {"{" + rule + R"(,"order":-1})", "", "zarn-generator rule 0 has an invalid order."},
        {"{" + rule + R"(,"order":5.0})", "", "zarn-generator rule 0 has an invalid order."},
        {"{" + rule + R"(,"setup":)" + section_of(16) + "}", "", "ok"},
        {"{" + rule + R"(,"setup":)" + section_of(17) + "}", "",
         "zarn-generator rule 0.setup contains too many entries."},
        {"{" + rule + R"(,"includes":{"Wire.h":"#include <Wire.h>","ns:name":"x"}})", "", "ok"},
        {"{" + rule + R"(,"includes":{")" + std::string(96, 'k') + R"(":"x"}})", "", "ok"},
        {"{" + rule + R"(,"includes":{")" + std::string(97, 'k') + R"(":"x"}})", "",
         "zarn-generator rule 0.includes has an invalid key."},
        {"{" + rule + R"(,"includes":{"a b":"x"}})", "",
         "zarn-generator rule 0.includes has an invalid key."},
        {"{" + rule + R"(,"declarations":{"k":1}})", "",
         "zarn-generator rule 0.declarations.k must be a string."},
        {"{" + rule + R"(,"note":1})", "", "zarn-generator rule 0 contains unsupported fields."},
        {R"({"type":"a","kind":"value","template":"x"})", "", "zarn-generator rule 0 has an invalid kind."},
        {"{" + rule + "},{" + rule + "}", "",
         "zarn-generator rule 1 has an invalid or duplicate block type."},
        {"{" + rule + "}", R"(,"extra":1)", "zarn-generator root contains unsupported fields."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rule.substr(0, 80));
        EXPECT_EQ(generator_outcome(row.rule, row.extra), row.outcome);
    }
    for (const std::string_view version : {"1.0", "2"}) {
        const std::string text =
            fmt::format(R"({{"schema":"zarn-generator","version":{},"rules":[{{{}}}]}})", version, rule);
        EXPECT_EQ(check_generator_document(text).error().message,
                  "Unsupported zarn-generator schema or version.");
    }
}

TEST(BlockFindings, SharedRules) {
    BlockFindings findings;
    join_validation_messages(json::parse(R"({"kind":1,"id":2,"note":3,"b":4,"a":5})")->as_object(),
                             {"kind", "id"}, "ctx", findings);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0],
              (BlockPackageFinding{"invalid-v2-metadata", "error", "ctx: unknown fields: a, b, note"}));

    const auto unique = [](std::string_view text) {
        const json::Value value = json::parse(text).value();
        return is_unique_text_list(&value);
    };
    EXPECT_TRUE(unique("[]"));
    EXPECT_TRUE(unique(R"(["a.h","b.h"])"));
    EXPECT_FALSE(unique(R"(["a.h"," a.h "])"));
    EXPECT_FALSE(unique(R"([""])"));
    EXPECT_FALSE(unique("[1]"));
    EXPECT_FALSE(unique(R"("a")"));
    EXPECT_FALSE(is_unique_text_list(nullptr));

    for (const std::string_view good : {"_pin", "pin2"}) {
        EXPECT_TRUE(is_c_identifier(good)) << good;
    }
    for (const std::string_view bad : {"2pin", "pin-a", ""}) {
        EXPECT_FALSE(is_c_identifier(bad)) << bad;
    }
    for (const std::string_view good : {"led_on", "LED2"}) {
        EXPECT_TRUE(is_valid_block_type(good)) << good;
    }
    for (const std::string_view bad : {"_led", "2led", "led-on", ""}) {
        EXPECT_FALSE(is_valid_block_type(bad)) << bad;
    }
}

TEST(BlockFindings, DependencyRecords) {
    const struct {
        std::string record;
        std::vector<std::string> texts;
        std::vector<std::string> headers;
    } rows[] = {
        {R"({"kind":"Core","id":"x"})", {"dependency requires a supported kind and non-empty id"}, {}},
        {R"({"kind":"core","id":"  "})", {"dependency requires a supported kind and non-empty id"}, {}},
        {R"({"kind":"core","id":"x","note":1})", {"unknown fields: note"}, {}},
        {R"({"kind":"header","id":"x","headers":["a.h"," a.h "]})",
         {"headers must be unique non-empty strings"},
         {"a.h", " a.h "}},
        {R"({"kind":"header","id":"x","headers":["x.h",5]})",
         {"headers must be unique non-empty strings"},
         {"x.h"}},
        {R"({"kind":"header","id":"x","headers":[]})", {}, {}},
        {R"({"kind":"tool","id":"x","reason":null,"optional":null})", {"reason must be non-empty"}, {}},
        {"7", {"dependency must be an object"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.record);
        BlockFindings findings;
        EXPECT_EQ(validate_dependency_record(json::parse(row.record).value(), "d", findings), row.headers);
        std::vector<std::string> texts;
        for (const auto& finding : findings) {
            texts.push_back(finding.message.substr(3));
        }
        EXPECT_EQ(texts, row.texts);
    }
    for (const std::string_view good :
         {"1.2.3", "^1.2", "~0.4", ">=1.0 <2.0", "*", "1.2.3-rc.1+b5", "=1.x"}) {
        EXPECT_TRUE(is_version_selector(good)) << good;
    }
    for (const std::string_view bad : {"latest", "", "v1.2.3", ">=", "1.2.3.4"}) {
        EXPECT_FALSE(is_version_selector(bad)) << bad;
    }
}

}  // namespace
}  // namespace zarn::app::quality
