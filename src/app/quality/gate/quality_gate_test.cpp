/*
 * Exercises the gate on real temporary folders, mostly a generated block library that passes until
 * a test alters it. The table test makes one edit per row and looks for the matching finding,
 * while others pin the full order of findings for a good package and for a nearly empty one. The
 * last test follows a report further, through writing it into the folder and verifying it after a
 * change. Edits are made on the text of the files, so they depend on the exact wording the fixture
 * writes.
 */
#include "app/quality/gate/quality_gate.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/quality/block_packages/block_library_fixture.hpp"
#include "app/quality/content/package_content.hpp"
#include "app/quality/report/installed_verification.hpp"
#include "app/quality/report/quality_report.hpp"
#include "app/quality/report/report_file.hpp"
#include "base/text/split.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::quality {
namespace {

namespace stdfs = std::filesystem;
using records::PackageQualityReport;
using zarn::testing::read_file;
using zarn::testing::TempDir;
using zarn::testing::write_tree_file;

// Changes the first occurrence and leaves later ones alone. The assertion catches an edit whose
// search text is no longer in the fixture, which would otherwise leave the package intact. A
// failed ASSERT returns from this helper and not from the calling test, and it needs a void
// function.
void replace_in_file(const stdfs::path& file, std::string_view from, std::string_view to) {
    std::string content = read_file(file);
    const std::size_t at = content.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    content.replace(at, from.size(), to);
    write_tree_file(file, content);
}

// Returns the first finding with this code, or null. The pointer refers into `report.checks`, so
// it is valid only while that report lives unchanged.
const records::QualityCheck* find_check(const PackageQualityReport& report, std::string_view code) {
    const auto found = std::find_if(report.checks.begin(), report.checks.end(),
                                    [&](const records::QualityCheck& check) { return check.code == code; });
    return found == report.checks.end() ? nullptr : &*found;
}

// Streamed into assertions, so a failing test prints the errors the gate found and not just a
// status mismatch.
std::string error_lines(const PackageQualityReport& report) {
    std::string lines;
    for (const std::string& line : records::quality_error_lines(report)) {
        lines += line + "\n";
    }
    return lines;
}

TEST(QualityGate, DeclarativeBlockLibraryPassesWithItsIdentity) {
    TempDir temp;
    testing::write_block_library(temp.path(), 3);
    const PackageQualityReport report = run_package_quality_gate(temp.path(), BlockManifest::required);
    EXPECT_EQ(report.status, "passed") << error_lines(report);
    EXPECT_EQ(report.package_kind, "block-library");
    EXPECT_EQ(report.package_id, "acme.leds");
    // Hashes the folder again after the gate has run. Equal values show that the gate left the
    // hashed content as it was.
    EXPECT_EQ(report.source_content_sha256, compute_package_content_sha256(temp.path()).value());
    std::vector<std::string> codes;
    for (const auto& check : report.checks) {
        codes.push_back(check.code);
    }
    // Pins the order as well as the set, so a check that is added or moved in the gate has to be
    // placed here too. Image and bundled library findings are missing from the list because this
    // package gives rise to none.
    const std::vector<std::string> expected{"library-manifest",
                                            "package-id",
                                            "semantic-version",
                                            "package-description",
                                            "package-author",
                                            "arduino-discovery-not-required",
                                            "block-catalog",
                                            "block-semantics",
                                            "compatibility",
                                            "toolbox-catalog-consistency",
                                            "block-registrations",
                                            "generator-registrations",
                                            "parameter-contract-consistency",
                                            "license",
                                            "content-hash"};
    EXPECT_EQ(codes, expected);
    // The count follows the 3 passed to `write_block_library` above.
    EXPECT_EQ(find_check(report, "block-catalog")->message, "3 block type(s) are declared.");
}

TEST(QualityGate, EachFaultFailsWithItsFinding) {
    // Each row names itself for the trace, spoils a fresh package, and gives the exact code with a
    // fragment of the message. Fragments let a row leave out variable endings, such as the
    // parser's own wording.
    const struct {
        std::string_view name;
        std::function<void(const stdfs::path&)> spoil;
        std::string_view code;
        std::string_view message_part;
    } rows[] = {
        {"toolbox link to the web",
         [](const stdfs::path& root) {
             replace_in_file(root / "toolbox.xml", R"(<block type="led_on_0">)",
                             R"(<block type="led_on_0" data-doc="https://example.com/x">)");
         },
         "invalid-toolbox", "Toolbox XML contains an external, inline, or resource-capable construct."},
        {"toolbox href attribute",
         [](const stdfs::path& root) {
             // The attribute is written in capitals and left empty, while the message names
             // 'href'. The row thus covers matching without regard to case, and refusal by name
             // even when there is no address in the value.
             replace_in_file(root / "toolbox.xml", R"(<category name="LED")",
                             R"(<category HREF="" name="LED")");
         },
         "invalid-toolbox", "Toolbox XML attribute 'href' is resource-capable or external."},
        {"image field",
         [](const stdfs::path& root) {
             // The new argument goes right after "MS", and the expected index [2] makes it the
             // third entry of args0. "Field_Image" in mixed case must still be recognised and is
             // reported as field_image.
             replace_in_file(root / "blocks/blocks.json", R"({"type":"input_value","name":"MS"})",
                             R"({"type":"input_value","name":"MS"},{"type":"Field_Image","width":8})");
         },
         "invalid-block-definitions",
         "declarative data[0].args0[2] uses field_image, which is disabled for third-party declarative "
         "data."},
        {"script entrypoint",
         [](const stdfs::path& root) {
             // Alters just the reference in the manifest and creates no "blocks.js", so the
             // refusal comes from the entrypoint's name and not from reading a script.
             replace_in_file(root / "zarn-blocks.json", "blocks/blocks.json", "blocks/blocks.js");
         },
         "legacy-javascript-disabled", "blocks entrypoint 'blocks/blocks.js' is executable or unsupported."},
        {"toolbox type the manifest lacks",
         [](const stdfs::path& root) {
             // Adds the block inside the toolbox alone; the manifest stays as it was, which leaves
             // "ghost" without a declaration.
             replace_in_file(root / "toolbox.xml", "</category>", R"(<block type="ghost"/></category>)");
         },
         "toolbox-undeclared-blocks", "Toolbox exposes block types not declared in zarn-blocks.json: ghost."},
        {"placeholder the definition lacks",
         [](const stdfs::path& root) {
             // The placeholder is well formed, but the definition of led_on_0 has no COLOR field,
             // so the finding comes from comparing the two documents.
             replace_in_file(root / "blocks/zarn-generator.json", "HIGH", "{{field:COLOR}}");
         },
         "generator-placeholder-mismatch",
         "Block 'led_on_0' generator references undeclared field name(s): COLOR."},
        {"prototype key",
         [](const stdfs::path& root) {
             replace_in_file(root / "blocks/blocks.json", R"("message0")", R"("__proto__":{},"message0")");
         },
         "invalid-block-definitions", "declarative data[0].__proto__ uses a prototype-sensitive key."},
        {"package id starting with a dash",
         [](const stdfs::path& root) {
             replace_in_file(root / "library.json", R"("acme.leds")", R"("-lib")");
         },
         "invalid-package-id", "Package id '-lib' must start with an ASCII letter or digit"},
        {"schema 2 block without generation",
         [](const stdfs::path& root) {
             // Renaming the key keeps the file valid JSON, so the row reaches the contract check
             // and does not stop at a parse error.
             replace_in_file(root / "zarn-blocks.json", R"("generation":)", R"("generation_off":)");
         },
         "invalid-v2-metadata", "blocks[0] (led_on_0): generation contract is required"},
        {"byte-order mark alone as definitions",
         [](const stdfs::path& root) { write_tree_file(root / "blocks/blocks.json", "\xEF\xBB\xBF"); },
         "invalid-block-definitions", "Block definitions must be strict JSON: "},
        {"10 MB definitions",
         [](const stdfs::path& root) {
             // The filler is not JSON either, so expecting the size message shows that the limit
             // is applied ahead of parsing.
             write_tree_file(root / "blocks/blocks.json", std::string(10 * 1024 * 1024, 'x'));
         },
         "invalid-block-definitions", "Block definitions exceed the 512 KiB limit."},
        {"nesting 200 deep",
         [](const stdfs::path& root) {
             // The brackets balance and the text is just 400 bytes, so neither syntax nor size can
             // be the objection; the nesting depth is what the parser refuses.
             write_tree_file(root / "blocks/blocks.json", std::string(200, '[') + std::string(200, ']'));
         },
         "invalid-block-definitions", "Block definitions must be strict JSON: "},
        {"NUL in a template",
         [](const stdfs::path& root) {
             // The doubled backslash puts the six-character JSON escape into the file, not a raw
             // NUL. The parser accepts it, and the template check then meets the decoded
             // character.
             replace_in_file(root / "blocks/zarn-generator.json", "HIGH", "HI\\u0000GH");
         },
         "invalid-declarative-generator",
         "zarn-generator rule 0.template must be a non-empty bounded string."},
        {"document type with an entity bomb",
         [](const stdfs::path& root) {
             // Entity b expands to eight copies of the eight-character a, 64 characters in all.
             // The expected message is the one for forbidden constructs, not an XML parse error,
             // so the document type itself is what gets refused.
             write_tree_file(root / "toolbox.xml",
                             "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaa\"><!ENTITY b "
                             "\"&a;&a;&a;&a;&a;&a;&a;&a;\">]><xml><block type=\"&b;\"/></xml>");
         },
         "invalid-toolbox", "Toolbox XML contains an external, inline, or resource-capable construct."},
        {"undefined entity in an attribute",
         [](const stdfs::path& root) {
             // XML predefines just five entities and "lol" is not among them. With no document
             // type to declare it, the reference cannot be resolved.
             replace_in_file(root / "toolbox.xml", R"(name="LED")", R"(name="&lol;")");
         },
         "invalid-toolbox", "Invalid toolbox XML: undefined entity"},
        {"repeated attribute",
         [](const stdfs::path& root) {
             replace_in_file(root / "toolbox.xml", R"(name="LED")", R"(name="LED" name="x")");
         },
         "invalid-toolbox", "Invalid toolbox attribute: duplicate attribute"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir temp;
        // A new folder per row keeps the faults from adding up, so the expected finding can be put
        // down to that row's edit alone.
        testing::write_block_library(temp.path(), 2);
        row.spoil(temp.path());
        const PackageQualityReport report = run_package_quality_gate(temp.path(), BlockManifest::required);
        EXPECT_EQ(report.status, "failed");
        // Searches the whole list, because the gate carries on after an error and one fault may
        // lead to several findings. Code, status and message must match on the same entry.
        const auto found = std::find_if(report.checks.begin(), report.checks.end(), [&](const auto& check) {
            return check.code == row.code && check.status == "error" &&
                   check.message.find(row.message_part) != std::string::npos;
        });
        EXPECT_NE(found, report.checks.end()) << error_lines(report);
    }
}

TEST(QualityGate, RepeatedKeysKeepTheLastValue) {
    TempDir temp;
    testing::write_block_library(temp.path(), 1);
    // Puts "first" ahead of the real id in the same object. If the parser kept the earlier value,
    // the report would name the package "first"; if it refused repeated keys, the status would not
    // be "passed".
    replace_in_file(temp.path() / "library.json", R"("id":"acme.leds")", R"("id":"first","id":"acme.leds")");
    const PackageQualityReport report = run_package_quality_gate(temp.path(), BlockManifest::required);
    EXPECT_EQ(report.package_id, "acme.leds");
    EXPECT_EQ(report.status, "passed") << error_lines(report);
}

TEST(QualityGate, ArduinoLibraryWithoutManifestStillRunsTheLaterSteps) {
    TempDir temp;
    write_tree_file(temp / "src/Motor.CPP", "int x;");
    // An empty file is enough for the license finding, which depends on presence alone.
    write_tree_file(temp / "COPYING", "");
    const PackageQualityReport report = run_package_quality_gate(temp.path(), BlockManifest::optional);
    EXPECT_EQ(report.package_kind, "arduino-library");
    std::vector<std::string> codes;
    for (const auto& check : report.checks) {
        codes.push_back(check.code + "/" + check.status);
    }
    // The unreadable manifest accounts for the first two errors, and the metadata checks leave no
    // entries because there is no object to examine. The missing block manifest counts as passed
    // here because the mode is optional, and the folder is still hashed.
    const std::vector<std::string> expected{"missing-library-manifest/error",
                                            "missing-package-id/error",
                                            "missing-arduino-library-properties/error",
                                            "block-contract-optional/passed",
                                            "license/passed",
                                            "content-hash/passed"};
    EXPECT_EQ(codes, expected);
}

TEST(QualityGate, PipeInPlaceOfAManifestIsAFindingNotAWait) {
    TempDir temp;
    testing::write_block_library(temp.path(), 1);
    // The regular file has to go first, since `mkfifo` fails when the name already exists.
    stdfs::remove(temp / "library.json");
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // A gate that opened it in the plain way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((temp / "library.json").c_str(), 0600), 0);
    const PackageQualityReport report = run_package_quality_gate(temp.path(), BlockManifest::required);
    // The manifest is read before the other checks add findings, so its error must be at the
    // front.
    EXPECT_EQ(report.checks.front().code, "missing-library-manifest");
    EXPECT_EQ(report.checks.front().message, "Cannot read library.json: not a regular file");
}

TEST(QualityGate, WrittenReportProvesTheFilesUntilOneByteChanges) {
    TempDir temp;
    testing::write_block_library(temp.path(), 2);
    const PackageQualityReport report = run_package_quality_gate(temp.path(), BlockManifest::required);
    ASSERT_FALSE(format_quality_rejection(report));
    // The report now lies inside the folder it describes. The verification below still matches, so
    // the written report does not count towards the content identity.
    ASSERT_TRUE(write_quality_report(temp.path(), report));

    auto verified = verify_installed_package_quality(temp.path());
    EXPECT_TRUE(is_quality_content_certified(verified, "block-library", "acme.leds"));

    // Swaps one letter and keeps the length, so the file size gives nothing away and the change
    // has to be found through the content.
    replace_in_file(temp.path() / "blocks/blocks.json", "LED %1", "LEE %1");
    verified = verify_installed_package_quality(temp.path());
    // Verification still succeeds as a call and delivers a report; the changed content shows up as
    // a finding inside it. The assertion guards the dereferences that follow.
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->checks.back().code, "installed-content-changed");
    EXPECT_EQ(verified->status, "failed");
    // Both predicates have to turn false on the changed content, so that neither the loader check
    // nor certification can rest on the stored report.
    EXPECT_FALSE(is_runtime_loader_validated(verified, "block-library"));
    EXPECT_FALSE(is_quality_content_certified(verified, "block-library", "acme.leds"));
}

}  // namespace
}  // namespace zarn::app::quality
