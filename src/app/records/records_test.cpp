#include <span>
#include <string>

#include <gtest/gtest.h>

#include "app/records/chat_request.hpp"
#include "app/records/record_catalog.hpp"
#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "tests/support/document_table.hpp"

namespace zarn::app::records {
namespace {

using zarn::testing::DocumentCase;

void check(std::span<const DocumentCase> rows) {
    zarn::testing::check_document_table(record_catalog_entries(), rows);
}

// Each table: complete records in another member order, what absent members read as, and the
// faults each record's rules single out, with the exact texts and places. An enumeration given as
// anything but a string or a one-member object fails as the text reader places it ("expected
// value").

// clang-format off
const DocumentCase k_diagnostic_bundle_request_cases[] = {
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":"full_project"})j",
     R"j({"outputPath":"/t/bundle.zip","contentLevel":"full_project","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":true,"redactSerialContent":true},"context":{"boardName":null,"boardId":null,"corePackage":null,"coreVersion":null,"fqbn":null,"flashUsedBytes":null,"flashTotalBytes":null,"flashConfiguration":null,"coreMissing":false,"failureStage":null},"items":[]})j"},
    {"DiagnosticBundleExportRequest", R"j({"contentLevel":"no_source","outputPath":"/t/bundle.zip","privacy":{"redactWifi":false},"context":{"fqbn":"arduino:avr:uno","coreMissing":true},"items":[{"id":"src","role":"generated_source","archivePath":"source/sketch.ino","content":"void setup() {}"},{"id":"log","role":{"upload_log":null},"archivePath":"logs/upload.log","path":"/p/upload.log","required":true}]})j",
     R"j({"outputPath":"/t/bundle.zip","contentLevel":"no_source","privacy":{"redactWifi":false,"redactUsername":true,"redactPaths":true,"redactSerialContent":true},"context":{"boardName":null,"boardId":null,"corePackage":null,"coreVersion":null,"fqbn":"arduino:avr:uno","flashUsedBytes":null,"flashTotalBytes":null,"flashConfiguration":null,"coreMissing":true,"failureStage":null},"items":[{"id":"src","role":"generated_source","archivePath":"source/sketch.ino","path":null,"content":"void setup() {}","required":false},{"id":"log","role":"upload_log","archivePath":"logs/upload.log","path":"/p/upload.log","content":null,"required":true}]})j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":{"no_source":null}})j",
     R"j({"outputPath":"/t/bundle.zip","contentLevel":"no_source","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":true,"redactSerialContent":true},"context":{"boardName":null,"boardId":null,"corePackage":null,"coreVersion":null,"fqbn":null,"flashUsedBytes":null,"flashTotalBytes":null,"flashConfiguration":null,"coreMissing":false,"failureStage":null},"items":[]})j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":2})j",
     R"j(expected value at line 1 column 46)j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":"no-source"})j",
     R"j(unknown variant `no-source`, expected one of `full_project`, `generated_source_only`, `no_source` at line 1 column 56)j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":{"no_source":1}})j",
     R"j(invalid type: integer `1`, expected unit at line 1 column 59)j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip"})j",
     R"j(missing field `contentLevel` at line 1 column 30)j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":"no_source","privacy":null})j",
     R"j(invalid type: null, expected struct DiagnosticPrivacyOptions at line 1 column 71)j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":"no_source","privacy":{"redactWifi":true,"redactEmail":true}})j",
     R"j(unknown field `redactEmail`, expected one of `redactWifi`, `redactUsername`, `redactPaths`, `redactSerialContent` at line 1 column 99)j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":"no_source","outputPath":"/t/b2.zip"})j",
     R"j(duplicate field `outputPath` at line 1 column 69)j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":"no_source","context":{"flashUsedBytes":-1}})j",
     R"j(invalid value: integer `-1`, expected u64 at line 1 column 87)j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":"no_source","context":"uno"})j",
     R"j(invalid type: string "uno", expected struct DiagnosticContext at line 1 column 72)j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":"no_source","items":[{"id":"x","role":"firmware","archivePath":"x"}]})j",
     R"j(unknown variant `firmware`, expected one of `project`, `generated_source`, `source_map`, `compile_log`, `upload_log`, `serial_log`, `artifact_manifest`, `board_manifest`, `environment`, `other` at line 1 column 93)j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":"no_source","items":[{"id":"x","archivePath":"x"}]})j",
     R"j(missing field `role` at line 1 column 94)j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/bundle.zip","contentLevel":"no_source","items":[7]})j",
     R"j(invalid type: integer `7`, expected struct DiagnosticBundleItem at line 1 column 67)j"},
    {"DiagnosticBundleExportRequest", R"j(["/t/bundle.zip"])j",
     R"j(invalid length 1, expected struct DiagnosticBundleExportRequest with 5 elements at line 1 column 17)j"},
    {"DiagnosticBundleExportRequest", R"j("/t/bundle.zip")j",
     R"j(invalid type: string "/t/bundle.zip", expected struct DiagnosticBundleExportRequest at line 1 column 15)j"},
    {"DiagnosticPrivacyOptions", R"j({})j",
     R"j({"redactWifi":true,"redactUsername":true,"redactPaths":true,"redactSerialContent":true})j"},
    {"DiagnosticPrivacyOptions", R"j({"redactSerialContent":false,"redactPaths":false})j",
     R"j({"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":false})j"},
    {"DiagnosticPrivacyOptions", R"j({"redactWifi":null})j",
     R"j(invalid type: null, expected a boolean at line 1 column 18)j"},
    {"DiagnosticPrivacyOptions", R"j([])j",
     R"j({"redactWifi":true,"redactUsername":true,"redactPaths":true,"redactSerialContent":true})j"},
    {"DiagnosticPrivacyOptions", R"j(7)j",
     R"j(invalid type: integer `7`, expected struct DiagnosticPrivacyOptions at line 1 column 1)j"},
    {"DiagnosticBundleItem", R"j({"id":"a","role":"other","archivePath":"a.txt","path":null,"content":null})j",
     R"j({"id":"a","role":"other","archivePath":"a.txt","path":null,"content":null,"required":false})j"},
    {"DiagnosticBundleItem", R"j({"id":"a","role":"other"})j",
     R"j(missing field `archivePath` at line 1 column 25)j"},
    {"DiagnosticBundleItem", R"j(true)j",
     R"j(invalid type: boolean `true`, expected struct DiagnosticBundleItem at line 1 column 4)j"},
    {"DiagnosticBundleItemKind", R"j("serial_log")j",
     R"j("serial_log")j"},
    {"DiagnosticBundleItemKind", R"j("Serial_log")j",
     R"j(unknown variant `Serial_log`, expected one of `project`, `generated_source`, `source_map`, `compile_log`, `upload_log`, `serial_log`, `artifact_manifest`, `board_manifest`, `environment`, `other` at line 1 column 12)j"},
};
// clang-format on

