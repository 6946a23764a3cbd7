/*
 * Checks how the project state records are read from JSON and written back. Each table row pairs a
 * record name and an input text with the expected text, which is either the record in compact form
 * or an error message, and check() runs a table against the catalog of state documents. The other
 * tests build or parse records directly to cover what a row does not show: indented files, round
 * trips, equality member by member, and input that arrives as an already parsed json::Value. The
 * tables are constants and no test changes anything another test uses, so the tests need no
 * particular order.
 */
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/projects/state_documents/diagnostic_context.hpp"
#include "app/projects/state_documents/last_working_version.hpp"
#include "app/projects/state_documents/migration_transaction.hpp"
#include "app/projects/state_documents/operations.hpp"
#include "app/projects/state_documents/project_checkpoint.hpp"
#include "app/projects/state_documents/project_snapshot.hpp"
#include "app/projects/state_documents/project_submission.hpp"
#include "app/projects/state_documents/source_document.hpp"
#include "app/projects/state_documents/state_document_catalog.hpp"
#include "base/json/codec.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::app::projects::state_documents {
namespace {

using zarn::testing::DocumentCase;

// Takes a span so that the constant tables, which differ in length, can be passed by name without
// a size. The span does not own the rows; they are constants at namespace scope and outlive the
// call. In a row the first text names the record, the second is the input and the third is the
// expected result. For example, DeviceSnapshot with the input {} expects its four members written
// as null, while the same record with the input [] expects an error text.
void check(std::span<const DocumentCase> rows) {
    // The rows are run against the same entries that state_document_catalog_entries() offers to
    // tools, so the name in a row has to be a name the catalog knows, such as ProjectSnapshot or
    // BoardSuccessOperation. A name ending in "[]", such as ProjectSubmissionFileRecord[], reads a
    // JSON array of that record. Renaming a catalog entry therefore means renaming its rows here
    // too.
    zarn::testing::check_document_table(state_document_catalog_entries(), rows);
}

// Each table: the object form in another order, the array form, and the faults each record's
// rules single out, with the exact texts and places. Times, versions, tokens and ids are the
// using features' checks: the readers take them as they stand.

// clang-format off
const DocumentCase k_project_snapshot_cases[] = {
    {"ProjectSnapshot", R"j({"blockCount":3,"boardOptionsJson":"{}","boardPackageId":"arduino:avr","board":"arduino:avr:uno","generatedCodeSha256":"cd","generatedCode":"void setup() {}\nvoid loop() {}\n","workspaceSha256":"ab","workspaceJson":"{\"blocks\":{}}","name":"blink","originalPath":"/p/blink.zarn"})j",
     R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3})j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardOptionsJson":"{}","blockCount":3})j",
     R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"","boardOptionsJson":"{}","blockCount":3})j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":null,"boardOptionsJson":"{}","blockCount":3})j",
     R"j(invalid type: null, expected a string at line 1 column 230)j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3,"comment":""})j",
     R"j(unknown field `comment`, expected one of `originalPath`, `name`, `workspaceJson`, `workspaceSha256`, `generatedCode`, `generatedCodeSha256`, `board`, `boardPackageId`, `boardOptionsJson`, `blockCount` at line 1 column 288)j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3,"name":"blink"})j",
     R"j(duplicate field `name` at line 1 column 285)j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}"})j",
     R"j(missing field `name` at line 1 column 249)j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":0})j",
     R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":0})j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":4294967295})j",
     R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":4294967295})j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":4294967296})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 287)j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":-1})j",
     R"j(invalid value: integer `-1`, expected u32 at line 1 column 279)j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3.0})j",
     R"j(invalid type: floating point `3.0`, expected u32 at line 1 column 280)j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":"3"})j",
     R"j(invalid type: string "3", expected u32 at line 1 column 280)j"},
    {"ProjectSnapshot", R"j(["/p/blink.zarn","blink","{\"blocks\":{}}","ab","void setup() {}\nvoid loop() {}\n","cd","arduino:avr:uno","arduino:avr","{}",3])j",
     R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3})j"},
    {"ProjectSnapshot", R"j(["/p/blink.zarn","blink","{\"blocks\":{}}","ab","void setup() {}\nvoid loop() {}\n","cd","arduino:avr:uno","arduino:avr","{}"])j",
     R"j(invalid length 9, expected struct ProjectSnapshot with 10 elements at line 1 column 126)j"},
    {"ProjectSnapshot", R"j(["/p/blink.zarn","blink","{\"blocks\":{}}","ab","void setup() {}\nvoid loop() {}\n","cd","arduino:avr:uno"])j",
     R"j(invalid length 8, expected struct ProjectSnapshot with 10 elements at line 1 column 107)j"},
    {"ProjectSnapshot", R"j(["/p/blink.zarn","blink","{\"blocks\":{}}","ab","void setup() {}\nvoid loop() {}\n","cd","arduino:avr:uno","arduino:avr","{}",3,""])j",
     R"j(trailing characters at line 1 column 129)j"},
    {"ProjectSnapshot", R"j({"originalPath":"","name":"","workspaceJson":"","workspaceSha256":"","generatedCode":"","generatedCodeSha256":"","board":"","boardPackageId":"","boardOptionsJson":"","blockCount":3})j",
     R"j({"originalPath":"","name":"","workspaceJson":"","workspaceSha256":"","generatedCode":"","generatedCodeSha256":"","board":"","boardPackageId":"","boardOptionsJson":"","blockCount":3})j"},
    {"ProjectSnapshot", R"j({"blockCount":"3"})j",
     R"j(invalid type: string "3", expected u32 at line 1 column 17)j"},
    {"ProjectSnapshot", R"j(null)j",
     R"j(invalid type: null, expected struct ProjectSnapshot at line 1 column 4)j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":)j",
     R"j(EOF while parsing a value at line 1 column 120)j"},
    {"ProjectSnapshot", R"j({"originalPath":"/p/blink.zarn","n\u0061me":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3})j",
     R"j({"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3})j"},
};
// clang-format on

// clang-format off
const DocumentCase k_project_checkpoint_cases[] = {
    {"ProjectCheckpoint", R"j({"blockCount":3,"buildTarget":"{\"schemaVersion\":1}","options":"{}","boardPackageId":"arduino:avr","board":"arduino:avr:uno","code":"void setup() {}","workspaceJson":"{\"blocks\":{}}","createdAt":"2026-12-16T19:49:16.250+00:00","reason":"manual","projectName":"blink","projectPath":"/p/blink.zarn","id":"1765914556250-0123456789abcdef0123456789abcdef","schemaVersion":1})j",
     R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3,"byteSize":12,"note":{"a":[1,{"b":null}],"c":"\u00e9"},"byteSize":true})j",
     R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","options":"{}","blockCount":3})j",
     R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"","options":"{}","buildTarget":null,"blockCount":3})j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":null,"options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j",
     R"j(invalid type: null, expected a string at line 1 column 293)j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":null,"blockCount":3})j",
     R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":null,"blockCount":3})j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":{"schemaVersion":1},"blockCount":3})j",
     R"j(invalid type: map, expected a string at line 1 column 332)j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j",
     R"j(missing field `id` at line 1 column 302)j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j",
     R"j(missing field `options` at line 1 column 356)j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3,"reason":"manual"})j",
     R"j(duplicate field `reason` at line 1 column 379)j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":2,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":4294967295})j",
     R"j({"schemaVersion":2,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":4294967295})j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":4294967296})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 379)j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":-1})j",
     R"j(invalid value: integer `-1`, expected u32 at line 1 column 371)j"},
    {"ProjectCheckpoint", R"j([1,"1765914556250-0123456789abcdef0123456789abcdef","/p/blink.zarn","blink","manual","2026-12-16T19:49:16.250+00:00","{\"blocks\":{}}","void setup() {}","arduino:avr:uno","arduino:avr","{}","{\"schemaVersion\":1}",3])j",
     R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j"},
    {"ProjectCheckpoint", R"j([1,"1765914556250-0123456789abcdef0123456789abcdef","/p/blink.zarn","blink","manual","2026-12-16T19:49:16.250+00:00","{\"blocks\":{}}","void setup() {}","arduino:avr:uno","arduino:avr","{}","{\"schemaVersion\":1}"])j",
     R"j(invalid length 12, expected struct ProjectCheckpoint with 13 elements at line 1 column 214)j"},
    {"ProjectCheckpoint", R"j([1,"1765914556250-0123456789abcdef0123456789abcdef","/p/blink.zarn","blink","manual","2026-12-16T19:49:16.250+00:00","{\"blocks\":{}}","void setup() {}","arduino:avr:uno","arduino:avr","{}","{\"schemaVersion\":1}",3,1])j",
     R"j(trailing characters at line 1 column 217)j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3,"future":[1,}})j",
     R"j(expected value at line 1 column 384)j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16T19:49:16.250+00:00","workspaceJson":"{\"blocks\":{}}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3,"blockCount":4})j",
     R"j(duplicate field `blockCount` at line 1 column 358)j"},
    {"ProjectCheckpoint", R"j([])j",
     R"j(invalid length 0, expected struct ProjectCheckpoint with 13 elements at line 1 column 2)j"},
    {"ProjectCheckpoint", R"j({"schemaVersion":1,"id":"../x","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16 19:49:16.2Z","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j",
     R"j({"schemaVersion":1,"id":"../x","projectPath":"/p/blink.zarn","projectName":"blink","reason":"manual","createdAt":"2026-12-16 19:49:16.2Z","workspaceJson":"{\"blocks\":{}}","code":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"arduino:avr","options":"{}","buildTarget":"{\"schemaVersion\":1}","blockCount":3})j"},
};
// clang-format on

TEST(StateDocuments, ProjectSnapshots) {
    // Input order is free, but output follows the record: the first row starts with blockCount and
    // gets it back last. A missing boardPackageId becomes an empty string, yet null for it is an
    // error. Unknown and repeated members are errors too. When several members are missing, the
    // first in record order is named: the row without name and blockCount reports name. blockCount
    // is an unsigned 32-bit number, so 0 and 4294967295 pass, while 4294967296, -1, 3.0 and "3"
    // fail.
    check(k_project_snapshot_cases);
}
// Unlike a project snapshot, a checkpoint skips members it does not know, even repeated ones: one
// row has byteSize as 12 and again as true, plus a nested note, and the output has none of them.
// Members it does know may still appear once at most, so a second reason is an error. A skipped
// value must also be well-formed JSON: "future":[1,} fails with "expected value". If the record
// were made strict about unknown members, the byteSize row would fail.
TEST(StateDocuments, ProjectCheckpoints) {
    // A missing buildTarget is written as null. The member holds JSON inside a string, so a plain
    // object there is an invalid type. The array form needs 13 values in record order: 12 give
    // "invalid length 12", and a 14th counts as trailing characters, at the column where it
    // starts. A repeated member is reported as soon as it is met, before missing ones are looked
    // for: the row that lacks code and has blockCount twice names blockCount. An id of "../x"
    // comes back unchanged.
    check(k_project_checkpoint_cases);
}

