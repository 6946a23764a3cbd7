/*
 * Every case starts from the shared sample manifest, changes one thing and compares the whole
 * error text, so both the error kind and its wording are pinned. The table of broken manifests
 * goes through the validator and then the writer, to show that neither accepts them. The reader is
 * tested on text the writer produced and then edited by hand, which separates failures of JSON
 * parsing from failures of validation. Since the checks run in a fixed order, a case only proves
 * its point if every earlier check still passes.
 */
#include "engine/native_relink/esp32/library_manifest.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/native_relink/esp32/manifest_sample_for_tests.hpp"

namespace zarn::engine::native_relink::esp32 {
namespace {

using documents::Esp32LibraryRelinkManifest;
using testing::k_sample_sha;
using testing::sample_file;

const std::string& k_sha = k_sample_sha;

Esp32LibraryRelinkManifest valid_manifest() {
    return testing::sample_library_manifest();
}

// Round trip: the manifest is written, checked for its outer text form, read back and compared as
// a whole, so a field lost or altered on either side makes the final equality fail.
TEST(Esp32LibraryManifest, WrittenManifestReadsBackAndValidatesAgain) {
    const Esp32LibraryRelinkManifest manifest = valid_manifest();
    auto bytes = write_esp32_library_manifest(manifest);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
    // The exact prefix pins the two-space indent and schemaVersion as the first field, not just
    // valid JSON.
    EXPECT_TRUE(bytes->starts_with("{\n  \"schemaVersion\": 4,\n"));
    // An absent parent path has to appear as an explicit null; leaving the key out would fail
    // here.
    EXPECT_NE(bytes->find("\"parentPath\": null"), std::string::npos);
    EXPECT_FALSE(bytes->ends_with("\n"));
    auto read = read_esp32_library_manifest(*bytes);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, manifest);
}

// Many rows share one message, so a row proves which group of checks refused the manifest but not
// which condition inside the group. A new row must leave the earlier groups intact, or it will
// report their message instead of its own.
TEST(Esp32LibraryManifest, EachBrokenInvariantFailsWithItsMessage) {
    using Edit = std::function<void(Esp32LibraryRelinkManifest&)>;
    const std::string header = "InvalidInput: manifest header does not describe a bounded ESP32 library graph";
    const std::string root = "InvalidInput: manifest contains malformed or duplicate library-root evidence";
    const std::string link = "InvalidInput: manifest contains malformed native link-command evidence";
    const std::string token = "InvalidInput: native link argv contains an empty, unresolved, or over-bound token";
    const std::string response = "InvalidInput: native link response-file evidence is malformed or ambiguous";
    const std::string digest = "InvalidInput: manifest contains a malformed SHA-256 field";
    const std::string unit = "InvalidInput: manifest contains a malformed library translation unit";
    // The generic lambdas in the table are converted to Edit, which fixes their auto& parameter to
    // the manifest type. Each edit works in place on a copy that is otherwise valid.
    struct Row {
        const char* name;
        Edit edit;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"schema 3", [](auto& m) { m.schema_version = 3; }, header},
        {"other contract", [](auto& m) { m.evidence_contract = "zarn-esp32-library-relink-evidence-v5"; }, header},
        {"upper-case fqbn prefix", [](auto& m) { m.canonical_fqbn = "ESP32:esp32:esp32s3"; }, header},
        {"avr fqbn", [](auto& m) { m.canonical_fqbn = "arduino:avr:uno"; }, header},
        {"blank signature", [](auto& m) { m.build_signature = " \t"; }, header},
        {"project dot-dot", [](auto& m) { m.project_name = ".."; }, header},
        {"project with blank", [](auto& m) { m.project_name = "my app"; }, header},
        {"project of 161 bytes", [](auto& m) { m.project_name = std::string(161, 'p'); }, header},
        {"17 roots",
         [](auto& m) {
             // The 17 roots have distinct paths and valid digests, so only their number is wrong.
             // The count belongs to the header checks, which is why the header message is expected
             // and not the root one.
             m.library_roots.clear();
             for (int i = 0; i < 17; ++i) {
                 m.library_roots.push_back({"/lib/" + std::to_string(i), k_sha, json::usize{1}, 1});
             }
         },
         header},
        {"no library unit", [](auto& m) { m.library_units.clear(); }, header},
        {"relative root", [](auto& m) { m.library_roots[0].path = "lib/A"; }, root},
        {"root of 0 files", [](auto& m) { m.library_roots[0].file_count = json::usize{0}; }, root},
        {"root of 4097 files", [](auto& m) { m.library_roots[0].file_count = json::usize{4097}; }, root},
        {"root over 128 MiB", [](auto& m) { m.library_roots[0].total_bytes = 134'217'729; }, root},
        {"duplicate root by separators",
         [](auto& m) { m.library_roots.push_back({"\\lib\\A", k_sha, json::usize{1}, 1}); }, root},
        {"16 roots of 1025 files",
         [](auto& m) {
             // Each root stays under its own limit of 4096 files, and 16 roots pass the header
             // check. Only the sum is too high: 16 x 1025 = 16,400 files against the 16,384 of
             // k_max_library_tree_files.
             m.library_roots.clear();
             for (int i = 0; i < 16; ++i) {
                 m.library_roots.push_back({"/lib/" + std::to_string(i), k_sha, json::usize{1025}, 1});
             }
         },
         "BoundExceeded: manifest aggregate library-tree evidence exceeds its bounds"},
        {"one-token argv", [](auto& m) { m.native_link.argv.resize(1); }, link},
        {"relative elf", [](auto& m) { m.native_link.elf_output = "sketch.ino.elf"; }, link},
        {"placeholder token", [](auto& m) { m.native_link.argv.push_back("{build.path}"); }, token},
        {"empty token", [](auto& m) { m.native_link.argv.push_back(""); }, token},
        {"argv over 1 MiB",
         [](auto& m) {
             // 32 tokens of 32,768 bytes are exactly 1 MiB, so the 33rd puts the total over it.
             // The different message shows that a token of this length is still accepted on its
             // own.
             for (int i = 0; i < 33; ++i) {
                 m.native_link.argv.push_back(std::string(32'768, 'x'));
             }
         },
         "BoundExceeded: native link argv exceeds its bounded byte contract"},
        {"raw token not the argv's", [](auto& m) { m.native_link.response_files[0].raw_token = "@/b/other.rsp"; }, response},
        {"nested record of depth 0",
         [](auto& m) { m.native_link.response_files[0].parent_path = "/b/link.rsp"; }, response},
        {"depth 5",
         [](auto& m) {
             // A parent is set along with the depth because the row above shows that a record with
             // a parent cannot have depth 0. What this row probes is the depth value 5.
             auto& record = m.native_link.response_files[0];
             record.parent_path = "/b/link.rsp";
             record.depth = json::usize{5};
         },
         response},
        {"repeated record",
         [](auto& m) { m.native_link.response_files.push_back(m.native_link.response_files[0]); }, response},
        {"upper-case digest", [](auto& m) { m.ccdb.sha256 = std::string(64, 'A'); }, digest},
        {"63-digit digest", [](auto& m) { m.ordered_link_inputs_sha256 = std::string(63, 'a'); }, digest},
        {"unit past the roots", [](auto& m) { m.library_units[0].library_root_index = json::usize{1}; }, unit},
        {"unit without dependencies", [](auto& m) { m.library_units[0].dependencies.clear(); }, unit},
        {"sketch without dependencies", [](auto& m) { m.sketch.dependencies.clear(); },
         "InvalidInput: manifest contains malformed sketch dependency evidence"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row keeps one edit from leaking into the next.
        Esp32LibraryRelinkManifest manifest = valid_manifest();
        row.edit(manifest);
        auto valid = validate_esp32_library_manifest(manifest);
        // A row that validates by mistake ends the whole test here, because reading the error of a
        // successful result is not allowed.
        ASSERT_FALSE(valid.has_value());
        EXPECT_EQ(valid.error().text(), row.error);
        // The writer must refuse the same manifest, so an invalid one cannot reach disk through a
        // caller that skipped validation.
        EXPECT_FALSE(write_esp32_library_manifest(manifest).has_value());
    }
}

TEST(Esp32LibraryManifest, ReaderBoundsAndStrictJson) {
    const std::string length = "BoundExceeded: ESP32 library manifest byte length is outside the bounded contract";
    EXPECT_EQ(read_esp32_library_manifest("").error().text(), length);
    // One byte more than 8 MiB (8,388,608). The input is all blanks, yet the length message is
    // expected, so the bound is applied before any parsing.
    EXPECT_EQ(read_esp32_library_manifest(std::string(8'388'609, ' ')).error().text(), length);

    const std::string bytes = *write_esp32_library_manifest(valid_manifest());
    std::string unknown = bytes;
    // Position 1 is just behind the opening brace, so the extra field becomes the first member.
    // Unknown fields are tolerated, even with nested values.
    unknown.insert(1, "\"later\": {\"x\": [1]},");
    EXPECT_TRUE(read_esp32_library_manifest(unknown).has_value());

    std::string twice = bytes;
    // The document now holds projectName twice. The reader must report this as a parse error and
    // not let one of the two values win.
    twice.insert(1, "\"projectName\": \"x\",");
    auto repeated = read_esp32_library_manifest(twice);
    ASSERT_FALSE(repeated.has_value());
    EXPECT_TRUE(repeated.error().text().starts_with("InvalidInput: ESP32 library manifest JSON is invalid: duplicate field"))
        << repeated.error().text();

    std::string schema3 = bytes;
    // The 18 characters replaced are the quoted key, the colon, the blank and the digit. If the
    // writer's spacing changed, find would return npos and replace would throw instead of testing
    // a wrong document.
    schema3.replace(schema3.find("\"schemaVersion\": 4"), 18, "\"schemaVersion\": 3");
    // The text is still well-formed JSON, so the refusal comes from validation after parsing, with
    // the same message the validator gives for schema 3.
    EXPECT_EQ(read_esp32_library_manifest(schema3).error().text(),
              "InvalidInput: manifest header does not describe a bounded ESP32 library graph");
}

TEST(Esp32LibraryManifest, WriterRefusesADocumentOverEightMebibytes) {
    Esp32LibraryRelinkManifest manifest = valid_manifest();
    // Dependencies are not bounded in size per entry, so enough of them push the document over its bound.
    for (int i = 0; i < 4000; ++i) {
        // The paths alone come to more than 4000 x 2200 = 8,800,000 bytes, over the limit of
        // 8,388,608. The index at the end keeps them distinct.
        manifest.sketch.dependencies.push_back(sample_file("/" + std::string(2'200, 'd') + std::to_string(i)));
    }
    auto bytes = write_esp32_library_manifest(manifest);
    ASSERT_FALSE(bytes.has_value());
    EXPECT_EQ(bytes.error().text(), "BoundExceeded: ESP32 library manifest exceeds its byte bound");
}

}  // namespace
}  // namespace zarn::engine::native_relink::esp32