// clang-format off
const DocumentCase k_diagnostic_bundle_manifest_cases[] = {
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","size":null,"sha256":"ab","redacted":true,"note":null}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j",
     R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","size":null,"sha256":"ab","redacted":true,"note":null}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","size":null,"sha256":"ab","redacted":true,"note":null}],"warnings":["serial log omitted"],"networkUsed":false})j",
     R"j(missing field `uploadPerformed` at line 1 column 923)j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","size":null,"sha256":"ab","redacted":true,"note":null}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false,"signature":"x"})j",
     R"j(unknown field `signature`, expected one of `schemaVersion`, `generatedBy`, `generatedAt`, `contentLevel`, `privacy`, `context`, `summary`, `files`, `warnings`, `networkUsed`, `uploadPerformed` at line 1 column 958)j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"wifi","role":"environment","status":"omitted_by_level"}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j",
     R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"wifi","role":"environment","status":"omitted_by_level","archivePath":null,"sourcePath":null,"size":null,"sha256":null,"redacted":false,"note":null}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":{},"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j",
     R"j(invalid type: map, expected a sequence at line 1 column 692)j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","size":null,"sha256":"ab","redacted":true,"note":null}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j",
     R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":true,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","size":null,"sha256":"ab","redacted":true,"note":null}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":"ok","files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","size":null,"sha256":"ab","redacted":true,"note":null}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j",
     R"j(invalid type: string "ok", expected struct DiagnosticSummaryZh at line 1 column 474)j"},
    {"DiagnosticBundleFileRecord", R"j({"itemId":"x","role":"project","status":"missing","size":18446744073709551615})j",
     R"j({"itemId":"x","role":"project","status":"missing","archivePath":null,"sourcePath":null,"size":18446744073709551615,"sha256":null,"redacted":false,"note":null})j"},
    {"DiagnosticBundleFileRecord", R"j({"itemId":"x","role":"project","status":"missing","size":18446744073709551616})j",
     R"j(invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 77)j"},
    {"DiagnosticBundleFileRecord", R"j({"itemId":"x","role":"project","status":"missing","size":1.5})j",
     R"j(invalid type: floating point `1.5`, expected u64 at line 1 column 60)j"},
    {"DiagnosticBundleFileRecord", R"j([])j",
     R"j(invalid length 0, expected struct DiagnosticBundleFileRecord with 9 elements at line 1 column 2)j"},
    {"DiagnosticSummaryZh", R"j({"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true})j",
     R"j({"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true})j"},
    {"DiagnosticSummaryZh", R"j({"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译"})j",
     R"j(missing field `sourceIncluded` at line 1 column 191)j"},
    {"DiagnosticSummaryZh", R"j([1])j",
     R"j(invalid type: integer `1`, expected a string at line 1 column 2)j"},
    {"DiagnosticBundleExportResult", R"j({"outputPath":"/t/bundle.zip","includedFiles":3,"missingItems":1,"omittedItems":2,"warnings":[],"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true}})j",
     R"j({"outputPath":"/t/bundle.zip","includedFiles":3,"missingItems":1,"omittedItems":2,"warnings":[],"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true}})j"},
    {"DiagnosticBundleExportResult", R"j({"outputPath":"/t/bundle.zip","includedFiles":3,"missingItems":1,"omittedItems":2,"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true}})j",
     R"j(missing field `warnings` at line 1 column 306)j"},
    {"DiagnosticBundleInspection", R"j({"valid":true,"schemaVersion":1,"includedFiles":3,"missingItems":0,"warnings":["a"],"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"networkUsed":false,"uploadPerformed":false})j",
     R"j({"valid":true,"schemaVersion":1,"includedFiles":3,"missingItems":0,"warnings":["a"],"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"networkUsed":false,"uploadPerformed":false})j"},
    {"DiagnosticBundleInspection", R"j({"valid":true,"schemaVersion":4294967296,"includedFiles":3,"missingItems":0,"warnings":["a"],"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"networkUsed":false,"uploadPerformed":false})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 40)j"},
};
// clang-format on

