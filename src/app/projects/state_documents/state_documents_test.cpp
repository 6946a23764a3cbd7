#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/projects/state_documents/project_checkpoint.hpp"
#include "app/projects/state_documents/project_snapshot.hpp"
#include "app/projects/state_documents/state_document_catalog.hpp"
#include "base/json/codec.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::app::projects::state_documents {
namespace {

using zarn::testing::DocumentCase;

void check(std::span<const DocumentCase> rows) {
    zarn::testing::check_document_table(state_document_catalog_entries(), rows);
}

// Each table: the object form in another order, the array form, and the faults each record's
// rules single out, with the exact texts and places.

const DocumentCase k_project_snapshot_cases[] =
    {
        {"ProjectSnapshot",
         R"j({"blockCount":3,"boardOptionsJson":"{}","boardPackageId":"arduino:avr","board":"arduino:avr:uno","generatedCodeSha256":"cd","generatedCode":"void setup() {}\nvoid loop() {}\n","workspaceSha256":"ab","workspaceJson":"{\"blocks\":{}}","name":"blink","originalPath":"/p/blink.zarn"})j",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3})j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardOptionsJson":"{}","blockCount":3})j",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"","boardOptionsJson":"{}","blockCount":3})j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":null,"boardOptionsJson":"{}","blockCount":3})j",
         R"j(invalid type: null, expected a string at line 1 column 230)j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3,"comment":""})j",
         R"j(unknown field `comment`, expected one of `originalPath`, `name`, `workspaceJson`, `workspaceSha256`, `generatedCode`, `generatedCodeSha256`, `board`, `boardPackageId`, `boardOptionsJson`, `blockCount` at line 1 column 288)j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3,"name":"blink"})j",
         R"j(duplicate field `name` at line 1 column 285)j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}"})j",
         R"j(missing field `name` at line 1 column 249)j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":0})j", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":0})j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":4294967295})j",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":4294967295})j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":4294967296})j",
         R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 287)j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":-1})j",
         R"j(invalid value: integer `-1`, expected u32 at line 1 column 279)j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3.0})j",
         R"j(invalid type: floating point `3.0`, expected u32 at line 1 column 280)j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":"3"})j",
         R"j(invalid type: string "3", expected u32 at line 1 column 280)j"},
        {"ProjectSnapshot",
         R"j(["/p/blink.zarn","blink","{\"blocks\":{}}","ab","void setup() {}\nvoid loop() {}\n","cd","arduino:avr:uno","arduino:avr","{}",3])j", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3})j"},
        {"ProjectSnapshot",
         R"j(["/p/blink.zarn","blink","{\"blocks\":{}}","ab","void setup() {}\nvoid loop() {}\n","cd","arduino:avr:uno","arduino:avr","{}"])j",
         R"j(invalid length 9, expected struct ProjectSnapshot with 10 elements at line 1 column 126)j"},
        {"ProjectSnapshot",
         R"j(["/p/blink.zarn","blink","{\"blocks\":{}}","ab","void setup() {}\nvoid loop() {}\n","cd","arduino:avr:uno"])j",
         R"j(invalid length 8, expected struct ProjectSnapshot with 10 elements at line 1 column 107)j"},
        {"ProjectSnapshot",
         R"j(["/p/blink.zarn","blink","{\"blocks\":{}}","ab","void setup() {}\nvoid loop() {}\n","cd","arduino:avr:uno","arduino:avr","{}",3,""])j",
         R"j(trailing characters at line 1 column 129)j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"","name":"","workspaceJson":"","workspaceSha256":"","generatedCode":"","generatedCodeSha256":"","board":"","boardPackageId":"","boardOptionsJson":"","blockCount":3})j",
         R"j({"originalPath":"","name":"","workspaceJson":"","workspaceSha256":"","generatedCode":"","generatedCodeSha256":"","board":"","boardPackageId":"","boardOptionsJson":"","blockCount":3})j"},
        {"ProjectSnapshot", R"j({"blockCount":"3"})j",
         R"j(invalid type: string "3", expected u32 at line 1 column 17)j"},
        {"ProjectSnapshot", R"j(null)j",
         R"j(invalid type: null, expected struct ProjectSnapshot at line 1 column 4)j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":)j",
         R"j(EOF while parsing a value at line 1 column 120)j"},
        {"ProjectSnapshot",
         R"j({"originalPath":"/p/blink.zarn","n\u0061me":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3})j",
         R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3})j"},
};