// The checkpoint file is the compact record; members skipped on reading do not come back.
TEST(StateDocuments, CheckpointFileIsCompactWithoutSkippedMembers) {
    // The input lists the known members in reverse record order, puts an unknown member zz in
    // front, and leaves out boardPackageId and buildTarget, so one read covers reordering,
    // skipping and both defaults. The three raw strings stand next to each other and are joined by
    // the compiler into one JSON text. The commas at the ends of the first two are part of that
    // text, and dropping one would turn the case into a syntax error.
    Result<ProjectCheckpoint> checkpoint = deserialize_project_checkpoint(
        R"({"zz":[1],"blockCount":2,"options":"{}","board":"b","code":"c","workspaceJson":"{}",)"
        R"("createdAt":"2026-12-16T19:49:16+00:00","reason":"manual","projectName":"p","projectPath":"/p.zarn",)"
        R"("id":"1-a","schemaVersion":1})");
    // ASSERT ends this test on failure, which an EXPECT would not do. That matters because the
    // next step dereferences the result, and a failed read holds an error instead of a checkpoint.
    // The streamed message shows why the text was refused.
    ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error().message;
    // The whole text is compared, so member order, the lack of spaces and the defaults are all
    // fixed at once. From the input above, zz is gone, schemaVersion moves from last to first,
    // boardPackageId appears as an empty string and buildTarget as null. A new member in the
    // record, or a changed order, makes this text differ and has to be entered here as well.
    EXPECT_EQ(serialize_project_checkpoint(*checkpoint),
              R"({"schemaVersion":1,"id":"1-a","projectPath":"/p.zarn","projectName":"p","reason":"manual",)"
              R"("createdAt":"2026-12-16T19:49:16+00:00","workspaceJson":"{}","code":"c","board":"b",)"
              R"("boardPackageId":"","options":"{}","buildTarget":null,"blockCount":2})");
}

// clang-format off
const DocumentCase k_last_working_version_cases[] = {
    {"LastWorkingVersion", R"j({"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"verifiedAt":"2026-12-16T19:49:16.250Z","createdAt":"2026-12-16T19:49:16.250Z","id":"1765914556250-0123456789abcdef0123456789abcdef","schemaVersion":1})j",
     R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},"lock":{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},"device":{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},"resources":{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},"logs":{"compilePath":"compile.log","uploadPath":"upload.log"}})j"},
    {"LastWorkingVersion", R"j({
  "schemaVersion": 1,
  "id": "1765914556250-0123456789abcdef0123456789abcdef",
  "createdAt": "2026-12-16T19:49:16.250Z",
  "verifiedAt": "2026-12-16T19:49:16.250Z",
  "project": {
    "originalPath": "/p/blink.zarn",
    "name": "blink",
    "workspaceJson": "{\"blocks\":{}}",
    "workspaceSha256": "ab",
    "generatedCode": "void setup() {}\nvoid loop() {}\n",
    "generatedCodeSha256": "cd",
    "board": "arduino:avr:uno",
    "boardPackageId": "arduino:avr",
    "boardOptionsJson": "{}",
    "blockCount": 3
  },
  "lock": {
    "path": "zarn.lock",
    "content": "lock v1\n",
    "sha256": "ef",
    "dependencies": [
      {
        "name": "Servo",
        "version": "1.2.1",
        "sourcePath": "/libs/Servo",
        "snapshotPath": "dependencies/Servo",
        "contentSha256": "01",
        "fileCount": 4,
        "totalBytes": 1024
      }
    ]
  },
  "environment": {
    "fqbn": "arduino:avr:uno",
    "coreId": "arduino:avr",
    "coreVersion": "1.8.6",
    "arduinoCliVersion": "1.0.4",
    "toolchainKey": "tk",
    "buildSignature": "bs",
    "compileProfile": "release",
    "optimization": "-Os"
  },
  "firmware": {
    "buildDirectory": "firmware/build",
    "manifestPath": "firmware/build/.zarn-upload-artifacts.json",
    "manifestSha256": "aa",
    "partition": null,
    "artifacts": [
      {
        "path": "firmware/build/blink.ino.hex",
        "role": "application",
        "flashAddress": null,
        "size": 2048,
        "sha256": "bb"
      }
    ]
  },
  "device": {
    "chip": null,
    "revision": null,
    "flashBytes": null,
    "psramBytes": null
  },
  "resources": {
    "flashUsedBytes": 924,
    "flashMaxBytes": 32256,
    "ramUsedBytes": 9,
    "ramMaxBytes": 2048,
    "warningCount": 0,
    "linkerMap": null
  },
  "logs": {
    "compilePath": "compile.log",
    "uploadPath": "upload.log"
  }
} 
	
)j",
     R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},"lock":{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},"device":{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},"resources":{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},"logs":{"compilePath":"compile.log","uploadPath":"upload.log"}})j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},"lock":{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},"device":{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},"resources":{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},"logs":{"compilePath":"compile.log","uploadPath":"upload.log"}} x)j",
     R"j(trailing characters at line 1 column 1412)j"},
    {"LastWorkingVersion", R"j({})j",
     R"j(missing field `schemaVersion` at line 1 column 2)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null}})j",
     R"j(missing field `lock` at line 1 column 1185)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"},"note":""})j",
     R"j(unknown field `note`, expected one of `schemaVersion`, `id`, `createdAt`, `verifiedAt`, `project`, `lock`, `environment`, `firmware`, `device`, `resources`, `logs` at line 1 column 1509)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"},"SchemaVersion":1})j",
     R"j(unknown field `SchemaVersion`, expected one of `schemaVersion`, `id`, `createdAt`, `verifiedAt`, `project`, `lock`, `environment`, `firmware`, `device`, `resources`, `logs` at line 1 column 1518)j"},
    {"LastWorkingVersion", R"j({"\u0069d":"x/y","schemaVersion":1,"createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j({"schemaVersion":1,"id":"x/y","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},"lock":{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},"device":{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},"resources":{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},"logs":{"compilePath":"compile.log","uploadPath":"upload.log"}})j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"},"id":"1765914556250-0123456789abcdef0123456789abcdef"})j",
     R"j(duplicate field `id` at line 1 column 1507)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":0,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j({"schemaVersion":0,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},"lock":{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},"device":{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},"resources":{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},"logs":{"compilePath":"compile.log","uploadPath":"upload.log"}})j"},
    {"LastWorkingVersion", R"j({"schemaVersion":2,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j({"schemaVersion":2,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},"lock":{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},"device":{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},"resources":{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},"logs":{"compilePath":"compile.log","uploadPath":"upload.log"}})j"},
    {"LastWorkingVersion", R"j({"schemaVersion":4294967295,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j({"schemaVersion":4294967295,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},"lock":{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},"device":{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},"resources":{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},"logs":{"compilePath":"compile.log","uploadPath":"upload.log"}})j"},
    {"LastWorkingVersion", R"j({"schemaVersion":4294967296,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 27)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":-1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j(invalid value: integer `-1`, expected u32 at line 1 column 19)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1.0,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j(invalid type: floating point `1.0`, expected u32 at line 1 column 20)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1e0,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j(invalid type: floating point `1.0`, expected u32 at line 1 column 20)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":"1","id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j(invalid type: string "1", expected u32 at line 1 column 20)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},"lock":{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},"device":{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},"resources":{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},"logs":{"compilePath":"compile.log","uploadPath":"upload.log"}})j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":null,"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j(invalid type: null, expected struct DeviceSnapshot at line 1 column 1230)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},"lock":{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},"device":{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},"resources":{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},"logs":{"compilePath":"compile.log","uploadPath":"upload.log"}})j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j(duplicate field `coreVersion` at line 1 column 808)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": "3"},"lock":[],"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": null},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j(invalid type: string "3", expected u32 at line 1 column 461)j"},
    {"LastWorkingVersion", R"j([1,"1765914556250-0123456789abcdef0123456789abcdef","2026-12-16T19:49:16.250Z","2026-12-16T19:49:16.250Z",{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},{"compilePath":"compile.log","uploadPath":"upload.log"}])j",
     R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},"lock":{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},"device":{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},"resources":{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},"logs":{"compilePath":"compile.log","uploadPath":"upload.log"}})j"},
    {"LastWorkingVersion", R"j([1,"1765914556250-0123456789abcdef0123456789abcdef","2026-12-16T19:49:16.250Z","2026-12-16T19:49:16.250Z",{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null}])j",
     R"j(invalid length 10, expected struct LastWorkingVersion with 11 elements at line 1 column 1238)j"},
    {"LastWorkingVersion", R"j([1,"1765914556250-0123456789abcdef0123456789abcdef","2026-12-16T19:49:16.250Z","2026-12-16T19:49:16.250Z",{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null},{"compilePath":"compile.log","uploadPath":"upload.log"},1])j",
     R"j(trailing characters at line 1 column 1295)j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": {"schemaVersion": 1, "fqbn": "esp32:esp32:esp32", "classifierId": "esp32-arduino-size-recipe-v2", "recordedAt": "2026-12-16T19:49:16.250Z", "mapFileName": "blink.ino.map", "mapSha256": "cc", "mapBytes": 4294967296, "programOutputBytes": 300000, "ramOutputBytes": 20000, "accountedProgramBytes": 300000, "accountedRamBytes": 20000, "groups": [{"id": "sketch", "label": "Sketch", "kind": "generated-code", "programBytes": 1000, "ramBytes": 10}]}},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath":"/p/blink.zarn","name":"blink","workspaceJson":"{\"blocks\":{}}","workspaceSha256":"ab","generatedCode":"void setup() {}\nvoid loop() {}\n","generatedCodeSha256":"cd","board":"arduino:avr:uno","boardPackageId":"arduino:avr","boardOptionsJson":"{}","blockCount":3},"lock":{"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024}]},"environment":{"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"},"firmware":{"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]},"device":{"chip":null,"revision":null,"flashBytes":null,"psramBytes":null},"resources":{"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":{"schemaVersion":1,"fqbn":"esp32:esp32:esp32","classifierId":"esp32-arduino-size-recipe-v2","recordedAt":"2026-12-16T19:49:16.250Z","mapFileName":"blink.ino.map","mapSha256":"cc","mapBytes":4294967296,"programOutputBytes":300000,"ramOutputBytes":20000,"accountedProgramBytes":300000,"accountedRamBytes":20000,"groups":[{"id":"sketch","label":"Sketch","kind":"generated-code","programBytes":1000,"ramBytes":10}]}},"logs":{"compilePath":"compile.log","uploadPath":"upload.log"}})j"},
    {"LastWorkingVersion", R"j({"schemaVersion":1,"id":"1765914556250-0123456789abcdef0123456789abcdef","createdAt":"2026-12-16T19:49:16.250Z","verifiedAt":"2026-12-16T19:49:16.250Z","project":{"originalPath": "/p/blink.zarn", "name": "blink", "workspaceJson": "{\"blocks\":{}}", "workspaceSha256": "ab", "generatedCode": "void setup() {}\nvoid loop() {}\n", "generatedCodeSha256": "cd", "board": "arduino:avr:uno", "boardPackageId": "arduino:avr", "boardOptionsJson": "{}", "blockCount": 3},"lock":{"path": "zarn.lock", "content": "lock v1\n", "sha256": "ef", "dependencies": [{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4, "totalBytes": 1024}]},"environment":{"fqbn": "arduino:avr:uno", "coreId": "arduino:avr", "coreVersion": "1.8.6", "arduinoCliVersion": "1.0.4", "toolchainKey": "tk", "buildSignature": "bs", "compileProfile": "release", "optimization": "-Os"},"firmware":{"buildDirectory": "firmware/build", "manifestPath": "firmware/build/.zarn-upload-artifacts.json", "manifestSha256": "aa", "partition": null, "artifacts": [{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]},"device":{"chip": null, "revision": null, "flashBytes": null, "psramBytes": null},"resources":{"flashUsedBytes": 924, "flashMaxBytes": 32256, "ramUsedBytes": 9, "ramMaxBytes": 2048, "warningCount": 0, "linkerMap": {"schemaVersion": 1, "fqbn": "esp32:esp32:esp32", "classifierId": "esp32-arduino-size-recipe-v2", "recordedAt": "2026-12-16T19:49:16.250Z", "mapFileName": "blink.ino.map", "mapSha256": "cc", "mapBytes": 4294967296, "programOutputBytes": 300000, "ramOutputBytes": 20000, "accountedProgramBytes": 300000, "accountedRamBytes": 20000, "groups": [{"id": "sketch", "label": "Sketch", "kind": "generated-code", "programBytes": 1000, "ramBytes": 10, "note": "x"}]}},"logs":{"compilePath": "compile.log", "uploadPath": "upload.log"}})j",
     R"j(unknown field `note`, expected one of `id`, `label`, `kind`, `programBytes`, `ramBytes` at line 1 column 1879)j"},
    {"LastWorkingVersion", R"j({
  "schemaVersion": 1,
  "id": "1765914556250-0123456789abcdef0123456789abcdef",
  "createdAt": "2026-12-16T19:49:16.250Z",
  "verifiedAt": "2026-12-16T19:49:16.250Z",
  "project": {
    "originalPath": "/p/blink.zarn",
    "name": "blink",
    "workspaceJson)j",
     R"j(EOF while parsing a string at line 9 column 18)j"},
    {"EnvironmentSnapshot", R"j(["arduino:avr:uno","arduino:avr",null,"1.0.4","tk","bs","release","-Os"])j",
     R"j({"fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"arduinoCliVersion":"1.0.4","toolchainKey":"tk","buildSignature":"bs","compileProfile":"release","optimization":"-Os"})j"},
    {"EnvironmentSnapshot", R"j(["arduino:avr:uno","arduino:avr","1.8.6","1.0.4","tk","bs","release"])j",
     R"j(invalid length 7, expected struct EnvironmentSnapshot with 8 elements at line 1 column 69)j"},
    {"EnvironmentSnapshot", R"j(["arduino:avr:uno","arduino:avr","1.8.6","1.0.4","tk","bs","release",])j",
     R"j(trailing comma at line 1 column 70)j"},
    {"LockSummary", R"j({"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[]})j",
     R"j({"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[]})j"},
    {"LockSummary", R"j({"path":"zarn.lock","content":"lock v1\n","sha256":"ef"})j",
     R"j(missing field `dependencies` at line 1 column 56)j"},
    {"LockSummary", R"j({"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":null})j",
     R"j(invalid type: null, expected a sequence at line 1 column 75)j"},
    {"LockSummary", R"j({"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[["Servo",null,"/s","d/s","01",1]]})j",
     R"j(invalid length 6, expected struct DependencySnapshot with 7 elements at line 1 column 104)j"},
    {"LockSummary", R"j({"path":"zarn.lock","content":"lock v1\n","sha256":"ef","dependencies":[{"name": "Servo", "version": "1.2.1", "sourcePath": "/libs/Servo", "snapshotPath": "dependencies/Servo", "contentSha256": "01", "fileCount": 4294967296, "totalBytes": 1024}]})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 223)j"},
    {"LogSnapshot", R"j({"compileLog":"compile.log"})j",
     R"j(unknown field `compileLog`, expected `compilePath` or `uploadPath` at line 1 column 13)j"},
    {"LogSnapshot", R"j(["compile.log"])j",
     R"j(invalid length 1, expected struct LogSnapshot with 2 elements at line 1 column 15)j"},
    {"DependencySnapshot", R"j(["Servo",null,"/s","d/s","01",1,2])j",
     R"j({"name":"Servo","version":null,"sourcePath":"/s","snapshotPath":"d/s","contentSha256":"01","fileCount":1,"totalBytes":2})j"},
    {"DependencySnapshot", R"j({"name":"Servo","version":"1.2.1","sourcePath":"/libs/Servo","snapshotPath":"dependencies/Servo","contentSha256":"01","fileCount":4,"totalBytes":1024,"Name":"x"})j",
     R"j(unknown field `Name`, expected one of `name`, `version`, `sourcePath`, `snapshotPath`, `contentSha256`, `fileCount`, `totalBytes` at line 1 column 156)j"},
};
// clang-format on