TEST(Records, DiagnosticBundleRequests) {
    check(k_diagnostic_bundle_request_cases);
}
TEST(Records, DiagnosticBundleManifestsAndResults) {
    check(k_diagnostic_bundle_manifest_cases);
}

// clang-format off
const DocumentCase k_project_submission_cases[] = {
    {"ProjectSubmissionExportRequest", R"j({"outputPath":"/t/p.zip","sourceScope":"no_source","sourceDisclosureAcknowledged":false,"report":{"checks":[1,"a",null],"ok":true}})j",
     R"j({"outputPath":"/t/p.zip","sourceScope":"no_source","sourceDisclosureAcknowledged":false,"report":{"checks":[1,"a",null],"ok":true},"workspaceJson":null,"generatedSource":null,"zarnLock":null,"includeBuildEvidence":false})j"},
    {"ProjectSubmissionExportRequest", R"j({"includeBuildEvidence":true,"zarnLock":"lock v1\n","generatedSource":"void setup() {}","workspaceJson":"{}","report":null,"sourceDisclosureAcknowledged":true,"sourceScope":{"editable_and_generated":null},"outputPath":"/t/p.zip"})j",
     R"j({"outputPath":"/t/p.zip","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"report":null,"workspaceJson":"{}","generatedSource":"void setup() {}","zarnLock":"lock v1\n","includeBuildEvidence":true})j"},
    {"ProjectSubmissionExportRequest", R"j({"outputPath":"/t/p.zip","sourceScope":"no_source","sourceDisclosureAcknowledged":false})j",
     R"j(missing field `report` at line 1 column 88)j"},
    {"ProjectSubmissionExportRequest", R"j({"outputPath":"/t/p.zip","sourceScope":"editable-and-generated","sourceDisclosureAcknowledged":true,"report":{}})j",
     R"j(unknown variant `editable-and-generated`, expected one of `no_source`, `editable_project`, `generated_source`, `editable_and_generated` at line 1 column 63)j"},
    {"ProjectSubmissionExportRequest", R"j({"outputPath":"/t/p.zip","sourceScope":"no_source","sourceDisclosureAcknowledged":"yes","report":{}})j",
     R"j(invalid type: string "yes", expected a boolean at line 1 column 87)j"},
    {"ProjectSubmissionExportRequest", R"j({"outputPath":"/t/p.zip","sourceScope":"no_source","sourceDisclosureAcknowledged":true,"report":{},"report":{}})j",
     R"j(duplicate field `report` at line 1 column 107)j"},
    {"ProjectSubmissionExportRequest", R"j({"outputPath":"/t/p.zip","sourceScope":"no_source","sourceDisclosureAcknowledged":true,"report":{},"includeBuildEvidence":null})j",
     R"j(invalid type: null, expected a boolean at line 1 column 126)j"},
    {"ProjectSubmissionExportRequest", R"j([])j",
     R"j(invalid length 0, expected struct ProjectSubmissionExportRequest with 8 elements at line 1 column 2)j"},
    {"ProjectSubmissionManifest", R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}]})j",
     R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}]})j"},
    {"ProjectSubmissionManifest", R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}]})j",
     R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}]})j"},
    {"ProjectSubmissionManifest", R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0},"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}]})j",
     R"j(missing field `healthInfoCount` at line 1 column 1040)j"},
    {"ProjectSubmissionManifest", R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter","build":"x"},"generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}]})j",
     R"j(unknown field `build`, expected one of `product`, `version`, `component` at line 1 column 187)j"},
    {"ProjectSubmissionManifest", R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":"Zarn Desktop 1.0.76","generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}]})j",
     R"j(invalid type: string "Zarn Desktop 1.0.76", expected struct GeneratedBy at line 1 column 114)j"},
    {"ProjectSubmissionManifest", R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":["Zarn Desktop","1.0.76","project-submission-exporter"],"generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}]})j",
     R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}]})j"},
    {"ProjectSubmissionManifest", R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","sourceScope":7,"sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}]})j",
     R"j(expected value at line 1 column 233)j"},
    {"ProjectSubmissionManifest", R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}],"files":[]})j",
     R"j(duplicate field `files` at line 1 column 1286)j"},
    {"ProjectSubmissionManifest", R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"files":[{"path":"x","role":"readme","size":1,"sha256":"x","redacted":false}]})j",
     R"j(unknown variant `readme`, expected one of `acceptance_report`, `printable_report`, `editable_project`, `generated_source`, `dependency_lock`, `build_evidence` at line 1 column 1097)j"},
    {"ProjectSubmissionManifest", R"j({"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"networkUsed":false,"uploadPerformed":false,"summary":null,"files":[{"path":"report/project-acceptance.json","role":"acceptance_report","size":120,"sha256":"01","redacted":false},{"path":"environment/zarn.lock","role":"dependency_lock","size":0,"sha256":"02","redacted":true}]})j",
     R"j(invalid type: null, expected struct ProjectSubmissionSummary at line 1 column 351)j"},
    {"ProjectSubmissionExportResult", R"j({"outputPath":"/t/p.zip","packageFileName":"p.zip","packageSha256":"aa","schemaVersion":1,"includedFiles":2,"sourceScope":"generated_source","hasDependencyLock":true,"hasBuildEvidence":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"integrityVerified":true,"publisherIdentityVerified":false,"authenticityMessage":"未签名","networkUsed":false,"uploadPerformed":false})j",
     R"j({"outputPath":"/t/p.zip","packageFileName":"p.zip","packageSha256":"aa","schemaVersion":1,"includedFiles":2,"sourceScope":"generated_source","hasDependencyLock":true,"hasBuildEvidence":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"integrityVerified":true,"publisherIdentityVerified":false,"authenticityMessage":"未签名","networkUsed":false,"uploadPerformed":false})j"},
    {"ProjectSubmissionExportResult", R"j({"outputPath":"/t/p.zip","packageFileName":"p.zip","packageSha256":"aa","schemaVersion":1,"includedFiles":2,"sourceScope":"generated_source","hasDependencyLock":true,"hasBuildEvidence":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"integrityVerified":true,"publisherIdentityVerified":false,"authenticityMessage":"未签名","networkUsed":false})j",
     R"j(missing field `uploadPerformed` at line 1 column 1028)j"},
    {"ProjectSubmissionInspection", R"j({"valid":true,"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","packageFileName":"p.zip","packageSha256":"aa","includedFiles":2,"sourceScope":"editable_project","sourceDisclosureAcknowledged":true,"hasDependencyLock":false,"hasBuildEvidence":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"integrityVerified":true,"publisherIdentityVerified":false,"authenticityMessage":"未签名","networkUsed":false,"uploadPerformed":false})j",
     R"j({"valid":true,"schemaVersion":1,"format":"zarn-project-package","kind":"project-submission","generatedBy":{"product":"Zarn Desktop","version":"1.0.76","component":"project-submission-exporter"},"generatedAt":"2026-12-16T19:49:16Z","packageFileName":"p.zip","packageSha256":"aa","includedFiles":2,"sourceScope":"editable_project","sourceDisclosureAcknowledged":true,"hasDependencyLock":false,"hasBuildEvidence":false,"summary":{"projectName":"blink","blockCount":3,"workspaceSha256":"ab","generatedCodeSha256":"cd","boardName":"Arduino Uno","boardId":"uno","boardPackageId":"arduino:avr","fqbn":"arduino:avr:uno","coreId":"arduino:avr","coreVersion":null,"compileState":"success","compileRecordedAt":"2026-12-16T19:49:16Z","flashUsedBytes":924,"flashTotalBytes":32256,"ramUsedBytes":9,"ramTotalBytes":2048,"dependencyLockAvailable":true,"dependencyLockSha256":"ef","dependencyCount":1,"dependenciesAllVersioned":true,"hardwareState":"unknown","hardwareChip":null,"hardwareFlashBytes":null,"hardwarePsramBytes":null,"checkpointCount":2,"healthSummary":"ok","healthPassCount":5,"healthWarningCount":1,"healthErrorCount":0,"healthInfoCount":2},"integrityVerified":true,"publisherIdentityVerified":false,"authenticityMessage":"未签名","networkUsed":false,"uploadPerformed":false})j"},
    {"ProjectSourceScope", R"j("editable_project")j",
     R"j("editable_project")j"},
    {"ProjectSourceScope", R"j(null)j",
     R"j(expected value at line 1 column 1)j"},
};
// clang-format on