const DocumentCase
    k_project_checkpoint_cases
        [] =
            {
                {"ProjectCheckpoint",
                 R"j({"blockCount":3,"buildTarget":"{\"schemaVersion\":1}","options":"{}","boardPackageId":"arduino:avr","board":"arduino:avr:uno","code":"void setup() {}","workspaceJson":"{\"blocks\":{}}","createdAt":"2026-12-16T19:49:16.250+00:00","reason":"manual","projectName":"blink","projectPath":"/p/blink.zarn","id":"1765914556250-0123456789abcdef0123456789abcdef","schemaVersion":1})j",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3,"byteSize":12,"note":{"a":[1,{"b":null}],"c":"\u00e9"},"byteSize":true})j",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","options":"{}","blockCount":3})j", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"","options":"{}","buildTarget":null,"blockCount":3})j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":null,"options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j",
                 R"j(invalid type: null, expected a string at line 1 column 293)j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":null,"blockCount":3})j",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":null,"blockCount":3})j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":{"schemaVersion":1},"blockCount":3})j",
                 R"j(invalid type: map, expected a string at line 1 column 332)j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":1,"projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j",
                 R"j(missing field `id` at line 1 column 302)j"},
                {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j",
                 R"j(missing field `options` at line 1 column 356)j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3,"reason":"manual"})j",
                 R"j(duplicate field `reason` at line 1 column 379)j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":2,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":4294967295})j",
                 R"j({"schemaVersion":2,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":4294967295})j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":4294967296})j",
                 R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 379)j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":-1})j",
                 R"j(invalid value: integer `-1`, expected u32 at line 1 column 371)j"},
                {"ProjectCheckpoint",
                 R"j([1,"1765914556250-0123456789abcdef0123456789abcdef","/p/blink.zarn","blink","manual","2026-12-16T19:49:16.250+00:00","{\"blocks\":{}}","void setup() {}","arduino:avr:uno","arduino:avr","{}","{\"schemaVersion\":1}",3])j", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j"},
                {"ProjectCheckpoint",
                 R"j([1,"1765914556250-0123456789abcdef0123456789abcdef","/p/blink.zarn","blink","manual","2026-12-16T19:49:16.250+00:00","{\"blocks\":{}}","void setup() {}","arduino:avr:uno","arduino:avr","{}","{\"schemaVersion\":1}"])j",
                 R"j(invalid length 12, expected struct ProjectCheckpoint with 13 elements at line 1 column 214)j"},
                {"ProjectCheckpoint",
                 R"j([1,"1765914556250-0123456789abcdef0123456789abcdef","/p/blink.zarn","blink","manual","2026-12-16T19:49:16.250+00:00","{\"blocks\":{}}","void setup() {}","arduino:avr:uno","arduino:avr","{}","{\"schemaVersion\":1}",3,1])j",
                 R"j(trailing characters at line 1 column 217)j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3,"future":[1,}})j",
                 R"j(expected value at line 1 column 384)j"},
                {"ProjectCheckpoint",
                 R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3,"blockCount":4})j",
                 R"j(duplicate field `blockCount` at line 1 column 358)j"},
                {"ProjectCheckpoint", R"j([])j",
                 R"j(invalid length 0, expected struct ProjectCheckpoint with 13 elements at line 1 column 2)j"},
};

TEST(StateDocuments, ProjectSnapshots) {
    check(k_project_snapshot_cases);
}
TEST(StateDocuments, ProjectCheckpoints) {
    check(k_project_checkpoint_cases);
}

// The checkpoint file is the compact record; members skipped on reading do not come back.
TEST(StateDocuments, CheckpointFileIsCompactWithoutSkippedMembers) {
    Result<ProjectCheckpoint> checkpoint = deserialize_project_checkpoint(
        R"({"zz":[1],"blockCount":2,"options":"{}","board":"b","code":"c","workspaceJson":"{}",)"
        R"("createdAt":"2026-12-16T19:49:16+00:00","reason":"manual","projectName":"p","projectPath":"/p.zarn",)"
        R"("id":"1-a","schemaVersion":1})");
    ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error().message;
    EXPECT_EQ(serialize_project_checkpoint(*checkpoint),
              R"({"schemaVersion":1,"id":"1-a","projectPath":"/p.zarn","projectName":"p","reason":"manual",)"
              R"("createdAt":"2026-12-16T19:49:16+00:00","workspaceJson":"{}","code":"c","board":"b",)"
              R"("boardPackageId":"","options":"{}","buildTarget":null,"blockCount":2})");
}

}  // namespace
}  // namespace zarn::app::projects::state_documents