// clang-format off
const DocumentCase k_version_snapshot_cases[] = {
    {"DeviceSnapshot", R"j({})j",
     R"j({"chip":null,"revision":null,"flashBytes":null,"psramBytes":null})j"},
    {"DeviceSnapshot", R"j([])j",
     R"j(invalid length 0, expected struct DeviceSnapshot with 4 elements at line 1 column 2)j"},
    {"DeviceSnapshot", R"j([null,null,null,null])j",
     R"j({"chip":null,"revision":null,"flashBytes":null,"psramBytes":null})j"},
    {"DeviceSnapshot", R"j({"mac":"00"})j",
     R"j(unknown field `mac`, expected one of `chip`, `revision`, `flashBytes`, `psramBytes` at line 1 column 6)j"},
    {"DeviceSnapshot", R"j({"FlashBytes":4194304})j",
     R"j(unknown field `FlashBytes`, expected one of `chip`, `revision`, `flashBytes`, `psramBytes` at line 1 column 13)j"},
    {"DeviceSnapshot", R"j({"chip":null,"flashBytes":18446744073709551615})j",
     R"j({"chip":null,"revision":null,"flashBytes":18446744073709551615,"psramBytes":null})j"},
    {"DeviceSnapshot", R"j({"chip":"ESP32-D0WD","chip":"ESP32-D0WD"})j",
     R"j(duplicate field `chip` at line 1 column 27)j"},
    {"DeviceSnapshot", R"j({"flashBytes":-1})j",
     R"j(invalid value: integer `-1`, expected u64 at line 1 column 16)j"},
    {"FirmwareSnapshot", R"j({"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","artifacts":[{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]})j",
     R"j({"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]})j"},
    {"FirmwareSnapshot", R"j({"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":{"path": "firmware/partitions.csv", "sha256": "dd"},"artifacts":[{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]})j",
     R"j({"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":{"path":"firmware/partitions.csv","sha256":"dd"},"artifacts":[{"path":"firmware/build/blink.ino.hex","role":"application","flashAddress":null,"size":2048,"sha256":"bb"}]})j"},
    {"FirmwareSnapshot", R"j({"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":{"path": "p"},"artifacts":[{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]})j",
     R"j(missing field `sha256` at line 1 column 142)j"},
    {"FirmwareSnapshot", R"j(["firmware/build","firmware/build/.zarn-upload-artifacts.json","aa",[]])j",
     R"j(invalid length 0, expected struct PartitionSnapshot with 2 elements at line 1 column 70)j"},
    {"FirmwareSnapshot", R"j(["firmware/build","firmware/build/.zarn-upload-artifacts.json","aa",null,[["a.bin","app","0x10000",1,"ee"]]])j",
     R"j({"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path":"a.bin","role":"app","flashAddress":"0x10000","size":1,"sha256":"ee"}]})j"},
    {"FirmwareSnapshot", R"j({"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null})j",
     R"j(missing field `artifacts` at line 1 column 134)j"},
    {"FirmwareSnapshot", R"j({"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[]})j",
     R"j({"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[]})j"},
    {"FirmwareSnapshot", R"j({"buildDirectory":null,"manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 2048, "sha256": "bb"}]})j",
     R"j(invalid type: null, expected a string at line 1 column 22)j"},
    {"FirmwareSnapshot", R"j({"buildDirectory":"firmware/build","manifestPath":"firmware/build/.zarn-upload-artifacts.json","manifestSha256":"aa","partition":null,"artifacts":[{"path": "firmware/build/blink.ino.hex", "role": "application", "flashAddress": null, "size": 1.5, "sha256": "bb"}]})j",
     R"j(invalid type: floating point `1.5`, expected u64 at line 1 column 244)j"},
    {"FirmwareArtifactSnapshot", R"j(["a.bin","app",null,1])j",
     R"j(invalid length 4, expected struct FirmwareArtifactSnapshot with 5 elements at line 1 column 22)j"},
    {"ResourceSnapshot", R"j([924,32256,9,2048,0])j",
     R"j({"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":null})j"},
    {"ResourceSnapshot", R"j([924,32256,9,2048])j",
     R"j(invalid length 4, expected struct ResourceSnapshot with 6 elements at line 1 column 18)j"},
    {"ResourceSnapshot", R"j([924,32256,9,2048,0,null,1])j",
     R"j(trailing characters at line 1 column 26)j"},
    {"ResourceSnapshot", R"j({"warningCount":4294967295,"flashUsedBytes":18446744073709551615})j",
     R"j({"flashUsedBytes":18446744073709551615,"flashMaxBytes":null,"ramUsedBytes":null,"ramMaxBytes":null,"warningCount":4294967295,"linkerMap":null})j"},
    {"ResourceSnapshot", R"j({"warningCount":4294967296})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 26)j"},
    {"ResourceSnapshot", R"j({"warningCount":0,"ramUsedBytes":1.5})j",
     R"j(invalid type: floating point `1.5`, expected u64 at line 1 column 36)j"},
    {"ResourceSnapshot", R"j({"warningCount":0,"ramMaxBytes":-1})j",
     R"j(invalid value: integer `-1`, expected u64 at line 1 column 34)j"},
    {"ResourceSnapshot", R"j({"flashUsedBytes":null})j",
     R"j(missing field `warningCount` at line 1 column 23)j"},
    {"ResourceSnapshot", R"j({"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":{"schemaVersion": 1, "classifierId": "esp32-arduino-size-recipe-v2", "recordedAt": "2026-12-16T19:49:16.250Z", "mapFileName": "blink.ino.map", "mapSha256": "cc", "mapBytes": 4294967296, "programOutputBytes": 300000, "ramOutputBytes": 20000, "accountedProgramBytes": 300000, "accountedRamBytes": 20000}})j",
     R"j(missing field `fqbn` at line 1 column 410)j"},
    {"ResourceSnapshot", R"j({"flashUsedBytes":924,"flashMaxBytes":32256,"ramUsedBytes":9,"ramMaxBytes":2048,"warningCount":0,"linkerMap":{"schemaVersion": 1, "fqbn": "esp32:esp32:esp32", "classifierId": "esp32-arduino-size-recipe-v2", "recordedAt": "2026-12-16T19:49:16.250Z", "mapFileName": "blink.ino.map", "mapSha256": "cc", "mapBytes": 4294967296, "programOutputBytes": 300000, "ramOutputBytes": 20000, "accountedProgramBytes": 300000, "accountedRamBytes": 20000, "groups": [{"id": "sketch", "label": "Sketch", "kind": "whatever", "programBytes": -1, "ramBytes": 10}]}})j",
     R"j(invalid value: integer `-1`, expected u64 at line 1 column 525)j"},
    {"PartitionSnapshot", R"j(["p"])j",
     R"j(invalid length 1, expected struct PartitionSnapshot with 2 elements at line 1 column 5)j"},
};
// clang-format on

TEST(StateDocuments, LastWorkingVersions) {
    check(k_last_working_version_cases);
}
// These rows read the nested records of a last working version on their own, under their own
// catalog names. That keeps the inputs short and the columns easy to count by hand. In
// {"mac":"00"} the unknown name ends at column 6, and in {"chip":"ESP32-D0WD","chip":"ESP32-D0WD"}
// the repeated name ends at column 27. Faults in a name are placed at the end of the name, and
// faults in a number at its last digit.
TEST(StateDocuments, FirmwareDeviceAndResourceSnapshots) {
    // Optional members may be left out of an object, but the array form counts values:
    // DeviceSnapshot accepts {} and refuses []. ResourceSnapshot is looser at its end: five of six
    // values are accepted and linkerMap becomes null, while four give "invalid length 4". Array
    // values are matched by position, so in a FirmwareSnapshot array without a partition the
    // artifact list [] is read as the partition and fails with "invalid length 0, expected struct
    // PartitionSnapshot with 2 elements". The byte counts are 64-bit, and warningCount is 32-bit.
    check(k_version_snapshot_cases);
}