// clang-format off
const DocumentCase k_app_update_cases[] = {
    {"Manifest", R"j({"sha256":"ab","size":0,"url":"https://updates.example/zarn-1.0.77.deb","publishedAt":"2026-12-16T19:49:16Z","notes":"修复","version":"1.0.77","target":"linux-x86_64","channel":"stable","app":"zarn","schema":1})j",
     R"j({"schema":1,"app":"zarn","channel":"stable","target":"linux-x86_64","version":"1.0.77","notes":"修复","publishedAt":"2026-12-16T19:49:16Z","url":"https://updates.example/zarn-1.0.77.deb","size":0,"sha256":"ab"})j"},
    {"Manifest", R"j({"schema":1,"app":"zarn","channel":"stable","target":"linux-x86_64","version":"1.0.77","notes":"","publishedAt":"","url":"","size":"0","sha256":"ab"})j",
     R"j(invalid type: string "0", expected u64 at line 1 column 134)j"},
    {"Manifest", R"j({"schema":1,"app":"zarn","channel":"stable","target":"linux-x86_64","version":"1.0.77","notes":"","publishedAt":"","url":"","sha256":"ab"})j",
     R"j(missing field `size` at line 1 column 138)j"},
    {"UpdateInstallRequest", R"j({"schema":1,"installRoot":"/opt/zarn","installer":"/tmp/zarn-1.0.77.deb","envelope":"{\"manifest\":\"e30=\",\"signature\":\"AA==\"}","currentVersion":"1.0.76"})j",
     R"j({"schema":1,"installRoot":"/opt/zarn","installer":"/tmp/zarn-1.0.77.deb","envelope":"{\"manifest\":\"e30=\",\"signature\":\"AA==\"}","currentVersion":"1.0.76"})j"},
    {"UpdateInstallRequest", R"j({"schema":1,"installRoot":"/opt/zarn","installer":"/tmp/zarn-1.0.77.deb","currentVersion":"1.0.76"})j",
     R"j(missing field `envelope` at line 1 column 99)j"},
    {"UpdateStatus", R"j({"currentVersion":"1.0.76","suppressReminders":false})j",
     R"j({"currentVersion":"1.0.76","suppressReminders":false})j"},
    {"UpdateStatus", R"j({"currentVersion":"1.0.76","suppressReminders":0})j",
     R"j(invalid type: integer `0`, expected a boolean at line 1 column 48)j"},
};
// clang-format on

