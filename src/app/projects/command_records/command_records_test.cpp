/*
 * Fixes the JSON form of the records that the project commands take and answer. Each row names a
 * record type, gives an input text, and gives either the text the record is written back as or the
 * error that reading it must end with. Some inputs list their keys in another order than the
 * output, which shows that reading goes by name while writing has one fixed order. Absence has two
 * forms: a `LoadedProject` without `build_target` is written with null, while an entry without
 * `block_count` is written without the key.
 */
#include "app/projects/command_records/command_records.hpp"

#include <gtest/gtest.h>

#include "tests/support/document_table.hpp"

namespace zarn::app::projects {
namespace {

using zarn::testing::DocumentCase;

// clang-format off
const DocumentCase k_cases[] = {
    // An unknown block count is no key at all, never a null.
    {"ProjectListEntry", R"({"options":"{}","name":"Demo","path":"/p/Demo/Demo.zarn","board":"arduino:avr:uno","board_package_id":"arduino:avr:uno","last_modified":"Unknown"})",
     R"({"name":"Demo","path":"/p/Demo/Demo.zarn","board":"arduino:avr:uno","board_package_id":"arduino:avr:uno","last_modified":"Unknown","options":"{}"})"},
    {"ProjectListEntry", R"({"name":"D","path":"p","board":"b","board_package_id":"b","last_modified":"Now","block_count":18446744073709551615,"options":"{}"})",
     R"({"name":"D","path":"p","board":"b","board_package_id":"b","last_modified":"Now","block_count":18446744073709551615,"options":"{}"})"},
    {"ProjectListEntry", R"({"name":"D","path":"p","board":"b","board_package_id":"b","last_modified":"Now","block_count":-1,"options":"{}"})",
     "invalid value: integer `-1`, expected u64 at line 1 column 96"},
    {"LoadedProject", R"({"xml":"","board":"Arduino Uno","name":"Unknown","options":"{}","board_package_id":""})",
     R"({"xml":"","board":"Arduino Uno","name":"Unknown","options":"{}","board_package_id":"","build_target":null})"},
    {"PreparedProjectOpen", R"({"name":"Zarn 工程","path":"/p/x.zarn"})", R"({"path":"/p/x.zarn","name":"Zarn 工程"})"},
    {"PreparedProjectOpen", R"({"path":"/p/x.zarn"})", "missing field `name` at line 1 column 20"},
    {"ProjectOpenError", R"({"code":"PROJECT_PATH_EMPTY","params":{},"message":"m","rawCause":null})",
     R"({"code":"PROJECT_PATH_EMPTY","params":{},"message":"m","rawCause":null})"},
    {"ProjectOpenError", R"({"code":"PROJECT_VERSION_UNSUPPORTED","params":{"schemaVersion":2,"format":"zarn-project","path":null},"message":"m","rawCause":"c"})",
     R"({"code":"PROJECT_VERSION_UNSUPPORTED","params":{"format":"zarn-project","path":null,"schemaVersion":2},"message":"m","rawCause":"c"})"},
    {"SourceProjectFile", R"({"path":"a.ino","revision":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","document":["zarn-source-project",1,"",null]})",
     R"({"path":"a.ino","revision":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","document":{"format":"zarn-source-project","schemaVersion":1,"code":"","target":null}})"},
    {"SourceProjectFile", R"({"path":"a.ino","revision":"r","document":"void setup() {}"})",
     "invalid type: string \"void setup() {}\", expected struct SourceDocument at line 1 column 59"},
    {"ProjectSourceContent", R"({"revision":"r","code":"void setup() {}"})", R"({"code":"void setup() {}","revision":"r"})"},
};
// clang-format on

TEST(CommandRecords, ReadAndWriteInTheirDeclaredForms) {
    // The expected texts are whole answers, so a record field that is moved, renamed or added
    // needs its rows changed too. The count rows mark the range: 18446744073709551615, the largest
    // u64, must come through digit for digit, and -1 must fail.
    zarn::testing::check_document_table(command_record_catalog_entries(), k_cases);
}

}  // namespace
}  // namespace zarn::app::projects