// "baseline.json" is indented; the command result is the same record compact.
TEST(StateDocuments, BaselineIsIndentedAndReadsBackEqual) {
    // The record is filled by hand instead of being read from a text, so that the values written
    // are known without relying on the reader. Between them the values below mix present and
    // absent optional members, the largest 32-bit and 64-bit numbers, and strings that need
    // escaping. Writing and reading have to bring all of them back unchanged for the two
    // comparisons at the end to hold.
    LastWorkingVersion version;
    // The constant is used here, but the check of the baseline's first line expects the written
    // number 1. Raising the constant makes that check fail, and the literal then has to be raised
    // with it.
    version.schema_version = k_last_working_version_schema_version;
    // To the reader and the writer an id is plain text; a row above even reads "x/y" as one. The
    // part up to the hyphen appears again in the check of how the baseline starts, so the two have
    // to be changed together.
    version.id = "1765914556250-0123456789abcdef0123456789abcdef";
    // The chained assignment gives both members the same text. The times are strings in the record
    // and are not parsed on reading, so equality after the round trip is equality of the text,
    // down to the milliseconds and the final Z.
    version.created_at = version.verified_at = "2026-12-16T19:49:16.250Z";
    // The values are given by position, in the same order as the members in the JSON tables, so a
    // member inserted into the middle of ProjectSnapshot would shift the ones after it. The
    // compiler would not notice a shift between two neighbouring strings. The empty text is
    // boardPackageId, which is written as "" and not as null. The workspace and the code carry
    // quotes and a line break, which have to be escaped in the file and restored on reading.
    version.project = {"/p/blink.zarn",
                       "blink",
                       "{\"blocks\":{}}",
                       "ab",
                       "void loop() {}\n",
                       "cd",
                       "arduino:avr:uno",
                       "",
                       "{}",
                       3};
    // The lock content holds quotes, a line break and a letter outside ASCII, so the round trip
    // covers escaping as well as longer UTF-8 characters. The inner braces make a list with one
    // dependency of seven values. Its version is std::nullopt, which stands for a dependency
    // without a known version and is written as null; a row above reads the same case from
    // ["Servo",null,"/s","d/s","01",1,2].
    version.lock = {"zarn.lock",
                    "lock \"v1\"\n\u00e9",
                    "ef",
                    {{"Servo", std::nullopt, "/l/Servo", "d/Servo", "01", 4, 1024}}};
    // Eight values by position. The third, coreVersion, is left absent on purpose of the later
    // check that looks for "coreVersion": null in the indented text; giving it a version here
    // would make that check fail.
    version.environment = {"arduino:avr:uno", "arduino:avr", std::nullopt, "1.0.4", "tk", "bs",
                           "release",         "-Os"};
    // This record has a partition, where the first table row of FirmwareSnapshot has none, so the
    // optional nested record is written and read in its present form. The artifact size is
    // UINT64_MAX, 18446744073709551615. A 64-bit floating-point number cannot hold that value and
    // would round it to 18446744073709551616, so a reader or writer that took sizes through a
    // double would break the equality below.
    version.firmware = {"firmware/build",
                        "firmware/build/m.json",
                        "aa",
                        PartitionSnapshot{"p.csv", "dd"},
                        {{"firmware/build/a.bin", "app", "0x10000", UINT64_MAX, "bb"}}};
    // Present and absent members alternate: chip and flashBytes have values, revision and
    // psramBytes have none. A read that moved a value to its neighbour, or turned an absent number
    // into 0, would compare unequal. 4194304 is 4 * 1024 * 1024, that is 4 MiB.
    version.device = {"ESP32-D0WD", std::nullopt, 4194304, std::nullopt};
    // The used RAM is absent while the RAM limit is 2048, which shows that the two are independent
    // of each other. warningCount is UINT32_MAX, 4294967295, the largest value the reader accepts
    // for it; one more is an error in the table above. The linker map has twelve values, the last
    // of them a list of groups. Its byte counts are 1 to 5 and the group's are 6 and 7, all
    // different, so a count read into the wrong member shows up in the comparison.
    version.resources = {924,
                         32256,
                         std::nullopt,
                         2048,
                         UINT32_MAX,
                         engine::documents::LinkerMapSummary{1,
                                                             "esp32:esp32:esp32",
                                                             "c",
                                                             "t",
                                                             "a.map",
                                                             "cc",
                                                             1,
                                                             2,
                                                             3,
                                                             4,
                                                             5,
                                                             {{"core", "Core", "core", 6, 7}}}};
    // By position the first path is compilePath and the second uploadPath. The array form of
    // LogSnapshot in the table above uses the same order and refuses a single value, since neither
    // path is optional.
    version.logs = {"compile.log", "upload.log"};

    // The text is kept in a variable because it is used four ways: it is searched, read back, and
    // printed when one of the layout checks fails. It is the indented form; the compact form of
    // the same record is made separately in the last line of the test.
    std::string baseline = serialize_last_working_version(version);
    // Fixes the layout by its first lines: a line break after the opening brace, two spaces of
    // indentation, one space after a colon, and schemaVersion before id. The expected text stops
    // after the hyphen in the id, so the rest of the id is not looked at here. On failure the
    // complete text is printed, since a plain true or false would not show what differed.
    EXPECT_TRUE(baseline.starts_with("{\n  \"schemaVersion\": 1,\n  \"id\": \"1765914556250-")) << baseline;
    // Finds the member inside environment, one level down, hence four spaces in place of two. It
    // proves two things together: nested records are indented further, and an absent optional
    // member is written as null and not left out. The leading and trailing line breaks make sure
    // that the member has a line to itself.
    EXPECT_NE(baseline.find("\n    \"coreVersion\": null,\n"), std::string::npos) << baseline;
    // Reads the indented text back and compares it with the record built above, member by member
    // through the record's equality. The Result is compared directly, without a separate has_value
    // check. This is the step that covers the values the layout checks do not look at, such as
    // UINT64_MAX in the artifact and the escaped lock content.
    EXPECT_EQ(deserialize_last_working_version(baseline), version);
    // json::serialize gives the compact form, without line breaks or indentation. The same reader
    // takes it and arrives at the same record, so the indentation carries no meaning and either
    // form may be handed to deserialize_last_working_version.
    EXPECT_EQ(deserialize_last_working_version(json::serialize(version)), version);
}

// clang-format off
const DocumentCase k_transaction_metadata_cases[] = {
    {"TransactionMetadata", R"j({
  "schemaVersion": 1,
  "token": "0123456789abcdef0123456789abcdef",
  "state": "prepared",
  "operation": "upgrade",
  "scopeId": "arduino_avr_uno",
  "packageId": "zarn.servo",
  "packageName": "Servo blocks",
  "installedFromVersion": "1.0.0",
  "installedFromContentSha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "projectFromVersion": "1.0.0",
  "projectFromContentSha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "toVersion": "1.1.0",
  "toContentSha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "migrationManifest": {
    "steps": [
      {
        "rename": {
          "from": "a",
          "to": "b"
        }
      }
    ],
    "empty": {},
    "none": []
  },
  "migrationManifestSha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "projectPath": "/home/u/Documents/Zarn/blink/blink.zarn",
  "projectDiskSha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
  "requiresProjectMigration": true,
  "hadInstalledPackage": true,
  "createdAt": "2026-12-16T19:49:16.250Z",
  "expiresAt": "2026-12-16T20:19:16.250Z"
})j",
     R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"upgrade","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":"1.0.0","installedFromContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","projectFromVersion":"1.0.0","projectFromContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":{"steps":[{"rename":{"from":"a","to":"b"}}],"empty":{},"none":[]},"migrationManifestSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":true,"hadInstalledPackage":true,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j({"expiresAt":"2026-12-16T20:19:16.250Z","createdAt":"2026-12-16T19:49:16.250Z","hadInstalledPackage":false,"requiresProjectMigration":false,"projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","migrationManifestSha256":null,"migrationManifest":null,"toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","toVersion":"1.1.0","projectFromContentSha256":null,"projectFromVersion":null,"installedFromContentSha256":null,"installedFromVersion":null,"packageName":"Servo blocks","packageId":"zarn.servo","scopeId":"arduino_avr_uno","operation":"new-install","state":"prepared","token":"0123456789abcdef0123456789abcdef","schemaVersion":1})j",
     R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z","Token":"x","comment":{"a":[]}})j",
     R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z","migrationManifest":null})j",
     R"j(duplicate field `migrationManifest` at line 1 column 771)j"},
    {"TransactionMetadata", R"j({"to\u006ben":"0123456789abcdef0123456789abcdef","schemaVersion":1,"state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":"","migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":"","migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":[],"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":[],"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":"plan","migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":"plan","migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":0,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":0,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":null,"installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j(invalid type: null, expected a string at line 1 column 178)j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":1,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j(invalid type: integer `1`, expected a boolean at line 1 column 641)j"},
    {"TransactionMetadata", R"j({"schemaVersion":0,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j({"schemaVersion":0,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j({"schemaVersion":4294967295,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j({"schemaVersion":4294967295,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j({"schemaVersion":4294967296,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 27)j"},
    {"TransactionMetadata", R"j({"schemaVersion":-1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j(invalid value: integer `-1`, expected u32 at line 1 column 19)j"},
    {"TransactionMetadata", R"j({"schemaVersion":1.0,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j(invalid type: floating point `1.0`, expected u32 at line 1 column 20)j"},
    {"TransactionMetadata", R"j({"schemaVersion":"1","token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j(invalid type: string "1", expected u32 at line 1 column 20)j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":{"identical":null},"scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"identical","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"Identical","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j(unknown variant `Identical`, expected one of `new-install`, `upgrade`, `install-and-migrate`, `project-migration-only`, `package-only`, `identical` at line 1 column 104)j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":{"identical":null,"upgrade":null},"scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j(expected value at line 1 column 110)j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":null,"scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j(expected value at line 1 column 94)j"},
    {"TransactionMetadata", R"j([1,"0123456789abcdef0123456789abcdef","prepared","upgrade","arduino_avr_uno","zarn.servo","Servo blocks","1.0.0","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","1.0.0","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","1.1.0","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",{"steps":[{"rename":{"from":"a","to":"b"}}],"empty":{},"none":[]},"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","/home/u/Documents/Zarn/blink/blink.zarn","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",true,true,"2026-12-16T19:49:16.250Z","2026-12-16T20:19:16.250Z"])j",
     R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"upgrade","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":"1.0.0","installedFromContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","projectFromVersion":"1.0.0","projectFromContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":{"steps":[{"rename":{"from":"a","to":"b"}}],"empty":{},"none":[]},"migrationManifestSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":true,"hadInstalledPackage":true,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j"},
    {"TransactionMetadata", R"j([1,"0123456789abcdef0123456789abcdef","prepared","upgrade","arduino_avr_uno","zarn.servo","Servo blocks","1.0.0","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","1.0.0","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","1.1.0","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",{"steps":[{"rename":{"from":"a","to":"b"}}],"empty":{},"none":[]},"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","/home/u/Documents/Zarn/blink/blink.zarn","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",true,true,"2026-12-16T19:49:16.250Z"])j",
     R"j(invalid length 20, expected struct TransactionMetadata with 21 elements at line 1 column 609)j"},
    {"TransactionMetadata", R"j([1,"0123456789abcdef0123456789abcdef","prepared","upgrade","arduino_avr_uno","zarn.servo","Servo blocks","1.0.0","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","1.0.0","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","1.1.0","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",{"steps":[{"rename":{"from":"a","to":"b"}}],"empty":{},"none":[]},"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","/home/u/Documents/Zarn/blink/blink.zarn","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",true,true,"2026-12-16T19:49:16.250Z","2026-12-16T20:19:16.250Z",null])j",
     R"j(trailing characters at line 1 column 637)j"},
    {"TransactionMetadata", R"j([1,"0123456789abcdef0123456789abcdef","prepared","new-install","arduino_avr_uno","zarn.servo","Servo blocks",null,null,null,null,"1.1.0","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"])j",
     R"j(invalid length 13, expected struct TransactionMetadata with 21 elements at line 1 column 204)j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j(missing field `token` at line 1 column 690)j"},
    {"TransactionMetadata", R"j()j" "\xEF\xBB\xBF" R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"})j",
     R"j(expected value at line 1 column 1)j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"2026-12-16T19:49:16.250Z","expiresAt":"2026-12-16T20:19:16.250Z"}
})j",
     R"j(trailing characters at line 2 column 1)j"},
    {"TransactionMetadata", R"j({
  "schemaVersion": 1,
  "token": "0123456789abcdef0123456789abcdef",
  "state": "prepared",
  "operation": "new-install",
  "scopeId": "arduino_avr_uno",
  "packageId": "zarn.servo",
  "packageName": "Servo blocks",
  "installedFromVersion": null,
  "installedFromContentSha256": null,
  "projectFromVersion": null,
  "projectFromContentSha256": null,
  "toVersion": "1.1.0",
  "toContentSha256": ")j",
     R"j(EOF while parsing a string at line 14 column 22)j"},
    {"TransactionMetadata", R"j({"schemaVersion":1,"token":"TOKEN","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"latest","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"yesterday","expiresAt":""})j",
     R"j({"schemaVersion":1,"token":"TOKEN","state":"prepared","operation":"new-install","scopeId":"arduino_avr_uno","packageId":"zarn.servo","packageName":"Servo blocks","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"latest","toContentSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/home/u/Documents/Zarn/blink/blink.zarn","projectDiskSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","requiresProjectMigration":false,"hadInstalledPackage":false,"createdAt":"yesterday","expiresAt":""})j"},
};
// clang-format on