TEST(Records, ProjectSubmissionRequestsManifestsAndResults) {
    check(k_project_submission_cases);
}
TEST(Records, AppUpdateRecords) {
    check(k_app_update_cases);
}

// clang-format off
const DocumentCase k_chat_exchange_cases[] = {
    {"Reasoning", R"j({"id":"r1","encrypted_content":"x","type":"reasoning"})j",
     R"j({"id":"r1","encrypted_content":"x","summary":[],"type":"reasoning"})j"},
    {"Reasoning", R"j({"status":"completed","type":{"reasoning":null},"summary":[{"type":"summary_text","text":"a"}],"encrypted_content":"x","id":"r1"})j",
     R"j({"id":"r1","encrypted_content":"x","summary":[{"type":"summary_text","text":"a"}],"type":"reasoning"})j"},
    {"Reasoning", R"j({"id":"r1","type":"reasoning"})j",
     R"j(missing field `encrypted_content` at line 1 column 30)j"},
    {"Reasoning", R"j({"id":"r1","encrypted_content":null,"type":"reasoning"})j",
     R"j(invalid type: null, expected a string at line 1 column 35)j"},
    {"Reasoning", R"j({"id":"r1","encrypted_content":"x","type":"Reasoning"})j",
     R"j(unknown variant `Reasoning`, expected `reasoning` at line 1 column 53)j"},
    {"Reasoning", R"j({"id":"r1","encrypted_content":"x","summary":null,"type":"reasoning"})j",
     R"j(invalid type: null, expected a sequence at line 1 column 49)j"},
    {"Reasoning", R"j({"encrypted_content":"x"})j",
     R"j(missing field `id` at line 1 column 25)j"},
    {"Reasoning", R"j(["r1","x",[]])j",
     R"j(invalid length 3, expected struct Reasoning with 4 elements at line 1 column 13)j"},
    {"Reasoning", R"j(["r1","x"])j",
     R"j(invalid length 3, expected struct Reasoning with 4 elements at line 1 column 10)j"},
    {"Summary", R"j({"type":"summary_text"})j",
     R"j(missing field `text` at line 1 column 23)j"},
    {"Summary", R"j({"type":"summary","text":"a"})j",
     R"j(unknown variant `summary`, expected `summary_text` at line 1 column 17)j"},
    {"Summary", R"j(["summary_text"])j",
     R"j(invalid length 1, expected struct Summary with 2 elements at line 1 column 16)j"},
    {"GlmChatResponse", R"j({"model":"glm-4.6","content":"好","reasoningContent":null,"finishReason":"stop","promptTokens":null,"completionTokens":null,"totalTokens":null,"rawJson":"{}","toolCalls":null})j",
     R"j({"model":"glm-4.6","content":"好","reasoningContent":null,"finishReason":"stop","promptTokens":null,"completionTokens":null,"totalTokens":null,"rawJson":"{}","toolCalls":null})j"},
    {"GlmChatResponse", R"j({"responseReasoning":[{"id":"r1","encrypted_content":"x","type":"reasoning"}],"model":"gpt-5","content":"","reasoningContent":"think","finishReason":"tool_calls","promptTokens":12,"completionTokens":3,"totalTokens":15,"rawJson":"{\"id\":\"resp_1\"}","toolCalls":[{"id":"call_1","type":"function","function":{"name":"add_block","arguments":"{\"type\":\"led\",\"pin\":13}"}}]})j",
     R"j({"responseReasoning":[{"id":"r1","encrypted_content":"x","summary":[],"type":"reasoning"}],"model":"gpt-5","content":"","reasoningContent":"think","finishReason":"tool_calls","promptTokens":12,"completionTokens":3,"totalTokens":15,"rawJson":"{\"id\":\"resp_1\"}","toolCalls":[{"id":"call_1","type":"function","function":{"name":"add_block","arguments":"{\"type\":\"led\",\"pin\":13}"}}]})j"},
    {"GlmChatResponse", R"j({"model":"glm-4.6","content":"好","rawJson":"{}","promptTokens":4294967296})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 75)j"},
    {"LlmToolCall", R"j({"id":"call_1","type":"function","function":{"name":"add_block","arguments":"{\"type\":\"led\",\"pin\":13}"}})j",
     R"j({"id":"call_1","type":"function","function":{"name":"add_block","arguments":"{\"type\":\"led\",\"pin\":13}"}})j"},
    {"LlmToolCall", R"j({"id":"call_1","type":"function","function":{"name":"add_block","arguments":{"pin":13}}})j",
     R"j(invalid type: map, expected a string at line 1 column 76)j"},
    {"AgentLlmDeltaPayload", R"j({"runId":"run-1","delta":"He","reasoningDelta":null,"done":false,"model":null,"finishReason":null,"promptTokens":null,"completionTokens":null,"totalTokens":null})j",
     R"j({"runId":"run-1","delta":"He","reasoningDelta":null,"done":false,"model":null,"finishReason":null,"promptTokens":null,"completionTokens":null,"totalTokens":null})j"},
    {"AgentLlmDeltaPayload", R"j({"runId":"run-1","delta":"","done":true,"finishReason":"cancelled"})j",
     R"j({"runId":"run-1","delta":"","reasoningDelta":null,"done":true,"model":null,"finishReason":"cancelled","promptTokens":null,"completionTokens":null,"totalTokens":null})j"},
};
// clang-format on

