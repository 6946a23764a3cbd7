/*
 * Runs the contract check on small documents written to a temporary folder and compares the
 * resulting report lines exactly. One table-driven test covers schema 1, where definition and rule
 * are compared along with the optional metadata kind. A second test moves the same block between
 * schema 2 and schema 1 to show when metadata names matter. All cases use a single block of type
 * "t", so the expected messages stay short.
 */
#include "app/quality/block_packages/parameter_contract.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::quality {
namespace {

using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// One scenario: definition and rule are JSON objects that contract_checks wraps into full
// documents, and checks holds the expected lines in report order. An empty checks list means that
// not even the passed line may appear.
struct Case {
    std::string_view name;
    std::string definition;
    std::string rule;
    std::optional<std::string> kind;
    std::string metadata_fields = "[]";
    std::string metadata_inputs = "[]";
    std::vector<std::string> checks;
};

// Builds a manifest with the one block, runs the check and flattens each finding to "code:
// message". Severity is not part of the text, so these tests do not pin it.
std::vector<std::string> contract_checks(const Case& row, std::uint32_t schema) {
    TempDir temp;
    write_tree_file(temp / "blocks.json", "[" + row.definition + "]");
    write_tree_file(temp / "gen.json",
                    R"({"schema":"zarn-generator","version":1,"rules":[)" + row.rule + "]}");
    records::BlockPackageManifest manifest;
    manifest.schema_version = schema;
    records::BlockManifestEntry block;
    // Must equal the "type" in both JSON texts; otherwise the block would be skipped and no
    // comparison made.
    block.type = "t";
    block.kind = row.kind;
    block.fields = json::parse(row.metadata_fields)->as_array();
    block.inputs = json::parse(row.metadata_inputs)->as_array();
    manifest.blocks.push_back(block);
    records::PackageQualityReport report;
    check_parameter_contract_consistency(manifest, temp / "blocks.json", temp / "gen.json", report);
    std::vector<std::string> out;
    for (const auto& check : report.checks) {
        out.push_back(check.code + ": " + check.message);
    }
    return out;
}

// The line expected when nothing disagrees. It mentions v2 metadata even under schema 1, where
// metadata names are not compared.
const std::string k_agree =
    "parameter-contract-consistency: Blockly arguments, v2 metadata, generator placeholders, "
    "and connection shapes agree.";

// Each failing row is built to break one rule only. The ambiguous block, for instance, has a
// statement rule because an "unknown" shape expects that kind, so no generator-kind-mismatch joins
// the shape finding.
TEST(ParameterContract, DefinitionsRulesAndMetadataAgreeOrAreNamed) {
    const Case rows[] = {
        {"statement block with its pin",
         R"({"type":"t","args0":[{"type":"field_dropdown","name":"PIN"}],"previousStatement":null,"nextStatement":null})",
         R"({"type":"t","kind":"statement","template":"digitalWrite({{field:PIN}}, HIGH);"})",
         std::nullopt,
         "[]",
         "[]",
         {k_agree}},
        {"placeholder without argument",
         R"({"type":"t","args0":[{"type":"field_dropdown","name":"PIN2"}],"previousStatement":null,"nextStatement":null})",
         R"({"type":"t","kind":"statement","template":"digitalWrite({{field:PIN}}, HIGH);"})",
         std::nullopt,
         "[]",
         "[]",
         {"generator-placeholder-mismatch: Block 't' generator references undeclared field name(s): PIN."}},
        {"value block with a statement rule",
         R"({"type":"t","output":null})",
         R"({"type":"t","kind":"statement","template":"x;"})",
         std::nullopt,
         "[]",
         "[]",
         {"generator-kind-mismatch: Block 't' is 'value' in Blockly definition but its generator kind is "
          "'statement'."}},
        {"ambiguous shape",
         R"({"type":"t","output":null,"previousStatement":null})",
         R"({"type":"t","kind":"statement","template":"x;"})",
         std::nullopt,
         "[]",
         "[]",
         {"block-shape-mismatch: Block 't' has an ambiguous Blockly connection shape."}},
        {"terminal metadata on a statement definition",
         R"({"type":"t","previousStatement":null,"nextStatement":null})",
         R"({"type":"t","kind":"statement","template":"x;"})",
         "terminal",
         "[]",
         "[]",
         {"block-shape-mismatch: Block 't' is 'terminal' metadata but its Blockly connection shape is "
          "'statement'."}},
        {"two value inputs of one name end the check",
         R"({"type":"t","args0":[{"type":"input_value","name":"V"},{"type":"input_value","name":"V"}]})",
         R"({"type":"t","kind":"statement","template":"x;"})",
         std::nullopt,
         "[]",
         "[]",
         {}},
    };
    for (const Case& row : rows) {
        SCOPED_TRACE(row.name);
        // Schema 1 keeps the metadata name lists out of play, so the rows can leave them as "[]"
        // even where the definition has arguments.
        EXPECT_EQ(contract_checks(row, 1), row.checks);
    }
}

// The definition has MODE and PIN, the metadata only PIN, and the template uses only PIN. The sole
// disagreement is therefore MODE, seen from the definition's side.
TEST(ParameterContract, SchemaTwoMetadataNamesTheSameParameters) {
    Case row{
        "metadata",
        R"({"type":"t","args0":[{"type":"field_input","name":"MODE"},{"type":"field_input","name":"PIN"}],)"
        R"("previousStatement":null,"nextStatement":null})",
        R"({"type":"t","kind":"statement","template":"f({{field:PIN}});"})",
        "statement",
        R"([{"name":"PIN"}])",
        "[]",
        {}};
    EXPECT_EQ(
        contract_checks(row, 2),
        std::vector<std::string>{"block-definition-parameter-mismatch: Block 't' field metadata/definition "
                                 "mismatch (metadata only: [], definition only: [MODE])."});
    // The same row agrees under schema 1, as the missing MODE entry is never looked at.
    EXPECT_EQ(contract_checks(row, 1), std::vector<std::string>{k_agree});
    // The capital in "Value" makes the kind invalid. The MODE mismatch is still present but goes
    // unreported, because invalid metadata ends the block's check before names are compared.
    row.metadata_inputs = R"([{"name":"V","kind":"Value"}])";
    EXPECT_EQ(
        contract_checks(row, 2),
        std::vector<std::string>{"invalid-v2-parameter-contract: blocks[0].inputs.0 has an invalid kind."});
}

}  // namespace
}  // namespace zarn::app::quality
