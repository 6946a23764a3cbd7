/*
 * Runs the manifest loader, the toolbox check and entrypoint discovery against real files in
 * temporary folders and compares the exact texts they report. The schema 2 tests start from the
 * valid one-block library of the fixture and change one fragment at a time, so a finding can be
 * traced to a single edit. Two helpers flatten findings and checks into strings, which makes their
 * order and wording part of what is tested. Rewording a message in the code therefore means
 * changing the expectation here too.
 */
#include "app/quality/block_packages/block_manifest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/quality/block_packages/block_entrypoints.hpp"
#include "app/quality/block_packages/block_library_fixture.hpp"
#include "app/quality/block_packages/block_toolbox.hpp"
#include "app/quality/report/quality_report.hpp"
#include "base/json/reader.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::quality {
namespace {

namespace stdfs = std::filesystem;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// Builds a schema 1 manifest that passes the structural gate. The extra members go in behind
// entrypoints, so a non-empty argument has to start with a comma; an empty one leaves the blocks
// member out. The entrypoint files it names are not created, because the loader judges them by
// path alone.
std::string manifest(std::string_view members) {
    return fmt::format(R"({{"schema_version":1,"id":"my.lib","display_name":"D","description":"E",)"
                       R"("entrypoints":{{"blocks":"b.json","generator":"g.json","toolbox":"t.xml"}}{}}})",
                       members);
}

// Puts a finding into one string of the form "code/status: message", so a failed comparison prints
// everything that differs.
std::vector<std::string> findings_of(const LoadedBlockManifest& loaded) {
    std::vector<std::string> out;
    for (const auto& finding : loaded.findings) {
        out.push_back(finding.code + "/" + finding.status + ": " + finding.message);
    }
    return out;
}

// Covers the loader's stages one by one. The structural rows expect a single finding, because the
// gate ends the load before other checks run, and the catalogue row shows that a warning alone
// still gives the manifest.
TEST(BlockManifest, LoaderFindingsAndWhenTheManifestIsGiven) {
    const std::string structural =
        "invalid-manifest/error: zarn-blocks.json requires schema_version 1 or 2, an ASCII package id, "
        "package "
        "text and all entrypoints.";
    // Each row is a manifest text, the full list of findings in order, and whether a manifest
    // comes back. Three equal block types are expected to give two duplicate findings, as the
    // first occurrence is not reported, and a leading byte order mark must make no difference.
    const struct {
        std::string text;
        std::vector<std::string> findings;
        bool given;
    } rows[] = {
        {manifest(R"(,"blocks":[{"type":"a","display_name":"A","description":"x"}])"), {}, true},
        {"\xEF\xBB\xBF" + manifest(R"(,"blocks":[{"type":"a","display_name":"A","description":"x"}])"),
         {},
         true},
        {manifest(""),
         {"missing-block-catalog/warning: No blocks are declared; AI discovery will be limited to toolbox "
          "inference."},
         true},
        {R"({"schema_version":3,"id":"my.lib","display_name":"D","description":"E",)"
         R"("entrypoints":{"blocks":"b.json","generator":"g.json","toolbox":"t.xml"}})",
         {structural},
         false},
        {R"({"schema_version":1,"id":"my lib","display_name":"D","description":"E",)"
         R"("entrypoints":{"blocks":"b.json","generator":"g.json","toolbox":"t.xml"}})",
         {structural},
         false},
        {R"({"schema_version":1,"id":"my.lib","display_name":"D","description":"E",)"
         R"("entrypoints":{"blocks":"b.json","generator":"g.json"}})",
         {structural},
         false},
        {manifest(
             R"(,"blocks":[{"type":"a","display_name":"A","description":"x"},)"
             R"({"type":"a","display_name":"A","description":"x"},{"type":"a","display_name":"A","description":"x"}])"),
         {"duplicate-block-type/error: Block type 'a' is declared more than once.",
          "duplicate-block-type/error: Block type 'a' is declared more than once."},
         false},
        {manifest(R"(,"blocks":[{"type":"2led","display_name":"A","description":"x"}])"),
         {"invalid-manifest/error: Block '2led' needs a valid type, display_name and description."},
         false},
    };
    for (const auto& row : rows) {
        // Only the first 90 bytes are shown on failure, which is enough to tell most rows apart
        // without printing whole manifests.
        SCOPED_TRACE(row.text.substr(0, 90));
        TempDir temp;
        write_tree_file(temp / "zarn-blocks.json", row.text);
        // The expected id equals the one in the manifest texts, so no row picks up an id-mismatch
        // warning.
        const LoadedBlockManifest loaded = load_block_package_manifest(temp.path(), "my.lib");
        EXPECT_EQ(findings_of(loaded), row.findings);
        EXPECT_EQ(loaded.manifest.has_value(), row.given);
    }
    TempDir temp;
    EXPECT_TRUE(findings_of(load_block_package_manifest(temp.path(), "x")).empty());
    // A directory with the manifest's name counts as no manifest: no findings, the same as for an
    // empty folder.
    stdfs::create_directory(temp / "zarn-blocks.json");
    EXPECT_TRUE(findings_of(load_block_package_manifest(temp.path(), "x")).empty());
    // The directory has to go first, since a file cannot be written under a name it still holds.
    stdfs::remove(temp / "zarn-blocks.json");
    // This is well-formed JSON whose schema_version has the wrong type, so it fails in the
    // conversion step and not in the parser.
    write_tree_file(temp / "zarn-blocks.json", R"({"schema_version":"1"})");
    const auto typed = findings_of(load_block_package_manifest(temp.path(), "x"));
    // A fatal assertion, because the next line reads the first element.
    ASSERT_EQ(typed.size(), 1u);
    // Only the start is compared; the rest of the message comes from the JSON layer.
    EXPECT_TRUE(typed[0].starts_with("invalid-manifest/error: Invalid zarn-blocks.json: ")) << typed[0];
}

// One manifest breaks several rules at once, which shows that the checks after the gate do not
// stop at the first error. The expected order is that of the loader: id, catalogue, then the
// blocks, generator and toolbox entrypoints.
TEST(BlockManifest, IdMismatchAndEntrypointTypes) {
    TempDir temp;
    write_tree_file(
        temp / "zarn-blocks.json",
        R"({"schema_version":1,"id":"My.Lib","display_name":"D","description":"E","blocks":[],)"
        R"("entrypoints":{"blocks":"blocks/blocks.js","generator":"generator/gen.JS","toolbox":"../t.xml"}})");
    const LoadedBlockManifest loaded = load_block_package_manifest(temp.path(), "my.lib");
    // The two warnings would not have withheld the manifest; the three entrypoint errors do.
    EXPECT_FALSE(loaded.manifest);
    EXPECT_EQ(
        findings_of(loaded),
        (std::vector<std::string>{
            "id-mismatch/warning: Block package id 'My.Lib' differs from folder 'my.lib'.",
            "missing-block-catalog/warning: No blocks are declared; AI discovery will be limited to toolbox "
            "inference.",
            "legacy-javascript-disabled/error: blocks entrypoint 'blocks/blocks.js' is executable or "
            "unsupported. "
            "Zarn 1.0 accepts JSON block definitions, zarn-generator JSON, and JSON/XML toolbox data only.",
            "legacy-javascript-disabled/error: generator entrypoint 'generator/gen.JS' is executable or "
            "unsupported. Zarn 1.0 accepts JSON block definitions, zarn-generator JSON, and JSON/XML toolbox "
            "data only.",
            "unsafe-entrypoint/error: Unsafe toolbox entrypoint: ../t.xml"}));
}

TEST(BlockManifest, SchemaTwoPackageRules) {
    TempDir temp;
    testing::write_block_library(temp.path(), 1);
    const std::string original = read_file(temp / "zarn-blocks.json");
    // Loads the library with one fragment replaced and returns the messages. It starts from the
    // original text on each call, so edits do not add up. Only the first occurrence is replaced,
    // and a fragment that is not found makes replace throw std::out_of_range, so an outdated
    // fragment fails the test instead of passing unnoticed.
    const auto messages_after = [&](std::string_view from, std::string_view to) {
        std::string text = original;
        text.replace(text.find(from), from.size(), to);
        write_tree_file(temp / "zarn-blocks.json", text);
        std::vector<std::string> messages;
        for (const auto& finding : load_block_package_manifest(temp.path(), "acme.leds").findings) {
            messages.push_back(finding.message);
        }
        return messages;
    };
    // Replacing nothing with nothing leaves the text as it is. This proves that the untouched
    // fixture has no findings, which the exact lists below depend on.
    EXPECT_TRUE(messages_after("", "").empty());
    EXPECT_EQ(messages_after(R"("keywords":["led"],)", R"("keywords":["led"],"author":"x",)"),
              std::vector<std::string>{"zarn-blocks.json: unknown top-level fields: author"});
    // The underscore leaves "zh_CN" as one part that is too long for a language; the same tag with
    // a hyphen passes two lines further on.
    EXPECT_EQ(messages_after(R"("defaultLocale":"en")", R"("defaultLocale":"zh_CN")"),
              std::vector<std::string>{
                  "zarn-blocks.json.defaultLocale: must match the published locale tag schema"});
    EXPECT_TRUE(messages_after(R"("defaultLocale":"en")", R"("defaultLocale":"zh-CN")").empty());
    // The spaces make this expression fail, while the longer LicenseRef form below uses only
    // letters, digits, hyphens and a dot.
    EXPECT_EQ(messages_after(R"("spdx_id":"MIT")", R"("spdx_id":"MIT OR Apache-2.0")"),
              std::vector<std::string>{"license.spdx_id: invalid SPDX identifier syntax"});
    EXPECT_TRUE(messages_after(R"("spdx_id":"MIT")", R"("spdx_id":"LicenseRef-Acme-1.0")").empty());
    // The path itself is acceptable, so the finding comes from the existence test: the fixture
    // writes LICENSE but no NOTICE.
    EXPECT_EQ(messages_after(R"("file":"LICENSE")", R"("file":"NOTICE")"),
              std::vector<std::string>{"license.file: declared license file does not exist"});
    // Without a licence the package-level headers do not count, so the block's include is undeclared.
    EXPECT_EQ(
        messages_after(R"("license":{"spdx_id":"MIT","file":"LICENSE"},)", ""),
        (std::vector<std::string>{"license: v2 requires spdx_id and file",
                                  "blocks[0] (led_on_0): generated include 'Arduino.h' is not declared by "
                                  "package or block dependencies"}));
    // The edit renames hardware and adds requires, so the raw check reports one missing and two
    // unknown members, the latter in byte order. The last message comes from the metadata rules
    // for the converted block, which is why its context also carries the block type. The fragment
    // includes the empty dependency list because the package-level list is not empty and so cannot
    // match.
    EXPECT_EQ(
        messages_after(R"("dependencies":[],"hardware")", R"("requires":[],"dependencies":[],"hardware_x")"),
        (std::vector<std::string>{"blocks[0]: missing required fields: hardware",
                                  "blocks[0]: unknown fields: hardware_x, requires",
                                  "blocks[0] (led_on_0): hardware.resources is required"}));
}

// A claim on the pin the block's PIN field names.
const std::string k_claims =
    R"({"version":1,"coverage":"full","templates":[{"id":"led","role":"digital-output",)"
    R"("resource":{"kind":"field","valueType":"id","name":"PIN"}}]})";

// The counterpart to the failing claims rows of the next test: a claim whose source is a field the
// block really declares adds no finding.
TEST(BlockManifest, DeclaredResourceClaimsPass) {
    TempDir temp;
    testing::write_block_library(temp.path(), 1);
    std::string text = read_file(temp / "zarn-blocks.json");
    // 12 is the length of the searched fragment "hardware":{ with its quotes, colon and brace. The
    // claims go in as the first member, and the added comma joins them to the resources that
    // follow.
    text.replace(text.find(R"("hardware":{)"), 12, R"("hardware":{"claims":)" + k_claims + ",");
    write_tree_file(temp / "zarn-blocks.json", text);
    EXPECT_TRUE(load_block_package_manifest(temp.path(), "acme.leds").findings.empty());
}

TEST(BlockManifest, SchemaTwoBlockRules) {
    TempDir temp;
    testing::write_block_library(temp.path(), 1);
    const std::string original = read_file(temp / "zarn-blocks.json");
    // Each row gives a fragment, its replacement and the message expected for the block. Some rows
    // show that values are compared by case, as with "Statement" and "e_pin". Changing the kind to
    // "hat" leaves the shape "statement" in place, so the expected text asks for "event". In the
    // claims row PIN is named as an input although the block declares it as a field.
    const struct {
        std::string from;
        std::string to;
        std::string text;
    } rows[] = {
        {R"("kind":"statement","semantics")", R"("kind":"Statement","semantics")",
         "v2 block requires category and a supported kind"},
        {R"("kind":"statement","semantics")", R"("kind":"hat","semantics")",
         "generation requires arduino-cpp, deterministic flag, non-empty emissions and shape 'event'"},
        {R"("deterministic":true)", R"("deterministic":"true")",
         "generation requires arduino-cpp, deterministic flag, non-empty emissions and shape 'statement'"},
        {R"("access":"write")", R"("access":"write","quantity":0)",
         "hardware resource 0 access, sharing, quantity or capabilities is invalid"},
        {R"("source":{"kind":"field","name":"PIN"})", R"("source":{"kind":"fixed"})",
         "hardware resource 0 source does not reference a declared field/input or fixed value"},
        {R"("target":"field.PIN")", R"("target":"field.speed")",
         "constraint 0 references unknown field 'speed'"},
        {R"("operator":"one-of")", R"("operator":"between")",
         "constraint 0 check target/operator is invalid"},
        {R"("code":"E_PIN")", R"("code":"e_pin")",
         "error 0 requires unique code, severity, message, cause and recovery"},
        {R"("examples":[{"id":"blink",)", R"("examples":[{"project":"../x.zarn","id":"blink",)",
         "example 0 project path escapes the package"},
        {R"("examples":[{"id":"blink",)", R"("examples":[{"project":"examples/x.zarn","id":"blink",)",
         "example 0 project file does not exist"},
        {R"("output":{"connection":"none","types":[]})", R"("output":{"connection":"none","types":["int"]})",
         "output contract is invalid"},
        {R"("name":"MS","kind":"value")", R"("name":"MS","kind":"Value")",
         "input 0 requires unique name, kind and description"},
        {R"("hardware":{)",
         R"("hardware":{"claims":{"version":1,"coverage":"full","templates":[{"id":"led","role":"r",)"
         R"("resource":{"kind":"input","valueType":"id","name":"PIN"}}]},)",
         "resource.undeclared_source"},
        {R"("hardware":{)", R"("hardware":{"claims":{"version":2,"coverage":"full","templates":[]},)",
         "resource.claim_schema:/version"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.to);
        std::string text = original;
        // As in the test above, a fragment missing from the fixture throws here, so the fixture's
        // exact spacing and member order count.
        text.replace(text.find(row.from), row.from.size(), row.to);
        write_tree_file(temp / "zarn-blocks.json", text);
        std::vector<std::string> messages;
        for (const auto& finding : load_block_package_manifest(temp.path(), "acme.leds").findings) {
            messages.push_back(finding.message);
        }
        // Looks for the expected message among all of them, because one edit may break more than
        // one rule. On failure the messages actually found are printed.
        EXPECT_NE(std::find(messages.begin(), messages.end(), "blocks[0] (led_on_0): " + row.text),
                  messages.end())
            << fmt::format("{}", fmt::join(messages, "\n"));
    }
}

// Overwrites the file and checks it against a catalogue that declares only led_on. The report is
// new on each call, so results of earlier calls do not carry over.
std::vector<std::string> toolbox_checks(const stdfs::path& file, std::string_view text) {
    write_tree_file(file, text);
    records::PackageQualityReport report;
    check_block_toolbox(file, TypeSet{"led_on"}, report);
    std::vector<std::string> out;
    for (const auto& check : report.checks) {
        out.push_back(check.code + ": " + check.message);
    }
    return out;
}

TEST(BlockToolbox, TypesFromXmlAndJson) {
    TempDir temp;
    const std::string consistent = "toolbox-catalog-consistency: Toolbox block types match zarn-blocks.json.";
    const std::string missing = "toolbox-missing-blocks: Declared block types missing from toolbox: led_on.";
    // A block nested inside another one's value is found as well, and the repeated type counts
    // once. The shadow type x is not in the catalogue, yet it is not reported as undeclared.
    EXPECT_EQ(
        toolbox_checks(temp / "t.xml", R"(<xml><block type="led_on"><value name="A"><block type="led_on"/>)"
                                       R"(<shadow type="x"/></value></block></xml>)"),
        std::vector<std::string>{consistent});
    // Element names are matched by case, so Block is not taken for a block, and a blank type is
    // left out instead of being reported as undeclared.
    EXPECT_EQ(toolbox_checks(temp / "t.xml", R"(<xml><Block type="led_on"/><block type="  "/></xml>)"),
              std::vector<std::string>{missing});
    // Types are compared untrimmed. The leading space makes this a different type, so led_on is
    // missing and " led_on" is undeclared; the double space in the message is the separator
    // followed by that space.
    EXPECT_EQ(toolbox_checks(temp / "t.xml", R"(<xml><block type=" led_on"/></xml>)"),
              (std::vector<std::string>{
                  missing,
                  "toolbox-undeclared-blocks: Toolbox exposes block types not declared in zarn-blocks.json:  "
                  "led_on."}));
    // An empty XML file is accepted as a toolbox without blocks, unlike the empty JSON file at the
    // end of this test, which is a parse error.
    EXPECT_EQ(toolbox_checks(temp / "t.xml", ""), std::vector<std::string>{missing});
    // The refused attribute is the only thing reported; the missing led_on is not listed on top of
    // it.
    EXPECT_EQ(toolbox_checks(temp / "t.xml", R"(<xml><category custom="VARIABLE"/></xml>)"),
              std::vector<std::string>{
                  "invalid-toolbox: Toolbox XML attribute 'custom' is resource-capable or external."});
    // 512 KiB is 524288 bytes, so this text is one byte over the limit.
    EXPECT_EQ(toolbox_checks(temp / "t.xml", std::string(524289, ' ')),
              std::vector<std::string>{"invalid-toolbox: Toolbox exceeds the 512 KiB limit."});
    // The upper-case extension is still read as JSON. Blocks are found through nested categories
    // and flyouts, but the kind is matched by case, so the entry "BLOCK" with type other is not
    // counted.
    EXPECT_EQ(
        toolbox_checks(temp / "T.JSON", R"({"contents":[{"kind":"category","contents":[)"
                                        R"({"kind":"flyout","contents":[{"kind":"block","type":"led_on"}]},)"
                                        R"({"kind":"BLOCK","type":"other"}]}]})"),
        std::vector<std::string>{consistent});
    const auto empty_json = toolbox_checks(temp / "t.json", "");
    ASSERT_EQ(empty_json.size(), 1u);
    EXPECT_TRUE(empty_json[0].starts_with("invalid-toolbox: Invalid toolbox JSON: ")) << empty_json[0];
}

// Both halves share one folder, so the files of the first are still there when the second runs.
TEST(BlockEntrypointDiscovery, ManifestDeclaredAndLegacyLayouts) {
    TempDir temp;
    write_tree_file(temp / "blocks.js", "");
    write_tree_file(temp / "generator.js", "");
    BlockFindings findings;
    // Without a manifest the two scripts in the package root are found by name, although they are
    // empty. The layout itself is reported, and so is the toolbox that has no file.
    const auto legacy = discover_block_entrypoints(temp.path(), nullptr, findings);
    EXPECT_EQ(legacy.blocks, temp / "blocks.js");
    EXPECT_EQ(legacy.generator, temp / "generator.js");
    EXPECT_FALSE(legacy.toolbox);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].code, "legacy-layout");
    // Compares code, status and message together through the defaulted equality of the record.
    EXPECT_EQ(findings[1],
              (BlockPackageFinding{"missing-toolbox", "warning", "Missing toolbox category entrypoint."}));

    records::BlockPackageManifest declared;
    // This path is not created. The toolbox is expected to stay absent even though
    // blocks/toolbox.json exists, so a declared path that leads nowhere is not replaced by another
    // file.
    declared.entrypoints.toolbox = "ui/toolbox.xml";
    write_tree_file(temp / "blocks/toolbox.json", "{}");
    // Two candidates for the block definitions exist from here on, and blocks/blocks.json is
    // expected to win over block.json in the root.
    write_tree_file(temp / "block.json", "[]");
    write_tree_file(temp / "blocks/blocks.json", "[]");
    // A directory under the generator's name must not count as a generator file. The generator.js
    // left from the first half is not picked up either once a manifest is given.
    stdfs::create_directories(temp / "blocks/zarn-generator.json");
    // Emptied so that the size and positions checked below belong to the second call alone.
    findings.clear();
    const auto found = discover_block_entrypoints(temp.path(), &declared, findings);
    EXPECT_EQ(found.blocks, temp / "blocks/blocks.json");
    EXPECT_FALSE(found.generator);
    EXPECT_FALSE(found.toolbox);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].code, "missing-generator");
    EXPECT_EQ(findings[1].code, "missing-toolbox");
}

}  // namespace
}  // namespace zarn::app::quality