TEST(StateDocuments, MigrationTransactions) {
    // migrationManifest holds any JSON value: "", [], "plan" and 0 come back as given, and both
    // null and a missing member are written as null. It counts as a member even when null, so
    // giving it twice is a duplicate. Unknown members are skipped, including Token with a capital
    // letter. operation must be one of six names, in plain form or as {"identical":null}. token,
    // toVersion and the times are not judged, so "TOKEN", "latest" and "yesterday" pass. A byte
    // order mark before the brace is an error at column 1.
    check(k_transaction_metadata_cases);
}

// "transaction.json": all 21 members in order, the plan indented with the rest, no final line break.
TEST(StateDocuments, TransactionDocumentIsIndentedWithEveryMember) {
    // Only three members are set below. The others keep what a new TransactionMetadata holds, and
    // the checks make part of that visible: expiresAt is written as an empty string and
    // migrationManifestSha256 as null. A different default for either would change the expected
    // texts.
    TransactionMetadata transaction;
    // Set explicitly, as a record read from a file carries its own number and the reader accepts
    // others: rows above read 0 and 4294967295 without complaint. Comparing the number with the
    // supported version is not part of reading.
    transaction.schema_version = k_transaction_metadata_schema_version;
    // An enumerator of several words is the interesting case, because its C++ name has underscores
    // and its JSON name has hyphens: install_and_migrate becomes "install-and-migrate". A mere
    // copy of the C++ name would be refused on reading as an unknown variant.
    transaction.operation = MigrationOperation::install_and_migrate;
    // The plan is parsed from text, since it is free-form JSON and not a record of its own. The
    // result of json::parse is dereferenced at once, which relies on the literal being valid JSON.
    // The value is chosen for its layout: an object with a list, in it an object with an empty
    // list, and next to it an empty object. That gives three levels of indentation and both kinds
    // of empty container.
    transaction.migration_manifest = *json::parse(R"({"steps":[{"to":[]}],"none":{}})");
    // Writing goes through the function made for this document, not through json::serialize,
    // because the indentation is what the checks below are about.
    std::string text = serialize_transaction_metadata(transaction);
    // Looks for the operation on a line of its own, with two spaces before it and a comma after
    // it. The name has to be the hyphenated one, as this is the text the reader matches against
    // its list of variants.
    EXPECT_NE(text.find("  \"operation\": \"install-and-migrate\",\n"), std::string::npos) << text;
    // Each level adds two spaces: the member migrationManifest stands at 2, steps and none at 4,
    // the object in the list at 6 and its member to at 8. Empty containers stay on one line, as []
    // and {}, without a line break between the brackets. The expected text runs on to
    // migrationManifestSha256, which shows that the plan is followed directly by the next member
    // of the record and that an absent hash is written as null.
    EXPECT_NE(
        text.find(
            "  \"migrationManifest\": {\n    \"steps\": [\n      {\n        \"to\": []\n      }\n    ],\n"
            "    \"none\": {}\n  },\n  \"migrationManifestSha256\": null,\n"),
        std::string::npos)
        << text;
    // expiresAt is the last of the members, so it has no comma, and the closing brace is the last
    // character of the file. The value is empty because the test did not set it. A member added
    // after expiresAt would have to be entered here.
    EXPECT_TRUE(text.ends_with("\n  \"expiresAt\": \"\"\n}")) << text;
    // The free-form plan takes part in this comparison too, so it has to survive as a value: the
    // empty list and the empty object must come back as a list and an object, neither dropped nor
    // turned into null. The members left at their defaults have to return equal as well.
    EXPECT_EQ(deserialize_transaction_metadata(text), transaction);
}

// clang-format off
const DocumentCase k_project_submission_cases[] = {
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","compileState":"passed","dependencyLockAvailable":true,"dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j({"projectName":"blink","blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"passed","compileRecordedAt":null,"flashUsedBytes":null,"flashTotalBytes":null,"ramUsedBytes":null,"ramTotalBytes":null,"dependencyLockAvailable":true,"dependencyLockSha256":null,"dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j"},
    {"ProjectSubmissionSummary", R"j({"healthInfoCount":0,"healthErrorCount":0,"healthWarningCount":1,"healthPassCount":5,"healthSummary":"无确定错误，1 个警告","checkpointCount":2,"hardwarePsramBytes":null,"hardwareFlashBytes":32768,"hardwareChip":"ATmega328P","hardwareState":"verified","dependenciesAllVersioned":true,"dependencyCount":1,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyLockAvailable":true,"ramTotalBytes":2048,"ramUsedBytes":9,"flashTotalBytes":32256,"flashUsedBytes":924,"compileRecordedAt":"2026-12-16T19:49:16.250Z","compileState":"passed","coreVersion":"1.8.6","coreId":"arduino:avr","fqbn":"arduino:avr:uno","boardPackageId":"arduino:avr","boardId":"uno","boardName":"Arduino Uno","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","blockCount":3,"projectName":"blink"})j",
     R"j({"projectName":"blink","blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":null,"hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j({"projectName":"blink","blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":null,"hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":null,"boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j(invalid type: null, expected a string at line 1 column 228)j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0,"ProjectName":"x"})j",
     R"j(unknown field `ProjectName`, expected one of `projectName`, `blockCount`, `workspaceSha256`, `generatedCodeSha256`, `boardName`, `boardId`, `boardPackageId`, `fqbn`, `coreId`, `coreVersion`, `compileState`, `compileRecordedAt`, `flashUsedBytes`, `flashTotalBytes`, `ramUsedBytes`, `ramTotalBytes`, `dependencyLockAvailable`, `dependencyLockSha256`, `dependencyCount`, `dependenciesAllVersioned`, `hardwareState`, `hardwareChip`, `hardwareFlashBytes`, `hardwarePsramBytes`, `checkpointCount`, `healthSummary`, `healthPassCount`, `healthWarningCount`, `healthErrorCount`, `healthInfoCount` at line 1 column 955)j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0,"coreVersion":null,"coreVersion":"1.0.0"})j",
     R"j(duplicate field `coreVersion` at line 1 column 952)j"},
    {"ProjectSubmissionSummary", R"j({"blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j(missing field `projectName` at line 1 column 895)j"},
    {"ProjectSubmissionSummary", R"j(["blink",3,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","Arduino Uno","uno","arduino:avr","arduino:avr:uno","arduino:avr","1.8.6","passed","2026-12-16T19:49:16.250Z",924,32256,9,2048,true,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",1,true,"verified","ATmega328P",32768,null,2,"无确定错误，1 个警告",5,1,0,0])j",
     R"j({"projectName":"blink","blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j"},
    {"ProjectSubmissionSummary", R"j(["blink",3,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","Arduino Uno","uno","arduino:avr","arduino:avr:uno","arduino:avr","1.8.6","passed","2026-12-16T19:49:16.250Z",924,32256,9,2048,true,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",1,true,"verified","ATmega328P",32768,null,2,"无确定错误，1 个警告",5,1,0])j",
     R"j(invalid length 29, expected struct ProjectSubmissionSummary with 30 elements at line 1 column 426)j"},
    {"ProjectSubmissionSummary", R"j(["blink",3,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","Arduino Uno","uno","arduino:avr","arduino:avr:uno","arduino:avr","1.8.6","passed","2026-12-16T19:49:16.250Z",924,32256,9,2048,true,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",1,true,"verified","ATmega328P",32768,null,2,"无确定错误，1 个警告",5,1,0,0,0])j",
     R"j(trailing characters at line 1 column 429)j"},
    {"ProjectSubmissionSummary", R"j(["blink",3,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","Arduino Uno","uno","arduino:avr","arduino:avr:uno","arduino:avr","1.8.6","passed","2026-12-16T19:49:16.250Z",924,32256,9,2048,true,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",1,true,"verified","ATmega328P",32768,null,2,"无确定错误，1 个警告",5,1,0,0,])j",
     R"j(trailing comma at line 1 column 429)j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0,})j",
     R"j(trailing comma at line 1 column 943)j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":0,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j({"projectName":"blink","blockCount":0,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":18446744073709551615,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j({"projectName":"blink","blockCount":18446744073709551615,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":-1,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j(invalid value: integer `-1`, expected u64 at line 1 column 38)j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":1.5,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j(invalid type: floating point `1.5`, expected u64 at line 1 column 39)j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":1e3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j(invalid type: floating point `1000.0`, expected u64 at line 1 column 39)j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":18446744073709551616,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j(invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 56)j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":"3","workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j(invalid type: string "3", expected u64 at line 1 column 39)j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"blink","blockCount":3,"workspaceSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","generatedCodeSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":"1.8.6","compileState":"passed","compileRecordedAt":"2026-12-16T19:49:16.250Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":1,"dependencyLockSha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"verified","hardwareChip":"ATmega328P","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"无确定错误，1 个警告","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j(invalid type: integer `1`, expected a boolean at line 1 column 536)j"},
    {"ProjectSubmissionSummary", R"j({"projectName":"","blockCount":3,"workspaceSha256":"","generatedCodeSha256":"","boardName":"","boardId":"","boardPackageId":"","fqbn":"","coreId":"","coreVersion":"","compileState":"","compileRecordedAt":"","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"","hardwareChip":"","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j",
     R"j({"projectName":"","blockCount":3,"workspaceSha256":"","generatedCodeSha256":"","boardName":"","boardId":"","boardPackageId":"","fqbn":"","coreId":"","coreVersion":"","compileState":"","compileRecordedAt":"","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"","hardwareChip":"","hardwareFlashBytes":32768,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":0})j"},
    {"ProjectSubmissionSummary", R"j(true)j",
     R"j(invalid type: boolean `true`, expected struct ProjectSubmissionSummary at line 1 column 4)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":"generated_source","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})j",
     R"j(missing field `redacted` at line 1 column 144)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","size":220,"redacted":false})j",
     R"j(missing field `role` at line 1 column 59)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":"generated_source","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":null})j",
     R"j(invalid type: null, expected a boolean at line 1 column 159)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":"generated_source","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":0})j",
     R"j(invalid type: integer `0`, expected a boolean at line 1 column 156)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":"generated_source","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":"false"})j",
     R"j(invalid type: string "false", expected a boolean at line 1 column 162)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":"generated-source","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j",
     R"j(unknown variant `generated-source`, expected one of `acceptance_report`, `printable_report`, `editable_project`, `generated_source`, `dependency_lock`, `build_evidence` at line 1 column 56)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":"GENERATED_SOURCE","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j",
     R"j(unknown variant `GENERATED_SOURCE`, expected one of `acceptance_report`, `printable_report`, `editable_project`, `generated_source`, `dependency_lock`, `build_evidence` at line 1 column 56)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":"","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j",
     R"j(unknown variant ``, expected one of `acceptance_report`, `printable_report`, `editable_project`, `generated_source`, `dependency_lock`, `build_evidence` at line 1 column 40)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":null,"size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j",
     R"j(expected value at line 1 column 39)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":1,"size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j",
     R"j(expected value at line 1 column 39)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":["generated_source"],"size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j",
     R"j(expected value at line 1 column 39)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":{"build_evidence":null},"size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j",
     R"j({"path":"source/generated.ino","role":"build_evidence","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":"generated_source","size":0,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j",
     R"j({"path":"source/generated.ino","role":"generated_source","size":0,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":"generated_source","size":1e3,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j",
     R"j(invalid type: floating point `1000.0`, expected u64 at line 1 column 67)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":"generated_source","size":-1,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j",
     R"j(invalid value: integer `-1`, expected u64 at line 1 column 66)j"},
    {"ProjectSubmissionFileRecord", R"j({"path":"source/generated.ino","role":"generated_source","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false,"note":""})j",
     R"j(unknown field `note`, expected one of `path`, `role`, `size`, `sha256`, `redacted` at line 1 column 167)j"},
    {"ProjectSubmissionFileRecord", R"j(["source/generated.ino","generated_source",220,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",false])j",
     R"j({"path":"source/generated.ino","role":"generated_source","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false})j"},
    {"ProjectSubmissionFileRecord", R"j(["source/generated.ino","generated_source",220,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"])j",
     R"j(invalid length 4, expected struct ProjectSubmissionFileRecord with 5 elements at line 1 column 114)j"},
    {"ProjectSubmissionFileRecord", R"j(["source/generated.ino","generated_source",220,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",false,1])j",
     R"j(trailing characters at line 1 column 121)j"},
    {"ProjectSubmissionFileRecord[]", R"j([])j",
     R"j([])j"},
    {"ProjectSubmissionFileRecord[]", R"j([{"path":"report/project-acceptance.json","role":"acceptance_report","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false},["source/generated.ino","generated_source",220,"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",false]])j",
     R"j([{"path":"report/project-acceptance.json","role":"acceptance_report","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false},{"path":"source/generated.ino","role":"generated_source","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false}])j"},
    {"ProjectSubmissionFileRecord[]", R"j([{"path":"source/generated.ino","role":"generated_source","size":220,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false},{"path":"source/generated.ino","role":"generated_source","sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","redacted":false}])j",
     R"j(missing field `size` at line 1 column 313)j"},
    {"ProjectSubmissionFileRecord[]", R"j({"files":[]})j",
     R"j(invalid type: map, expected a sequence at line 1 column 0)j"},
};
// clang-format on