// clang-format off
const DocumentCase k_extension_repair_cases[] = {
    {"Pending", R"j({"content":"ab","scope":"ai_lib","id":"zarn_ai_0123456789ab","note":1})j",
     R"j({"id":"zarn_ai_0123456789ab","scope":"ai_lib","content":"ab"})j"},
    {"Pending", R"j({"content":"ab"})j",
     R"j(missing field `id` at line 1 column 16)j"},
    {"Pending", R"j({"id":"zarn_ai_0123456789ab","scope":"ai_lib","content":"ab","id":"x"})j",
     R"j(duplicate field `id` at line 1 column 65)j"},
    {"Pending", R"j({"id":"zarn_ai_0123456789ab","scope":"ai_lib","content":"ab"} x)j",
     R"j(trailing characters at line 1 column 63)j"},
    {"Pending", R"j(["zarn_ai_0123456789ab","ai_lib"])j",
     R"j(invalid length 2, expected struct Pending with 3 elements at line 1 column 33)j"},
    {"AiRepairPlan", R"j({"diagnosis":"x"})j",
     R"j({"diagnosis":"x","dropBlockExtensions":[],"dropBlockMutators":[],"generatorReplacements":[]})j"},
    {"AiRepairPlan", R"j({})j",
     R"j({"diagnosis":null,"dropBlockExtensions":[],"dropBlockMutators":[],"generatorReplacements":[]})j"},
    {"AiRepairPlan", R"j([])j",
     R"j({"diagnosis":null,"dropBlockExtensions":[],"dropBlockMutators":[],"generatorReplacements":[]})j"},
    {"AiRepairPlan", R"j({"diagnosis":null,"drop_block_mutators":["m1"],"generator_replacements":[{"from":"a","to":"b"}],"DropBlockExtensions":["e"]})j",
     R"j({"diagnosis":null,"dropBlockExtensions":[],"dropBlockMutators":["m1"],"generatorReplacements":[{"from":"a","to":"b"}]})j"},
    {"AiRepairPlan", R"j({"dropBlockMutators":[],"drop_block_mutators":["m1"]})j",
     R"j(duplicate field `dropBlockMutators` at line 1 column 45)j"},
    {"AiRepairPlan", R"j({"dropBlockExtensions":null})j",
     R"j(invalid type: null, expected a sequence at line 1 column 27)j"},
    {"AiRepairPlan", R"j({"generatorReplacements":[{"from":"a"}]})j",
     R"j(missing field `to` at line 1 column 38)j"},
    {"AiRepairPlan", R"j({"diagnosis":"x"}{"diagnosis":"y"})j",
     R"j(trailing characters at line 1 column 18)j"},
    {"ExtensionImportBatchResult", R"j({"requested_path":"/ext","total":2,"success":1,"failed":1,"items":[{"source_path":"/ext/a","status":"ok","extension_id":"a","error":null},{"source_path":"/ext/b.zip","status":"failed","extension_id":null,"error":"no blocks.json"}]})j",
     R"j({"requested_path":"/ext","total":2,"success":1,"failed":1,"items":[{"source_path":"/ext/a","status":"ok","extension_id":"a","error":null},{"source_path":"/ext/b.zip","status":"failed","extension_id":null,"error":"no blocks.json"}]})j"},
    {"ExtensionRepairResult", R"j({"extensionId":"a","extensionDir":"/ext/a","mode":"offline","transpile":{"placeholder_replacements":2,"dropdown_options_normalized":0,"unresolved_placeholders":["%1","%2"],"generator_rewrites":1,"generator_prelude_injected":true,"package_tagged":false,"notes":[]},"hookCleanup":{"removedExtensions":1,"removedMutators":0,"unresolvedExtensions":[],"unresolvedMutators":["m"],"notes":[]},"ai":{"attempted":false,"applied":false,"provider":null,"model":null,"diagnosis":null,"error":null,"generatorReplacementsApplied":0,"dropExtensionsApplied":0,"dropMutatorsApplied":0,"notes":[]},"notes":["offline"]})j",
     R"j({"extensionId":"a","extensionDir":"/ext/a","mode":"offline","transpile":{"placeholder_replacements":2,"dropdown_options_normalized":0,"unresolved_placeholders":["%1","%2"],"generator_rewrites":1,"generator_prelude_injected":true,"package_tagged":false,"notes":[]},"hookCleanup":{"removedExtensions":1,"removedMutators":0,"unresolvedExtensions":[],"unresolvedMutators":["m"],"notes":[]},"ai":{"attempted":false,"applied":false,"provider":null,"model":null,"diagnosis":null,"error":null,"generatorReplacementsApplied":0,"dropExtensionsApplied":0,"dropMutatorsApplied":0,"notes":[]},"notes":["offline"]})j"},
    {"ExtensionRepairResult", R"j({"extensionId":"a","extensionDir":"/ext/a","mode":"offline","transpile":{},"hookCleanup":{},"ai":{},"notes":[]})j",
     R"j(missing field `placeholder_replacements` at line 1 column 74)j"},
    {"CompileSketchAlias", R"j({"schemaVersion":1,"status":"trusted","runId":"run-1","sourceSha256":"aa","basename":"sketch.ino","pathSha256":"bb"})j",
     R"j({"schemaVersion":1,"status":"trusted","runId":"run-1","sourceSha256":"aa","basename":"sketch.ino","pathSha256":"bb"})j"},
    {"CompileSketchAlias", R"j({"schemaVersion":1,"status":"revoked","runId":"run-1","sourceSha256":"aa","basename":null})j",
     R"j({"schemaVersion":1,"status":"revoked","runId":"run-1","sourceSha256":"aa"})j"},
    {"CompileSketchAlias", R"j({"schemaVersion":1,"status":"revoked","sourceSha256":"aa"})j",
     R"j(missing field `runId` at line 1 column 58)j"},
};
// clang-format on