TEST(StateDocuments, SubmissionSummariesAndFileRecords) {
    // Here blockCount is 64-bit: 18446744073709551615 passes, while one more no longer fits an
    // integer and is reported as the floating-point number 1.8446744073709552e19. Columns count
    // bytes, not characters. The healthSummary text has 11 characters but 29 bytes in UTF-8, nine
    // of them taking three bytes each, so the array with 29 values ends at column 426. The row
    // without projectName and fqbn reports projectName, the earlier one. File roles are written
    // with underscores, and a hyphen or capitals make an unknown variant.
    check(k_project_submission_cases);
}

// The package inspection trusts a summary only when all 30 members equal those derived afresh.
TEST(StateDocuments, SummariesDifferWhenAnySingleMemberDiffers) {
    // Starts from a summary with default members and sets three of them. The test then changes one
    // member at a time in the JSON form and reads it back, so it does not need a line of code for
    // each member: a member added to the record takes part by itself, once the count below is
    // raised.
    ProjectSubmissionSummary summary;
    // One string is given a value so that the string case works on ordinary text, "blink", and not
    // just on empty strings.
    summary.project_name = "blink";
    // coreVersion is optional. It has to be present here because the last loop removes it again;
    // on an absent member that removal would change nothing and the summaries would stay equal.
    summary.core_version = "1.8.6";
    // The optional number that corresponds to coreVersion above, present for the same later loop.
    // In the first loop it is written as an unsigned number and so takes the branch that adds 1,
    // giving 925, while the byte counts left absent take the default branch.
    summary.flash_used_bytes = 924;
    // The record becomes a JSON object whose members can be visited by name. Absent optional
    // members are in it as null, so they are visited as well. This value stays as it is for the
    // rest of the test, and the changes are made to copies.
    json::Value written = json::to_value(summary);
    // Guards the loop below. If writing left a member out, the loop would silently skip it and the
    // test would still pass, so the number of members is fixed first. ASSERT is used because the
    // rest has little meaning with another count. The same number appears in the table, in
    // "expected struct ProjectSubmissionSummary with 30 elements".
    ASSERT_EQ(written.as_object().size(), 30u);
    // The control case: without any change, writing and reading give an equal summary. Were this
    // not so, the inequalities below would prove nothing, since the summaries would differ for a
    // reason that has nothing to do with the changed member.
    EXPECT_EQ(json::from_value<ProjectSubmissionSummary>(written), summary);
    // Walks over the unchanged value while the edits go to a separate copy, so the object being
    // walked is not modified. One round covers one member, and each round starts from the same
    // original. An equality that ignored a member would fail in exactly the round for that member.
    for (const json::Member& member : written.as_object()) {
        // Adds the member's name to any failure reported in this round. Without it a failure below
        // would not say which of the members was being changed. The trace ends with the scope, so
        // the next round has its own.
        SCOPED_TRACE(member.key);
        // A fresh copy in each round keeps the rounds apart. If one value were changed again and
        // again, the summaries would differ from the first round on, and later members would pass
        // without being compared.
        json::Value changed = written;
        // find gives a pointer to the member's value, and the key comes from the object this one
        // was copied from, so the member is there. The reference points into the copy, and
        // assigning to it below therefore changes the document that is read back.
        json::Value& value = *changed.as_object().find(member.key);
        // The new value must have the type the member is read as, otherwise the read would fail
        // and the comparison would not be reached. The kind of the written value tells which type
        // that is, except for null, which the default branch handles by the member's name.
        switch (value.kind()) {
            // Covers the texts that are present: "blink" becomes "blinkx", "1.8.6" becomes
            // "1.8.6x", and an empty default becomes "x". Appending a letter gives a different
            // text whatever the old one was.
            case json::Kind::string:
                // Hashes, states and ids pass through here too. The result is no valid hash, but
                // the reader takes these members as plain strings and does not check their form,
                // as the row with empty texts in the table shows, so the read still succeeds.
                value = json::Value{value.as_string() + "x"};
                break;
            // Covers the counts and the one byte count that is present. Numbers and texts need
            // separate branches because the reader refuses a string where it expects a number:
            // blockCount "3" is an invalid type in the table.
            case json::Kind::u64:
                // Adding 1 gives a different number that still fits, since the largest number set
                // in this test is 924, which becomes 925. It would not work for
                // 18446744073709551615, where the unsigned sum wraps round to 0.
                value = json::Value{value.as_u64() + 1};
                break;
            // Covers dependencyLockAvailable and dependenciesAllVersioned, the two members the
            // table shows with true or false.
            case json::Kind::boolean:
                // A boolean has one other value, so it is inverted. Replacing it by 1 or 0 would
                // not do, as the reader refuses an integer where it expects a boolean.
                value = json::Value{!value.as_bool()};
                break;
            // Reached for the optional members that were left absent and so were written as null,
            // such as compileRecordedAt, flashTotalBytes and hardwareChip. Null does not say
            // whether the member is a number or a text, so the type has to come from elsewhere.
            default:
                // Relies on the naming of the members: optional ones ending in Bytes, such as
                // hardwarePsramBytes, are numbers, and the others, such as dependencyLockSha256,
                // are texts. The new values are 0 and "" because they are the easiest to confuse
                // with an absent value; a comparison that treated the two alike would fail here.
                // An optional number added under a name without that ending needs its own case, or
                // the read below reports a wrong type.
                value = member.key.ends_with("Bytes") ? json::Value{0u} : json::Value{""};  // absent before
                break;
        }
        // Reads the changed document into a second summary. The path is the one taken by input
        // that is already parsed, so strict member names and types apply here as they do for text.
        Result<ProjectSubmissionSummary> other = json::from_value<ProjectSubmissionSummary>(changed);
        // Separates two kinds of failure. A read that fails means that the replacement has the
        // wrong type for the member, and this is reported with the reader's message. Only after
        // that is the result dereferenced for the comparison.
        ASSERT_TRUE(other.has_value()) << other.error().message;
        // The two summaries differ in the one member changed in this round, so equality must
        // notice that member. Together with the count and the control case this shows that no
        // member is left out of the comparison.
        EXPECT_NE(*other, summary);
    }
    // The first loop takes absent members to present ones; this one goes the other way, from a
    // value to null. It uses the two optional members set at the start, one text and one number.
    // Any name added to the list must also be given a value there.
    for (const char* present : {"coreVersion", "flashUsedBytes"}) {
        // Again a fresh copy, so that removing coreVersion and removing flashUsedBytes are tested
        // apart. The member is not erased but overwritten with a default json::Value, which stands
        // for null.
        json::Value changed = written;
        *changed.as_object().find(present) = json::Value{};
        // With null the optional member is read as absent, and the summary no longer equals the
        // one holding "1.8.6" or 924. The name is streamed into the message because this loop has
        // no trace of its own.
        EXPECT_NE(json::from_value<ProjectSubmissionSummary>(changed), summary) << present;
    }
}

// clang-format off
const DocumentCase k_diagnostic_context_cases[] = {
    {"DiagnosticContext", R"j({})j",
     R"j({"boardName":null,"boardId":null,"corePackage":null,"coreVersion":null,"fqbn":null,"flashUsedBytes":null,"flashTotalBytes":null,"flashConfiguration":null,"coreMissing":false,"failureStage":null})j"},
    {"DiagnosticContext", R"j([])j",
     R"j({"boardName":null,"boardId":null,"corePackage":null,"coreVersion":null,"fqbn":null,"flashUsedBytes":null,"flashTotalBytes":null,"flashConfiguration":null,"coreMissing":false,"failureStage":null})j"},
    {"DiagnosticContext", R"j(["Arduino Uno","uno","arduino:avr"])j",
     R"j({"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":null,"fqbn":null,"flashUsedBytes":null,"flashTotalBytes":null,"flashConfiguration":null,"coreMissing":false,"failureStage":null})j"},
    {"DiagnosticContext", R"j({"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":null,"fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":true,"failureStage":"编译"})j",
     R"j({"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":null,"fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":true,"failureStage":"编译"})j"},
    {"DiagnosticContext", R"j(["Arduino Uno","uno","arduino:avr",null,"arduino:avr:uno",924,32256,null,true,"编译"])j",
     R"j({"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":null,"fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":true,"failureStage":"编译"})j"},
    {"DiagnosticContext", R"j(["Arduino Uno","uno","arduino:avr",null,"arduino:avr:uno",924,32256,null,true,"编译",null])j",
     R"j(trailing characters at line 1 column 88)j"},
    {"DiagnosticContext", R"j({"BoardName":"x"})j",
     R"j(unknown field `BoardName`, expected one of `boardName`, `boardId`, `corePackage`, `coreVersion`, `fqbn`, `flashUsedBytes`, `flashTotalBytes`, `flashConfiguration`, `coreMissing`, `failureStage` at line 1 column 12)j"},
    {"DiagnosticContext", R"j({"mac":"x"})j",
     R"j(unknown field `mac`, expected one of `boardName`, `boardId`, `corePackage`, `coreVersion`, `fqbn`, `flashUsedBytes`, `flashTotalBytes`, `flashConfiguration`, `coreMissing`, `failureStage` at line 1 column 6)j"},
    {"DiagnosticContext", R"j({"coreMissing":null})j",
     R"j(invalid type: null, expected a boolean at line 1 column 19)j"},
    {"DiagnosticContext", R"j({"coreMissing":"true"})j",
     R"j(invalid type: string "true", expected a boolean at line 1 column 21)j"},
    {"DiagnosticContext", R"j({"coreVersion":null,"coreVersion":null})j",
     R"j(duplicate field `coreVersion` at line 1 column 33)j"},
    {"DiagnosticContext", R"j({"flashUsedBytes":1.5})j",
     R"j(invalid type: floating point `1.5`, expected u64 at line 1 column 21)j"},
    {"DiagnosticContext", R"j({"flashUsedBytes":-1})j",
     R"j(invalid value: integer `-1`, expected u64 at line 1 column 20)j"},
    {"DiagnosticContext", R"j({"flashUsedBytes":"1"})j",
     R"j(invalid type: string "1", expected u64 at line 1 column 21)j"},
    {"DiagnosticContentLevel", R"j("full_project")j",
     R"j("full_project")j"},
    {"DiagnosticContentLevel", R"j("FULL_PROJECT")j",
     R"j(unknown variant `FULL_PROJECT`, expected one of `full_project`, `generated_source_only`, `no_source` at line 1 column 14)j"},
    {"DiagnosticContentLevel", R"j("full-project")j",
     R"j(unknown variant `full-project`, expected one of `full_project`, `generated_source_only`, `no_source` at line 1 column 14)j"},
    {"DiagnosticContentLevel", R"j({"no_source":null})j",
     R"j("no_source")j"},
    {"DiagnosticContentLevel", R"j({"no_source" null})j",
     R"j(expected `:` at line 1 column 14)j"},
    {"DiagnosticContentLevel", R"j({"no_source":0})j",
     R"j(invalid type: integer `0`, expected unit at line 1 column 14)j"},
    {"DiagnosticContentLevel", R"j({"no_source":null,"full_project":null})j",
     R"j(expected value at line 1 column 17)j"},
    {"DiagnosticContentLevel", R"j(["no_source"])j",
     R"j(expected value at line 1 column 1)j"},
};
// clang-format on

TEST(StateDocuments, DiagnosticContexts) {
    // Any member may be missing: {} gives nulls and coreMissing false. Unlike the other records,
    // this one also has defaults for the array form, so [] and an array of three values are
    // accepted and the rest is filled in; an eleventh value is still refused. A default covers a
    // missing member, not a null one: "coreMissing":null is an invalid type, whereas null is fine
    // for the optional members. Unknown names such as mac are errors. The content level has three
    // names, written with underscores.
    check(k_diagnostic_context_cases);
}

// The export request arrives parsed; it is read under the same member rules.
TEST(StateDocuments, DiagnosticRequestValuesReadUnderTheSameRules) {
    // Reads from a parsed json::Value in place of a text. The literal is valid JSON, so the parse
    // result is dereferenced without a check, and the outcome worth testing is that of from_value.
    // It gives one optional member as null and one with a value, and leaves out the rest.
    Result<DiagnosticContext> context =
        json::from_value<DiagnosticContext>(*json::parse(R"({"coreVersion":null,"fqbn":"a:b:c"})"));
    // The comparison below dereferences the result, so the test has to stop here if the read
    // failed. The message then names the member that was refused.
    ASSERT_TRUE(context.has_value()) << context.error().message;
    // A default context is what an empty object would be read as. Building the expectation from it
    // means that the members not set here are also checked: they must have kept their defaults
    // after the read.
    DiagnosticContext expected;
    // This is the one difference from the defaults. coreVersion is not mentioned, although the
    // input names it, because null for an optional member means the same as leaving it out.
    expected.fqbn = "a:b:c";
    // Compares the complete records and not just fqbn, so a value placed in a wrong member, or
    // coreVersion read as an empty string in place of an absent one, would be noticed.
    EXPECT_EQ(*context, expected);
    EXPECT_EQ(
        json::from_value<DiagnosticContext>(*json::parse(R"({"mac":1})")).error().message,
        "unknown field `mac`, expected one of `boardName`, `boardId`, `corePackage`, `coreVersion`, `fqbn`, "
        "`flashUsedBytes`, `flashTotalBytes`, `flashConfiguration`, `coreMissing`, `failureStage`");
    // An enumeration may also be written as an object with its name as the one key and null as the
    // value. That form is accepted from a parsed value as it is from a text, where the table reads
    // {"no_source":null} as "no_source".
    EXPECT_EQ(json::from_value<DiagnosticContentLevel>(*json::parse(R"({"no_source":null})")),
              DiagnosticContentLevel::no_source);
    // Names are matched exactly, so a single capital letter is enough to be refused. The message
    // repeats the name as it was given and lists the accepted ones, again without a position.
    EXPECT_EQ(
        json::from_value<DiagnosticContentLevel>(*json::parse(R"("No_source")")).error().message,
        "unknown variant `No_source`, expected one of `full_project`, `generated_source_only`, `no_source`");
}

// clang-format off
const DocumentCase k_source_document_cases[] = {
    {"SourceDocument", R"j({
  "format": "zarn-source-project",
  "schemaVersion": 1,
  "code": "void setup() {}\nvoid loop() {}\n",
  "target": {
    "schemaVersion": 1,
    "board": "arduino:avr:nano",
    "boardPackageId": "arduino:avr",
    "coreId": "arduino:avr",
    "coreVersion": null,
    "fqbn": "arduino:avr:nano:cpu=atmega328old",
    "options": {
      "cpu": "atmega328old"
    },
    "optionsComplete": true
  }
}
)j",
     R"j({"format":"zarn-source-project","schemaVersion":1,"code":"void setup() {}\nvoid loop() {}\n","target":{"schemaVersion":1,"board":"arduino:avr:nano","boardPackageId":"arduino:avr","coreId":"arduino:avr","coreVersion":null,"fqbn":"arduino:avr:nano:cpu=atmega328old","options":{"cpu":"atmega328old"},"optionsComplete":true}})j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","schemaVersion":1,"code":"void setup() {}\nvoid loop() {}\n"})j",
     R"j({"format":"zarn-source-project","schemaVersion":1,"code":"void setup() {}\nvoid loop() {}\n","target":null})j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","schemaVersion":1,"code":"void setup() {}\nvoid loop() {}\n","target":null})j",
     R"j({"format":"zarn-source-project","schemaVersion":1,"code":"void setup() {}\nvoid loop() {}\n","target":null})j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","schemaVersion":1,"code":"void setup() {}\nvoid loop() {}\n","target":{"schemaVersion": 1, "board": "arduino:avr:nano", "boardPackageId": "arduino:avr", "coreId": "arduino:avr", "coreVersion": null, "fqbn": "arduino:avr:nano:cpu=atmega328old", "options": {"cpu": "atmega328old"}, "optionsComplete": true},"name":"blink"})j",
     R"j(unknown field `name`, expected one of `format`, `schemaVersion`, `code`, `target` at line 1 column 343)j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","code":"void setup() {}\nvoid loop() {}\n","target":{"schemaVersion": 1, "board": "arduino:avr:nano", "boardPackageId": "arduino:avr", "coreId": "arduino:avr", "coreVersion": null, "fqbn": "arduino:avr:nano:cpu=atmega328old", "options": {"cpu": "atmega328old"}, "optionsComplete": true},"SchemaVersion":1})j",
     R"j(unknown field `SchemaVersion`, expected one of `format`, `schemaVersion`, `code`, `target` at line 1 column 334)j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","schemaVersion":"1","code":"void setup() {}\nvoid loop() {}\n","target":{"schemaVersion": 1, "board": "arduino:avr:nano", "boardPackageId": "arduino:avr", "coreId": "arduino:avr", "coreVersion": null, "fqbn": "arduino:avr:nano:cpu=atmega328old", "options": {"cpu": "atmega328old"}, "optionsComplete": true}})j",
     R"j(invalid type: string "1", expected u32 at line 1 column 51)j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","schemaVersion":1.0,"code":"void setup() {}\nvoid loop() {}\n","target":{"schemaVersion": 1, "board": "arduino:avr:nano", "boardPackageId": "arduino:avr", "coreId": "arduino:avr", "coreVersion": null, "fqbn": "arduino:avr:nano:cpu=atmega328old", "options": {"cpu": "atmega328old"}, "optionsComplete": true}})j",
     R"j(invalid type: floating point `1.0`, expected u32 at line 1 column 51)j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","schemaVersion":4294967296,"code":"void setup() {}\nvoid loop() {}\n","target":{"schemaVersion": 1, "board": "arduino:avr:nano", "boardPackageId": "arduino:avr", "coreId": "arduino:avr", "coreVersion": null, "fqbn": "arduino:avr:nano:cpu=atmega328old", "options": {"cpu": "atmega328old"}, "optionsComplete": true}})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 58)j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","schemaVersion":-1,"code":"void setup() {}\nvoid loop() {}\n","target":{"schemaVersion": 1, "board": "arduino:avr:nano", "boardPackageId": "arduino:avr", "coreId": "arduino:avr", "coreVersion": null, "fqbn": "arduino:avr:nano:cpu=atmega328old", "options": {"cpu": "atmega328old"}, "optionsComplete": true}})j",
     R"j(invalid value: integer `-1`, expected u32 at line 1 column 50)j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","schemaVersion":null,"code":"void setup() {}\nvoid loop() {}\n","target":{"schemaVersion": 1, "board": "arduino:avr:nano", "boardPackageId": "arduino:avr", "coreId": "arduino:avr", "coreVersion": null, "fqbn": "arduino:avr:nano:cpu=atmega328old", "options": {"cpu": "atmega328old"}, "optionsComplete": true}})j",
     R"j(invalid type: null, expected u32 at line 1 column 52)j"},
    {"SourceDocument", R"j({"format":"other","schemaVersion":2,"code":"","target":{"schemaVersion": 1, "board": "arduino:avr:nano", "boardPackageId": "arduino:avr", "coreId": "arduino:avr", "coreVersion": null, "fqbn": "arduino:avr:nano:cpu=atmega328old", "options": {"cpu": "atmega328old"}, "optionsComplete": true}})j",
     R"j({"format":"other","schemaVersion":2,"code":"","target":{"schemaVersion":1,"board":"arduino:avr:nano","boardPackageId":"arduino:avr","coreId":"arduino:avr","coreVersion":null,"fqbn":"arduino:avr:nano:cpu=atmega328old","options":{"cpu":"atmega328old"},"optionsComplete":true}})j"},
    {"SourceDocument", R"j(["zarn-source-project",1,""])j",
     R"j(invalid length 3, expected struct SourceDocument with 4 elements at line 1 column 28)j"},
    {"SourceDocument", R"j(["zarn-source-project",1,"",null])j",
     R"j({"format":"zarn-source-project","schemaVersion":1,"code":"","target":null})j"},
    {"SourceDocument", R"j(["zarn-source-project",1,"",null,null])j",
     R"j(trailing characters at line 1 column 34)j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","schemaVersion":1,"code":"void setup() {}\nvoid loop() {}\n","target":{"schemaVersion": 1, "board": "arduino:avr:nano", "boardPackageId": "arduino:avr", "coreId": "arduino:avr", "coreVersion": null, "fqbn": "arduino:avr:nano:cpu=atmega328old", "options": {"cpu": "atmega328old"}, "optionsComplete": true}} {})j",
     R"j(trailing characters at line 1 column 339)j"},
    {"SourceDocument", R"j({"schemaVersion":1,"target":{"schemaVersion": 1, "board": "arduino:avr:nano", "boardPackageId": "arduino:avr", "coreId": "arduino:avr", "coreVersion": null, "fqbn": "arduino:avr:nano:cpu=atmega328old", "options": {"cpu": "atmega328old"}, "optionsComplete": true}})j",
     R"j(missing field `format` at line 1 column 263)j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","schemaVersion":1,"code":"void setup() {}\nvoid loop() {}\n","target":"{}"})j",
     R"j(invalid type: string "{}", expected struct ProjectBuildTarget at line 1 column 106)j"},
    {"SourceDocument", R"j({"format":"zarn-source-project","schemaVersion":1,"code":"void setup() {}\nvoid loop() {}\n","target":[1,"arduino:avr:uno","arduino:avr","arduino:avr","1.8.6","arduino:avr:uno",{"b":"1","a":"2","b":"3"},false]})j",
     R"j({"format":"zarn-source-project","schemaVersion":1,"code":"void setup() {}\nvoid loop() {}\n","target":{"schemaVersion":1,"board":"arduino:avr:uno","boardPackageId":"arduino:avr","coreId":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","options":{"a":"2","b":"3"},"optionsComplete":false}})j"},
    {"ProjectBuildTarget", R"j({"schemaVersion":1,"board":"arduino:avr:nano","boardPackageId":"arduino:avr","coreId":"arduino:avr","fqbn":"arduino:avr:nano:cpu=atmega328old","options":{"cpu": "atmega328old"},"optionsComplete":true})j",
     R"j({"schemaVersion":1,"board":"arduino:avr:nano","boardPackageId":"arduino:avr","coreId":"arduino:avr","coreVersion":null,"fqbn":"arduino:avr:nano:cpu=atmega328old","options":{"cpu":"atmega328old"},"optionsComplete":true})j"},
    {"ProjectBuildTarget", R"j({"schemaVersion":1,"board":"arduino:avr:nano","boardPackageId":"arduino:avr","coreId":"arduino:avr","coreVersion":null,"fqbn":"arduino:avr:nano:cpu=atmega328old","options":{"cpu": "atmega328old"},"optionsComplete":true,"extra":1})j",
     R"j(unknown field `extra`, expected one of `schemaVersion`, `board`, `boardPackageId`, `coreId`, `coreVersion`, `fqbn`, `options`, `optionsComplete` at line 1 column 226)j"},
    {"ProjectBuildTarget", R"j({"schemaVersion":1,"board":"arduino:avr:nano","boardPackageId":"arduino:avr","coreId":"arduino:avr","coreVersion":null,"fqbn":"arduino:avr:nano:cpu=atmega328old","options":{"cpu": "atmega328old"}})j",
     R"j(missing field `optionsComplete` at line 1 column 196)j"},
    {"ProjectBuildTarget", R"j({"schemaVersion":1,"board":"arduino:avr:nano","boardPackageId":"arduino:avr","coreId":"arduino:avr","coreVersion":null,"fqbn":"arduino:avr:nano:cpu=atmega328old","options":{"cpu": 1},"optionsComplete":true})j",
     R"j(invalid type: integer `1`, expected a string at line 1 column 181)j"},
    {"ProjectBuildTarget", R"j({"schemaVersion":1,"board":"arduino:avr:nano","boardPackageId":"arduino:avr","coreId":"arduino:avr","coreVersion":null,"fqbn":"arduino:avr:nano:cpu=atmega328old","options":null,"optionsComplete":true})j",
     R"j(invalid type: null, expected a map at line 1 column 176)j"},
    {"ProjectBuildTarget", R"j([1,"a:b:c","a:b","a:b",null,"a:b:c",{}])j",
     R"j(invalid length 7, expected struct ProjectBuildTarget with 8 elements at line 1 column 39)j"},
    {"ProjectBuildTarget", R"j([1,"a:b:c","a:b","a:b",null,"a:b:c",{},true,1])j",
     R"j(trailing characters at line 1 column 45)j"},
};
// clang-format on