TEST(Records, ChatExchangeRecords) {
    check(k_chat_exchange_cases);
}
TEST(Records, AiLibraryAndExtensionRepairRecords) {
    check(k_extension_repair_cases);
}

// clang-format off
const DocumentCase k_chat_request_cases[] = {
    {"GlmChatRequest", R"j({"userMessage":"hi"})j",
     R"j({"apiProtocol":null,"images":[],"reasoningEffort":null,"reasoningProtocol":null,"apiKey":null,"model":null,"runId":null,"userMessage":"hi","historyMessages":null,"systemPrompt":null,"contextJson":null,"temperature":null,"maxTokens":null,"timeoutMs":null,"tools":null,"toolChoice":null,"baseUrl":null})j"},
    {"GlmChatRequest", R"j({})j",
     R"j(missing field `userMessage` at line 1 column 2)j"},
    {"GlmChatRequest", R"j({"userMessage":"hi","stream":true,"images":null})j",
     R"j(invalid type: null, expected a sequence at line 1 column 47)j"},
    {"GlmChatRequest", R"j({"baseUrl":"http://127.0.0.1:9/v1","toolChoice":"auto","tools":[{"type":"function","function":{"name":"f"}},{"type":"function","function":{"name":"g","description":"d","parameters":{"type":"object"}}}],"timeoutMs":0,"maxTokens":4096,"temperature":1,"contextJson":"{}","systemPrompt":"s","historyMessages":[{"role":"assistant"},{"role":"tool","tool_calls":[],"id":"x","toolCalls":[1],"tool_call_id":"call_1","name":"f","content":"ok"}],"userMessage":"hi","runId":"run-1","model":"glm-4.6","apiKey":"sk-test-1234","reasoningProtocol":"responses","reasoningEffort":"low","images":["data:image/png;base64,AA=="],"apiProtocol":"openai"})j",
     R"j({"apiProtocol":"openai","images":["data:image/png;base64,AA=="],"reasoningEffort":"low","reasoningProtocol":"responses","apiKey":"[redacted]","model":"glm-4.6","runId":"run-1","userMessage":"hi","historyMessages":[{"role":"assistant","responseReasoning":[],"images":[],"reasoning_content":null,"content":"","tool_calls":null,"tool_call_id":null,"name":null},{"role":"tool","responseReasoning":[],"images":[],"reasoning_content":null,"content":"ok","tool_calls":[],"tool_call_id":"call_1","name":"f"}],"systemPrompt":"s","contextJson":"{}","temperature":1.0,"maxTokens":4096,"timeoutMs":0,"tools":[{"type":"function","function":{"name":"f","description":null,"parameters":null}},{"type":"function","function":{"name":"g","description":"d","parameters":{"type":"object"}}}],"toolChoice":"auto","baseUrl":"http://127.0.0.1:9/v1"})j"},
    {"GlmChatRequest", R"j({"userMessage":"hi","temperature":"0.7"})j",
     R"j(invalid type: string "0.7", expected f64 at line 1 column 39)j"},
    {"GlmChatRequest", R"j({"userMessage":"hi","maxTokens":4096.0})j",
     R"j(invalid type: floating point `4096.0`, expected u32 at line 1 column 38)j"},
    {"GlmChatRequest", R"j({"userMessage":"hi","maxTokens":4294967296})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 42)j"},
    {"GlmChatRequest", R"j({"userMessage":"hi","maxTokens":-1})j",
     R"j(invalid value: integer `-1`, expected u32 at line 1 column 34)j"},
    {"GlmChatRequest", R"j({"userMessage":"hi","timeoutMs":18446744073709551615,"toolChoice":null})j",
     R"j({"apiProtocol":null,"images":[],"reasoningEffort":null,"reasoningProtocol":null,"apiKey":null,"model":null,"runId":null,"userMessage":"hi","historyMessages":null,"systemPrompt":null,"contextJson":null,"temperature":null,"maxTokens":null,"timeoutMs":18446744073709551615,"tools":null,"toolChoice":null,"baseUrl":null})j"},
    {"GlmChatRequest", R"j({"userMessage":"hi","contextJson":{"a":1}})j",
     R"j(invalid type: map, expected a string at line 1 column 34)j"},
    {"GlmChatRequest", R"j({"userMessage":"hi","historyMessages":[{"role":"user","content":null}]})j",
     R"j(invalid type: null, expected a string at line 1 column 68)j"},
    {"GlmChatRequest", R"j({"userMessage":"hi","tools":[{"type":"function"}]})j",
     R"j(missing field `function` at line 1 column 48)j"},
    {"GlmChatRequest", R"j([null,[],null,null,null,null,null,"hi"])j",
     R"j(invalid length 8, expected struct GlmChatRequest with 17 elements at line 1 column 39)j"},
    {"GlmChatRequest", R"j([null,[],null,null,null,null,null,"hi",null,null,null,null,null,null,null,null,null])j",
     R"j({"apiProtocol":null,"images":[],"reasoningEffort":null,"reasoningProtocol":null,"apiKey":null,"model":null,"runId":null,"userMessage":"hi","historyMessages":null,"systemPrompt":null,"contextJson":null,"temperature":null,"maxTokens":null,"timeoutMs":null,"tools":null,"toolChoice":null,"baseUrl":null})j"},
    {"GlmHistoryMessage", R"j(["user"])j",
     R"j({"role":"user","responseReasoning":[],"images":[],"reasoning_content":null,"content":"","tool_calls":null,"tool_call_id":null,"name":null})j"},
    {"GlmHistoryMessage", R"j({"role":"assistant","responseReasoning":[{"id":"r1","encrypted_content":"x","type":{"reasoning":null}}]})j",
     R"j({"role":"assistant","responseReasoning":[{"id":"r1","encrypted_content":"x","summary":[],"type":"reasoning"}],"images":[],"reasoning_content":null,"content":"","tool_calls":null,"tool_call_id":null,"name":null})j"},
    {"GlmHistoryMessage", R"j({"role":"assistant","responseReasoning":[{"id":"r1","encrypted_content":"x","type":"summary_text"}]})j",
     R"j(unknown variant `summary_text`, expected `reasoning` at line 1 column 97)j"},
    {"LlmToolDef", R"j({"type":"function","function":["f"]})j",
     R"j({"type":"function","function":{"name":"f","description":null,"parameters":null}})j"},
};
// clang-format on

TEST(Records, ChatRequests) {
    check(k_chat_request_cases);
}

// The API key is there for the service but never in a written request, whatever the layout.
TEST(Records, ChatRequestNeverWritesItsKey) {
    const std::string key = "sk-live-5f3a9c";
    Result<GlmChatRequest> request =
        json::read_document<GlmChatRequest>(R"({"userMessage":"hi","apiKey":")" + key + R"("})");
    ASSERT_TRUE(request.has_value()) << request.error().message;
    ASSERT_TRUE(request->api_key.has_value());
    EXPECT_EQ(request->api_key->reveal(), key);
    for (json::Layout layout : {json::Layout::compact, json::Layout::pretty, json::Layout::pretty_sorted}) {
        std::string written = json::serialize(*request, layout);
        EXPECT_EQ(written.find(key), std::string::npos) << written;
        EXPECT_NE(written.find(k_secret_mask), std::string::npos) << written;
    }
}

}  // namespace
}  // namespace zarn::app::records