TEST(StateDocuments, SourceDocumentsAndBuildTargets) {
    // A missing target and a null one both mean no target. options is a map and not a record, so
    // its rules differ: {"b":"1","a":"2","b":"3"} is accepted, the last b wins, and the keys come
    // out sorted, as {"a":"2","b":"3"}. Its values must still be strings. Reading does not judge
    // format or schemaVersion, so "other" and 2 pass. An unknown name is reported before a missing
    // one: the row with SchemaVersion in place of schemaVersion names the unknown field.
    check(k_source_document_cases);
}

// Covers the smallest source document, one with empty code and no target, and fixes its file
// layout in full. The first table row for this record shows the layout with a target, but as
// input; what is written is compact there.
TEST(StateDocuments, SourceDocumentIsIndentedWithTargetNull) {
    // The four values follow the record's member order: format, version, code, target. The empty
    // braces at the end leave the optional target absent. The format constant is turned into a
    // std::string explicitly before it is stored in the record.
    SourceDocument source{std::string(k_source_document_format), k_source_document_schema_version, "", {}};
    // The whole file is spelled out, so the values of both constants are fixed as well: changing
    // k_source_document_format or k_source_document_schema_version fails here, which is a reminder
    // that files already written carry the earlier values. The absent target is written as null
    // and not left out, and there is no line break after the closing brace.
    EXPECT_EQ(serialize_source_document(source),
              "{\n  \"format\": \"zarn-source-project\",\n  \"schemaVersion\": 1,\n  \"code\": \"\",\n"
              "  \"target\": null\n}");
    // Empty code and a null target have to come back as just that. An absent target must not
    // return as a target with empty members, which would not equal the one that was written.
    EXPECT_EQ(deserialize_source_document(serialize_source_document(source)), source);
}

// The save command's argument arrives parsed: more than four values is its own length error.
TEST(StateDocuments, ParsedSourceDocumentArrays) {
    // Five values for four members. In a text the same surplus is reported as trailing characters
    // at the place where the fifth value starts; a parsed array has no such place, but its length
    // is known, so the message gives the length, 5. The first four values are valid here, so the
    // surplus is the one fault.
    EXPECT_EQ(json::from_value<SourceDocument>(*json::parse(R"(["f",1,"",null,null])")).error().message,
              "invalid length 5, expected fewer elements in array");
    // Too few values give the same message as in a text, less the position: 2 is the number of
    // values found and 4 the number needed. The target is optional but still has to be given in
    // the array form, so three values would not be enough either, as the table shows for
    // ["zarn-source-project",1,""].
    EXPECT_EQ(json::from_value<SourceDocument>(*json::parse(R"(["f",1])")).error().message,
              "invalid length 2, expected struct SourceDocument with 4 elements");
    // The accepted case between the two errors: exactly four values, with null for the target. A
    // format of "f" is no obstacle, since reading does not compare it with
    // k_source_document_format.
    EXPECT_TRUE(json::from_value<SourceDocument>(*json::parse(R"(["f",1,"",null])")).has_value());
}

// clang-format off
const DocumentCase k_operation_cases[] = {
    {"ForgePerformanceOperation", R"j("compile")j",
     R"j("compile")j"},
    {"ForgePerformanceOperation", R"j("upload-ready")j",
     R"j("upload-ready")j"},
    {"ForgePerformanceOperation", R"j("upload")j",
     R"j(unknown variant `upload`, expected `compile` or `upload-ready` at line 1 column 8)j"},
    {"ForgePerformanceOperation", R"j("Compile")j",
     R"j(unknown variant `Compile`, expected `compile` or `upload-ready` at line 1 column 9)j"},
    {"ForgePerformanceOperation", R"j("upload_ready")j",
     R"j(unknown variant `upload_ready`, expected `compile` or `upload-ready` at line 1 column 14)j"},
    {"ForgePerformanceOperation", R"j("")j",
     R"j(unknown variant ``, expected `compile` or `upload-ready` at line 1 column 2)j"},
    {"ForgePerformanceOperation", R"j("c\u006fmpile")j",
     R"j("compile")j"},
    {"ForgePerformanceOperation", R"j(null)j",
     R"j(expected value at line 1 column 1)j"},
    {"ForgePerformanceOperation", R"j(1)j",
     R"j(expected value at line 1 column 1)j"},
    {"ForgePerformanceOperation", R"j({"upload-ready":null})j",
     R"j("upload-ready")j"},
    {"ForgePerformanceOperation", R"j({"compile" null})j",
     R"j(expected `:` at line 1 column 12)j"},
    {"ForgePerformanceOperation", R"j({"compile":null,})j",
     R"j(expected value at line 1 column 15)j"},
    {"BoardSuccessOperation", R"j("compile")j",
     R"j("compile")j"},
    {"BoardSuccessOperation", R"j("upload")j",
     R"j("upload")j"},
    {"BoardSuccessOperation", R"j("upload-ready")j",
     R"j(unknown variant `upload-ready`, expected `compile` or `upload` at line 1 column 14)j"},
    {"BoardSuccessOperation", R"j({"upload":null})j",
     R"j("upload")j"},
    {"BoardSuccessOperation", R"j([])j",
     R"j(expected value at line 1 column 1)j"},
    {"MigrationOperation", R"j("project-migration-only")j",
     R"j("project-migration-only")j"},
    {"MigrationOperation", R"j("migrate")j",
     R"j(unknown variant `migrate`, expected one of `new-install`, `upgrade`, `install-and-migrate`, `project-migration-only`, `package-only`, `identical` at line 1 column 9)j"},
};
// clang-format on

TEST(StateDocuments, OperationEnumerations) {
    check(k_operation_cases);
}

// Intents are written into an object that already exists, as one member among others, in place of
// being a document of their own. The test writes the same member twice to show both cases: adding
// it and replacing it.
TEST(StateDocuments, CandidateIntentIsWrittenAsItsNameAndReplacesAnEarlierOne) {
    // The candidate is a loose JSON object, not a record, so there is no fixed set of members. It
    // is changed in place by the calls below, and the second check builds on the state left by the
    // first.
    json::Object candidate;
    // A member that has nothing to do with the intent comes first. It has to keep its value and
    // its place in both results, which shows that writing the intent touches its own member and no
    // other.
    candidate.set("profile", json::Value{"quick-fast"});
    // The key is passed by the caller, here "intent", and is not yet in the object, so the member
    // is added behind profile.
    serialize_candidate_intent_to_value(candidate, "intent", RecipeCapabilityCandidateIntent::upload_ready);
    // The enumerator upload_ready appears as "upload-ready", with a hyphen, and as a plain string
    // rather than in the object form with null that the readers of enumerations also take. The
    // object is written compactly, so the order of the members is checked as well.
    EXPECT_EQ(json::write(json::Value{candidate}), R"({"profile":"quick-fast","intent":"upload-ready"})");
    // The same key again with another intent. This is the case of a candidate that already carries
    // one, for instance because it is written a second time.
    serialize_candidate_intent_to_value(candidate, "intent",
                                        RecipeCapabilityCandidateIntent::native_recipe_cache);
    // The member is replaced where it stands: there is still one intent, behind profile, and no
    // trace of "upload-ready". A second member with the same key would make the object ambiguous
    // to read, and the records in this file refuse repeated members. All the underscores become
    // hyphens, so native_recipe_cache is "native-recipe-cache".
    EXPECT_EQ(json::write(json::Value{candidate}),
              R"({"profile":"quick-fast","intent":"native-recipe-cache"})");
}

// A certificate document arrives parsed.
TEST(StateDocuments, ParsedForgeOperations) {
    // From a parsed value the object form gives the enumerator itself, so the comparison is with
    // ForgePerformanceOperation::compile and not with its name. The table above covers the same
    // form for text input.
    EXPECT_EQ(json::from_value<ForgePerformanceOperation>(*json::parse(R"({"compile":null})")),
              ForgePerformanceOperation::compile);
    EXPECT_EQ(json::from_value<ForgePerformanceOperation>(*json::parse(R"("upload")")).error().message,
              "unknown variant `upload`, expected `compile` or `upload-ready`");
    EXPECT_EQ(json::from_value<ForgePerformanceOperation>(*json::parse("1")).error().message,
              "invalid type: integer `1`, expected string or map");
}

}  // namespace
}  // namespace zarn::app::projects::state_documents
