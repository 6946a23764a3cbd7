// Kept whole: a table of document cases per record family, all checked through the one record catalog
// and table checker at the top; the length is data, one row per accepted or refused document.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/records/block_package_migration.hpp"
#include "app/records/board_packages.hpp"
#include "app/records/chat_request.hpp"
#include "app/records/compile_acceleration.hpp"
#include "app/records/device_inspection.hpp"
#include "app/records/forge_qualification.hpp"
#include "app/records/package_quality.hpp"
#include "app/records/record_catalog.hpp"
#include "app/records/recovery_drafts.hpp"
#include "app/records/upload_artifacts.hpp"
#include "base/json/codec.hpp"
#include "base/json/writer.hpp"
#include "tests/support/document_table.hpp"
#include "tests/support/test_support.hpp"

namespace zarn::app::records {
namespace {

using zarn::testing::DocumentCase;

// Runs one table. A row holds a record name, a document and one expected text, which is either the
// record written back as compact JSON or the complete failure message. Accepted and refused
// documents can therefore stand side by side in one array. The span takes arrays of different
// lengths without copying them. Because the written text is compared as a whole, a row also pins
// down the member order, the defaults and whether an empty optional member is written as null or
// left out.
void check(std::span<const DocumentCase> rows) {
    // The catalog is built once, on the first call in the process, so the tables that follow reuse
    // the same entries.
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
     R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","sha256":"ab","redacted":true}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","size":null,"sha256":"ab","redacted":true,"note":null}],"warnings":["serial log omitted"],"networkUsed":false})j",
     R"j(missing field `uploadPerformed` at line 1 column 923)j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","size":null,"sha256":"ab","redacted":true,"note":null}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false,"signature":"x"})j",
     R"j(unknown field `signature`, expected one of `schemaVersion`, `generatedBy`, `generatedAt`, `contentLevel`, `privacy`, `context`, `summary`, `files`, `warnings`, `networkUsed`, `uploadPerformed` at line 1 column 958)j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"wifi","role":"environment","status":"omitted_by_level"}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j",
     R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"wifi","role":"environment","status":"omitted_by_level","redacted":false}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":{},"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j",
     R"j(invalid type: map, expected a sequence at line 1 column 692)j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","size":null,"sha256":"ab","redacted":true,"note":null}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j",
     R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":true,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":{"title":"诊断包","contentLevel":"完整项目","board":"Arduino Uno","core":"arduino:avr 1.8.6","fqbn":"arduino:avr:uno","flash":"924 / 32256","missingCore":false,"failureStage":"编译","sourceIncluded":true},"files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","sha256":"ab","redacted":true}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j"},
    {"DiagnosticBundleManifest", R"j({"schemaVersion":1,"generatedBy":"Zarn","generatedAt":"2026-12-16T19:49:16Z","contentLevel":"generated_source_only","privacy":{"redactWifi":true,"redactUsername":true,"redactPaths":false,"redactSerialContent":true},"context":{"boardName":"Arduino Uno","boardId":"uno","corePackage":"arduino:avr","coreVersion":"1.8.6","fqbn":"arduino:avr:uno","flashUsedBytes":924,"flashTotalBytes":32256,"flashConfiguration":null,"coreMissing":false,"failureStage":"compile"},"summary":"ok","files":[{"itemId":"log","role":"compile_log","status":"included","archivePath":"logs/compile.log","sourcePath":"/p/compile.log","size":null,"sha256":"ab","redacted":true,"note":null}],"warnings":["serial log omitted"],"networkUsed":false,"uploadPerformed":false})j",
     R"j(invalid type: string "ok", expected struct DiagnosticSummaryZh at line 1 column 474)j"},
    {"DiagnosticBundleFileRecord", R"j({"itemId":"x","role":"project","status":"missing","size":18446744073709551615})j",
     R"j({"itemId":"x","role":"project","status":"missing","size":18446744073709551615,"redacted":false})j"},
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
    // Places count from 1. A wrong value is reported at its end, so contentLevel 2 fails at column
    // 46, where the digit stands. A repeated member is reported at the end of its second key, here
    // column 69. A missing one is known only at the closing brace, so the 30-byte document that
    // holds nothing but outputPath fails at column 30. Absent and null differ: without privacy all
    // four redactions are on, while privacy null is refused. An enumeration may also come as an
    // object with one null member, but no_source with the value 1 fails with "expected unit".
    check(k_diagnostic_bundle_request_cases);
}
// The file records in a manifest treat empty optional members differently from the request's
// items: size and note given as null vanish from the written text, while an item writes path and
// content as null. The redacted flag is written even when the document left it out, as false.
// Changing a member between these two styles changes the stored manifests, and the rows notice
// because they compare the complete text.
TEST(Records, DiagnosticBundleManifestsAndResults) {
    // Columns count bytes, not characters. The summary without sourceIncluded has 173 characters,
    // nine of them Chinese with three bytes each in UTF-8, so its closing brace is at 173 + 18 =
    // 191. The size limits are exact: 18446744073709551615 is accepted as the largest u64, while
    // one more no longer fits an integer, is read as a floating point number and is refused for
    // its type. A schemaVersion of 4294967296 still is an integer, so it fails as a value outside
    // u32 instead.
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
    // A null report is kept and written as null, but a request without the member fails at its
    // closing brace, column 88. The manifest itself wants all its members, yet its nested summary
    // is more lenient: without coreVersion it is accepted and written with null, whereas without
    // healthInfoCount it is refused. GeneratedBy may come as an array of three strings and is
    // written back as an object. Digests such as "ab" and a file of size 0 pass, since reading
    // checks the type of a member and not whether its content makes sense.
    check(k_project_submission_cases);
}
// The update records carry versions, addresses and times as plain strings, and reading compares
// none of them with each other. What the rows settle is presence and type: size has to be there
// and has to be a number, and the envelope has to be there even when the other members of the
// install request are complete.
TEST(Records, AppUpdateRecords) {
    // Types are not converted. A size given as the string "0" is refused although the number 0 is
    // accepted, and suppressReminders 0 is refused as an integer at column 48 instead of being
    // taken for false. The envelope is itself JSON text inside a string; it comes back with the
    // same escaped quotes, so reading the request does not open it. The first row gives the
    // members in reverse, and the written text has them in the record's own order, from schema to
    // sha256.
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
    // An array may stand for a record, with its elements in member order. Reasoning has four: the
    // row with three elements fails with length 3, and so does the row with two, because the
    // left-out summary takes its default of an empty list and the first element truly needed is
    // the fourth, at index 3. Members the record does not know, such as status, are dropped. In
    // the response an absent responseReasoning stays out of the written text, while empty token
    // counts are written as null. Tool call arguments have to be a string of JSON; an object in
    // that place is refused.
    check(k_chat_exchange_cases);
}
// These records come from several sources and do not share one naming style: the import result and
// the transpile part use snake_case, the hook cleanup and the repair result use camelCase. The
// names are part of the stored and exchanged format, so making them uniform would break reading.
// The sketch alias leaves an empty basename or pathSha256 out of its text, unlike the import
// items, which write null.
TEST(Records, AiLibraryAndExtensionRepairRecords) {
    // The repair plan takes each list under two spellings, as dropBlockMutators and as
    // drop_block_mutators. Both name one member, so giving both is a duplicate, reported under the
    // camelCase name at column 45, the end of the second key. DropBlockExtensions with a capital
    // letter is neither spelling and is ignored like any unknown member, which leaves the list
    // empty. An empty object or array is a valid plan that changes nothing, but a list given as
    // null is refused. Text after the document fails too: the x after the closing brace of a
    // Pending is at column 63.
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
    // Only userMessage is required by name, but the array form is stricter: eight elements end
    // before historyMessages, which has no default of its own there, so they are refused, while
    // all seventeen pass. A history message of one element passes because the rest have defaults.
    // Temperature 1 is written as 1.0, whereas maxTokens 4096.0 is refused, since a whole number
    // member takes no floating point form. An empty tool_calls list stays a list and does not
    // become null. Unknown members of a request or of a history message are ignored.
    check(k_chat_request_cases);
}

// The API key is there for the service but never in a written request, whatever the layout.
TEST(Records, ChatRequestNeverWritesItsKey) {
    // The text is held in one variable because it is used three times: to build the request, to
    // compare the value that was read and to search the written output. It must not contain a
    // quote or a backslash, since it is put into the JSON document unescaped.
    const std::string key = "sk-live-5f3a9c";
    // The request is read through the same document reader as text from outside, so the test
    // covers the way from JSON into the key member and not just a record filled in by hand.
    Result<GlmChatRequest> request =
        json::read_document<GlmChatRequest>(R"({"userMessage":"hi","apiKey":")" + key + R"("})");
    // This has to stop the test: the lines below dereference the result, which holds no request
    // when reading failed. The message goes to the test log so that a refusal can be told from a
    // masking fault.
    ASSERT_TRUE(request.has_value()) << request.error().message;
    // The key is optional in the request, so its presence is settled before it is dereferenced on
    // the next line.
    ASSERT_TRUE(request->api_key.has_value());
    // Reading keeps the complete key, and only an explicit reveal() gives it out. Without this
    // check, a reader that masked or dropped the key would pass the rest of the test, yet the
    // service could not be called with it.
    EXPECT_EQ(request->api_key->reveal(), key);
    // The three layouts differ in white space and in member order. Each is tried because the rule
    // holds for any written form of the request, not just for the compact one that the tables
    // compare.
    for (json::Layout layout : {json::Layout::compact, json::Layout::pretty, json::Layout::pretty_sorted}) {
        // The request is passed whole, without removing the key first: the mask has to come from
        // the way the record is written, so a caller that logs a request needs no step of its own.
        std::string written = json::serialize(*request, layout);
        // The search is for the bare text and not for the apiKey member, so it would also find the
        // key if it turned up under another name.
        EXPECT_EQ(written.find(key), std::string::npos) << written;
        // The mask has to be present as well. Without this line the test would also pass if the
        // member were left out, and a reader of the output could not tell that a key had been set.
        // In the compact table row it shows as "[redacted]".
        EXPECT_NE(written.find(k_secret_mask), std::string::npos) << written;
    }
}

// clang-format off
const DocumentCase k_board_package_cases[] = {
    {"BoardPackageEntry", R"j({"id":"zb","name":"Zarn Board","version":"1.0.0","vendor":"Zarn","fqbn_base":"zarn:avr:zb","pins":[{"name":"D13"}],"icon":"chip","group":"Zarn","description":"d","path":"/p/zb","usable":true})j",
     R"j({"id":"zb","name":"Zarn Board","version":"1.0.0","vendor":"Zarn","author":null,"vendor_logo_path":null,"fqbn_base":"zarn:avr:zb","pins":[{"name":"D13"}],"icon":"chip","group":"Zarn","description":"d","path":"/p/zb","arduino_core":null,"config_options":null,"quality_report":null,"core_status":null,"passport":null,"usable":true,"availability_error":null})j"},
    {"BoardPackageEntry", R"j({"usable":false,"availability_error":"core missing","path":"/p/zb","description":"d","group":"Zarn","icon":"chip","pins":[],"fqbn_base":"zarn:avr:zb","vendor":"Zarn","version":"1.0.0","name":"Zarn Board","id":"zb","resource_graph":{"nodes":[]},"author":"A","vendor_logo_path":"/p/logo.png","arduino_core":{"package":"arduino:avr"},"config_options":[{"id":"cpu"}],"core_status":{"package":"arduino:avr","status":"missing","usable":false,"requires_revalidation":false,"installed_versions":[],"recommended_version_installed":false,"message":"install arduino:avr"}})j",
     R"j({"resource_graph":{"nodes":[]},"id":"zb","name":"Zarn Board","version":"1.0.0","vendor":"Zarn","author":"A","vendor_logo_path":"/p/logo.png","fqbn_base":"zarn:avr:zb","pins":[],"icon":"chip","group":"Zarn","description":"d","path":"/p/zb","arduino_core":{"package":"arduino:avr"},"config_options":[{"id":"cpu"}],"quality_report":null,"core_status":{"package":"arduino:avr","status":"missing","usable":false,"requires_revalidation":false,"installed_version":null,"installed_versions":[],"recommended_version":null,"recommended_version_installed":false,"warnings":[],"message":"install arduino:avr"},"passport":null,"usable":false,"availability_error":"core missing"})j"},
    {"BoardPackageEntry", R"j({"id":"zb","name":"Zarn Board","version":"1.0.0","vendor":"Zarn","fqbn_base":"zarn:avr:zb","pins":{},"icon":"chip","group":"Zarn","description":"d","path":"/p/zb","usable":true})j",
     R"j(invalid type: map, expected a sequence at line 1 column 98)j"},
    {"InstalledCoreEntry", R"j({"id":"arduino:avr","installed":"1.8.6","name":"Arduino AVR Boards","latest":"1.8.7"})j",
     R"j({"id":"arduino:avr","installed":"1.8.6","name":"Arduino AVR Boards","latest":"1.8.7"})j"},
    {"InstalledCoreEntry", R"j({"id":"arduino:avr","installed":"1.8.6","name":"Arduino AVR Boards"})j",
     R"j({"id":"arduino:avr","installed":"1.8.6","name":"Arduino AVR Boards","latest":null})j"},
    {"BoardPackageSearchHit", R"j(["zb","Zarn Board","d","zarn:avr:zb","boards/zb","https://example.invalid/tree/main/boards/zb","https://example.invalid/zarn"])j",
     R"j({"id":"zb","name":"Zarn Board","description":"d","fqbn_base":"zarn:avr:zb","subdir":"boards/zb","tree_url":"https://example.invalid/tree/main/boards/zb","source_repo_url":"https://example.invalid/zarn"})j"},
    {"CoreVersionList", R"j({"core_id":"arduino:avr","index_url":"https://downloads.invalid/package_index.json","versions":["1.9.0-beta","1.8.6"],"latest":"1.8.6","checked_at":1765000000})j",
     R"j({"core_id":"arduino:avr","index_url":"https://downloads.invalid/package_index.json","versions":["1.9.0-beta","1.8.6"],"latest":"1.8.6","checked_at":1765000000})j"},
    {"package_index::Index", R"j({"packages":[{"name":"arduino","maintainer":"Arduino","websiteURL":"https://x.invalid","help":{"online":"x"},"tools":[{"name":"avrdude","systems":[{"checksum":"SHA-256:00","url":"u"}]}],"platforms":[{"name":"Arduino AVR Boards","architecture":"avr","version":"1.8.6","url":"u","checksum":"SHA-256:ab","size":"4941548","boards":[{"name":"Uno"}],"toolsDependencies":[]}]}]})j",
     R"j({"packages":[{"name":"arduino","platforms":[{"architecture":"avr","version":"1.8.6"}]}]})j"},
    {"package_index::Index", R"j({"packages":[{"name":"esp32"}]})j",
     R"j({"packages":[{"name":"esp32","platforms":[]}]})j"},
    {"package_index::Index", R"j({"packages":[{"name":"arduino","platforms":[{"architecture":"avr","url":"u"}]}]})j",
     R"j(missing field `version` at line 1 column 76)j"},
    {"package_index::Index", R"j({"packages":{"name":"arduino"}})j",
     R"j(invalid type: map, expected a sequence at line 1 column 12)j"},
    {"package_index::Index", R"j({"packages":[{"name":"arduino","platforms":null}]})j",
     R"j(invalid type: null, expected a sequence at line 1 column 47)j"},
    {"package_index::Index", R"j({"package":[]})j",
     R"j(missing field `packages` at line 1 column 14)j"},
    {"package_index::Index", R"j([])j",
     R"j(invalid length 0, expected struct Index with 1 element at line 1 column 2)j"},
    {"PrewarmBoardSync", R"j({"count":2,"boards":["arduino:avr:uno","arduino:avr:nano"]})j",
     R"j({"count":2,"boards":["arduino:avr:uno","arduino:avr:nano"]})j"},
    {"CompileTargetPreproof", R"j({"fqbn":"arduino:avr:uno","coreVersion":"1.8.6","toolchainKey":"arduino|avr|1.8.6|00","source":"persistent-metadata","elapsedMs":12,"cacheHit":true})j",
     R"j({"fqbn":"arduino:avr:uno","coreVersion":"1.8.6","toolchainKey":"arduino|avr|1.8.6|00","source":"persistent-metadata","elapsedMs":12,"cacheHit":true})j"},
    {"CompileTargetPreproof", R"j({"fqbn":"arduino:avr:uno","coreVersion":"1.8.6","toolchainKey":"k","source":"disk","elapsedMs":12,"cacheHit":true})j",
     R"j(unknown variant `disk`, expected one of `process-memory`, `persistent-metadata`, `strong-content` at line 1 column 82)j"},
    {"BoardBuildIdentity", R"j({"fqbn":"arduino:avr:nano:cpu=atmega328old","options":{"cpu":"atmega328old"},"mcu":"atmega328p","variant":"eightanaloginputs","coreVersion":"1.8.6","fCpu":"16000000L"})j",
     R"j({"coreVersion":"1.8.6","fCpu":"16000000L","fqbn":"arduino:avr:nano:cpu=atmega328old","mcu":"atmega328p","options":{"cpu":"atmega328old"},"variant":"eightanaloginputs"})j"},
};
// clang-format on

// clang-format off
const DocumentCase k_board_passport_cases[] = {
    {"BoardPassport", R"j({"schema_version":1,"generated_by":"Zarn","generated_at":"2026-12-17T08:00:00Z","board":{"id":"zb","name":"Zarn Board","version":"1.0.0","vendor":"Zarn","fqbn_base":"zarn:avr:zb"},"source_package_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","source_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","installed_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","menu_schema_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","core_requirement":{"package":"arduino:avr"},"core":{"package":"arduino:avr","status":"compatible","usable":true,"requires_revalidation":false,"installed_version":"1.8.6","installed_versions":["1.8.6"],"recommended_version":"1.8.6","recommended_version_installed":true,"warnings":[{"code":"untested","message":"m"}],"message":"ok"},"certification_status":"certified","profiles":[{"id":"default","name":"Default","fqbn":"zarn:avr:zb","status":"passed"}]})j",
     R"j({"schema_version":1,"generated_by":"Zarn","generated_at":"2026-12-17T08:00:00Z","certification_engine_contract":"","evidence_provenance":"local","board":{"id":"zb","name":"Zarn Board","version":"1.0.0","vendor":"Zarn","fqbn_base":"zarn:avr:zb"},"source_package_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","source_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","installed_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","menu_schema_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","core_requirement":{"package":"arduino:avr","tested_versions":[],"known_incompatible":[]},"core":{"package":"arduino:avr","status":"compatible","usable":true,"requires_revalidation":false,"installed_version":"1.8.6","installed_versions":["1.8.6"],"recommended_version":"1.8.6","recommended_version_installed":true,"warnings":[{"code":"untested","message":"m"}],"message":"ok"},"certification_status":"certified","invalidated_reasons":[],"profiles":[{"id":"default","name":"Default","options":{},"smoke_tests":[],"fqbn":"zarn:avr:zb","status":"passed"}]})j"},
    {"BoardPassport", R"j({"schema_version":1,"generated_by":"Zarn","generated_at":"2026-12-17T08:00:00Z","board":{"id":"zb","name":"Zarn Board","version":"1.0.0","vendor":"Zarn","fqbn_base":"zarn:avr:zb"},"source_package_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","source_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","installed_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","menu_schema_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","core_requirement":{"package":"arduino:avr"},"core":{"package":"arduino:avr","status":"compatible","usable":true,"requires_revalidation":false,"installed_version":"1.8.6","installed_versions":["1.8.6"],"recommended_version":"1.8.6","recommended_version_installed":true,"warnings":[{"code":"untested","message":"m"}],"message":"ok"},"certification_status":"certified","profiles":[{"id":"default","name":"Default","fqbn":"zarn:avr:zb","status":"passed"}],"certification_engine_contract":"zarn-fast-build-contract-v9","evidence_provenance":"builtin","invalidated_reasons":["core changed"],"comment":"kept out"})j",
     R"j({"schema_version":1,"generated_by":"Zarn","generated_at":"2026-12-17T08:00:00Z","certification_engine_contract":"zarn-fast-build-contract-v9","evidence_provenance":"builtin","board":{"id":"zb","name":"Zarn Board","version":"1.0.0","vendor":"Zarn","fqbn_base":"zarn:avr:zb"},"source_package_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","source_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","installed_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","menu_schema_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","core_requirement":{"package":"arduino:avr","tested_versions":[],"known_incompatible":[]},"core":{"package":"arduino:avr","status":"compatible","usable":true,"requires_revalidation":false,"installed_version":"1.8.6","installed_versions":["1.8.6"],"recommended_version":"1.8.6","recommended_version_installed":true,"warnings":[{"code":"untested","message":"m"}],"message":"ok"},"certification_status":"certified","invalidated_reasons":["core changed"],"profiles":[{"id":"default","name":"Default","options":{},"smoke_tests":[],"fqbn":"zarn:avr:zb","status":"passed"}]})j"},
    {"BoardPassport", R"j({"schema_version":1,"generated_by":"Zarn","generated_at":"2026-12-17T08:00:00Z","board":{"id":"zb","name":"Zarn Board","version":"1.0.0","vendor":"Zarn","fqbn_base":"zarn:avr:zb"},"source_package_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","source_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","installed_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","menu_schema_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","core_requirement":{"package":"arduino:avr"},"core":{"package":"arduino:avr","status":"compatible","usable":true,"requires_revalidation":false,"installed_version":"1.8.6","installed_versions":["1.8.6"],"recommended_version":"1.8.6","recommended_version_installed":true,"warnings":[{"code":"untested","message":"m"}],"message":"ok"},"certification_status":"certified","profiles":[{"id":"default","name":"Default","fqbn":"zarn:avr:zb","status":"passed"}],"evidence_provenance":null})j",
     R"j(invalid type: null, expected a string at line 1 column 1023)j"},
    {"BoardPassport", R"j({"schema_version":1,"generated_by":"Zarn","generated_at":"2026-12-17T08:00:00Z","board":{"id":"zb","name":"Zarn Board","version":"1.0.0","vendor":"Zarn","fqbn_base":"zarn:avr:zb"},"source_package_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","source_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","installed_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","menu_schema_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","core_requirement":{"package":"arduino:avr"},"core":{"package":"arduino:avr","status":"compatible","usable":true,"requires_revalidation":false,"installed_version":"1.8.6","installed_versions":["1.8.6"],"recommended_version":"1.8.6","recommended_version_installed":true,"warnings":[{"code":"untested","message":"m"}],"message":"ok"},"certification_status":"certified","profiles":[{"id":"default","name":"Default","fqbn":"zarn:avr:zb","status":"passed"}],"board":{"id":"zb"}})j",
     R"j(duplicate field `board` at line 1 column 1004)j"},
    {"BoardPassport", R"j({"schema_version":1,"generated_at":"x","board":{"id":"zb","name":"n","version":"1","vendor":"v","fqbn_base":"f"}})j",
     R"j(missing field `generated_by` at line 1 column 113)j"},
    {"BoardPassportProfile", R"j({"evidence":{"hex":"ok"},"installed_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","toolchain_key":"k","core_version":"1.8.6","checked_at":"2026-12-17T08:00:00Z","status":"passed","fqbn":"zarn:avr:zb:cpu=16m","smoke_tests":["blink"],"options":{"z":"1","cpu":"16m"},"hardware_variant":"rev3","name":"Default","id":"default"})j",
     R"j({"id":"default","name":"Default","hardware_variant":"rev3","options":{"cpu":"16m","z":"1"},"smoke_tests":["blink"],"fqbn":"zarn:avr:zb:cpu=16m","status":"passed","checked_at":"2026-12-17T08:00:00Z","core_version":"1.8.6","toolchain_key":"k","installed_content_sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","evidence":{"hex":"ok"}})j"},
    {"BoardPassportProfile", R"j({"id":"default","name":"Default","fqbn":"zarn:avr:zb","status":"passed","options":{"cpu":7}})j",
     R"j(invalid type: integer `7`, expected a string at line 1 column 90)j"},
    {"BoardPassportProfile", R"j(["default","Default",null,{},[],"zarn:avr:zb","passed",null,null,null,null])j",
     R"j(invalid length 11, expected struct BoardPassportProfile with 12 elements at line 1 column 75)j"},
    {"ArduinoCoreRequirement", R"j({"package":"arduino:avr"})j",
     R"j({"package":"arduino:avr","tested_versions":[],"known_incompatible":[]})j"},
    {"ArduinoCoreRequirement", R"j({"index_url":"https://downloads.invalid/i.json","known_incompatible":[{"version":"1.8.0","reason":"broken"},{},["1.8.1",null,null,"1.9.0"]],"tested_versions":["1.8.6"],"maximum_exclusive":"2.0.0","max_version":"1.9.9","min_version":"1.8.0","version_range":">=1.8.0","recommended_version":"1.8.6","package":"arduino:avr"})j",
     R"j({"package":"arduino:avr","recommended_version":"1.8.6","version_range":">=1.8.0","min_version":"1.8.0","max_version":"1.9.9","maximum_exclusive":"2.0.0","tested_versions":["1.8.6"],"known_incompatible":[{"version":"1.8.0","reason":"broken"},{},{"version":"1.8.1","maximum_exclusive":"1.9.0"}],"index_url":"https://downloads.invalid/i.json"})j"},
    {"CoreIncompatibleSelector", R"j(["1.8.0","1.8.x","1.8.0","1.9.0","broken","extra"])j",
     R"j(trailing characters at line 1 column 43)j"},
    {"CoreCompatibilityReport", R"j({"package":"arduino:avr","status":"missing","usable":false,"requires_revalidation":true,"installed_versions":[],"recommended_version_installed":false,"message":"install"})j",
     R"j({"package":"arduino:avr","status":"missing","usable":false,"requires_revalidation":true,"installed_version":null,"installed_versions":[],"recommended_version":null,"recommended_version_installed":false,"warnings":[],"message":"install"})j"},
    {"CoreCompatibilityReport", R"j({"package":"arduino:avr","status":"missing","usable":false,"requires_revalidation":true,"installed_versions":[],"recommended_version_installed":false,"message":"install","warnings":null})j",
     R"j(invalid type: null, expected a sequence at line 1 column 185)j"},
    {"History", R"j({"schemaVersion":1,"records":[{"boardPackageId":"zb","fqbn":"zarn:avr:zb","coreVersion":"1.8.6","operation":"upload","completedAt":"2026-12-17T08:00:00Z"}],"lastPruned":"2026-12-01"})j",
     R"j({"schemaVersion":1,"records":[{"boardPackageId":"zb","fqbn":"zarn:avr:zb","coreVersion":"1.8.6","operation":"upload","completedAt":"2026-12-17T08:00:00Z"}]})j"},
    {"History", R"j({"schemaVersion":1,"records":null})j",
     R"j(invalid type: null, expected a sequence at line 1 column 33)j"},
    {"History", R"j({"schemaVersion":1,"records":[{"boardPackageId":"zb","fqbn":"zarn:avr:zb","coreVersion":"1.8.6","operation":"Compile","completedAt":"2026-12-17T08:00:00Z"}]})j",
     R"j(unknown variant `Compile`, expected `compile` or `upload` at line 1 column 117)j"},
    {"Success", R"j({"boardPackageId":"zb","fqbn":"zarn:avr:zb","coreVersion":"1.8.6","operation":{"compile":null}})j",
     R"j(missing field `completedAt` at line 1 column 95)j"},
    {"Success", R"j({"boardPackageId":"zb","fqbn":"zarn:avr:zb","coreVersion":"1.8.6","operation":{"upload":null},"completedAt":"x","fqbn":"y"})j",
     R"j(duplicate field `fqbn` at line 1 column 118)j"},
};
// clang-format on

// clang-format off
const DocumentCase k_forge_qualification_cases[] = {
    {"ForgePerformanceEvidence", R"j({"operation":"compile","candidateProfile":"quick-fast","hostIdentitySha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","sampleSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","samplesPerLane":5,"nativeFreshMedianMs":4000,"candidateFreshMedianMs":2500,"nativeRepeatMedianMs":900,"candidateRepeatMedianMs":300,"nativeFreshP95Ms":4200,"candidateFreshP95Ms":2700,"nativeRepeatP95Ms":950,"candidateRepeatP95Ms":320,"nativeFreshCvBasisPoints":120,"candidateFreshCvBasisPoints":90,"nativeRepeatCvBasisPoints":80,"candidateRepeatCvBasisPoints":70,"artifactEquivalent":true,"resourceEquivalent":true,"evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j",
     R"j({"operation":"compile","candidateProfile":"quick-fast","hostIdentitySha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","sampleSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","samplesPerLane":5,"nativeFreshMedianMs":4000,"candidateFreshMedianMs":2500,"nativeRepeatMedianMs":900,"candidateRepeatMedianMs":300,"nativeFreshP95Ms":4200,"candidateFreshP95Ms":2700,"nativeRepeatP95Ms":950,"candidateRepeatP95Ms":320,"nativeFreshCvBasisPoints":120,"candidateFreshCvBasisPoints":90,"nativeRepeatCvBasisPoints":80,"candidateRepeatCvBasisPoints":70,"artifactEquivalent":true,"resourceEquivalent":true,"evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j"},
    {"ForgePerformanceEvidence", R"j({"operation":"compile","candidateProfile":"quick-fast","hostIdentitySha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","sampleSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","samplesPerLane":4294967296,"nativeFreshMedianMs":4000,"candidateFreshMedianMs":2500,"nativeRepeatMedianMs":900,"candidateRepeatMedianMs":300,"nativeFreshP95Ms":4200,"candidateFreshP95Ms":2700,"nativeRepeatP95Ms":950,"candidateRepeatP95Ms":320,"nativeFreshCvBasisPoints":120,"candidateFreshCvBasisPoints":90,"nativeRepeatCvBasisPoints":80,"candidateRepeatCvBasisPoints":70,"artifactEquivalent":true,"resourceEquivalent":true,"evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j",
     R"j(invalid value: integer `4294967296`, expected u32 at line 1 column 255)j"},
    {"ForgePerformanceEvidence", R"j({"operation":"compile","candidateProfile":"quick-fast","hostIdentitySha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","sampleSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","samplesPerLane":5,"nativeFreshMedianMs":-1,"candidateFreshMedianMs":2500,"nativeRepeatMedianMs":900,"candidateRepeatMedianMs":300,"nativeFreshP95Ms":4200,"candidateFreshP95Ms":2700,"nativeRepeatP95Ms":950,"candidateRepeatP95Ms":320,"nativeFreshCvBasisPoints":120,"candidateFreshCvBasisPoints":90,"nativeRepeatCvBasisPoints":80,"candidateRepeatCvBasisPoints":70,"artifactEquivalent":true,"resourceEquivalent":true,"evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j",
     R"j(invalid value: integer `-1`, expected u64 at line 1 column 271)j"},
    {"ForgePerformanceEvidence", R"j({"operation":"compile","candidateProfile":"Quick-fast","hostIdentitySha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","sampleSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","samplesPerLane":5,"nativeFreshMedianMs":4000,"candidateFreshMedianMs":2500,"nativeRepeatMedianMs":900,"candidateRepeatMedianMs":300,"nativeFreshP95Ms":4200,"candidateFreshP95Ms":2700,"nativeRepeatP95Ms":950,"candidateRepeatP95Ms":320,"nativeFreshCvBasisPoints":120,"candidateFreshCvBasisPoints":90,"nativeRepeatCvBasisPoints":80,"candidateRepeatCvBasisPoints":70,"artifactEquivalent":true,"resourceEquivalent":true,"evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j",
     R"j(unknown variant `Quick-fast`, expected one of `portable-fast`, `quick-fast`, `shared-fast`, `native-relink-compile-only` at line 1 column 54)j"},
    {"ForgePerformanceEvidence", R"j({"operation":{"upload-ready":null},"candidateProfile":"quick-fast","hostIdentitySha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","sampleSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","samplesPerLane":5,"nativeFreshMedianMs":4000,"candidateFreshMedianMs":2500,"nativeRepeatMedianMs":900,"candidateRepeatMedianMs":300,"nativeFreshP95Ms":4200,"candidateFreshP95Ms":2700,"nativeRepeatP95Ms":950,"candidateRepeatP95Ms":320,"nativeFreshCvBasisPoints":120,"candidateFreshCvBasisPoints":90,"nativeRepeatCvBasisPoints":80,"candidateRepeatCvBasisPoints":70,"artifactEquivalent":true,"resourceEquivalent":true,"evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j",
     R"j({"operation":"upload-ready","candidateProfile":"quick-fast","hostIdentitySha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","sampleSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","samplesPerLane":5,"nativeFreshMedianMs":4000,"candidateFreshMedianMs":2500,"nativeRepeatMedianMs":900,"candidateRepeatMedianMs":300,"nativeFreshP95Ms":4200,"candidateFreshP95Ms":2700,"nativeRepeatP95Ms":950,"candidateRepeatP95Ms":320,"nativeFreshCvBasisPoints":120,"candidateFreshCvBasisPoints":90,"nativeRepeatCvBasisPoints":80,"candidateRepeatCvBasisPoints":70,"artifactEquivalent":true,"resourceEquivalent":true,"evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j"},
    {"ForgePerformanceEvidence", R"j({"operation":"compile","candidateProfile":"quick-fast","hostIdentitySha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","sampleSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","samplesPerLane":5,"nativeFreshMedianMs":4000,"candidateFreshMedianMs":2500,"nativeRepeatMedianMs":900,"candidateRepeatMedianMs":300,"nativeFreshP95Ms":4200,"candidateFreshP95Ms":2700,"nativeRepeatP95Ms":950,"candidateRepeatP95Ms":320,"nativeFreshCvBasisPoints":120,"candidateFreshCvBasisPoints":90,"nativeRepeatCvBasisPoints":80,"candidateRepeatCvBasisPoints":70,"artifactEquivalent":true,"resourceEquivalent":true,"evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","note":"x"})j",
     R"j(unknown field `note`, expected one of `operation`, `candidateProfile`, `hostIdentitySha256`, `sampleSetSha256`, `samplesPerLane`, `nativeFreshMedianMs`, `candidateFreshMedianMs`, `nativeRepeatMedianMs`, `candidateRepeatMedianMs`, `nativeFreshP95Ms`, `candidateFreshP95Ms`, `nativeRepeatP95Ms`, `candidateRepeatP95Ms`, `nativeFreshCvBasisPoints`, `candidateFreshCvBasisPoints`, `nativeRepeatCvBasisPoints`, `candidateRepeatCvBasisPoints`, `artifactEquivalent`, `resourceEquivalent`, `evidenceSha256`, `artifactSetSha256` at line 1 column 821)j"},
    {"ForgePerformanceProfile", R"j("native-relink-compile-only")j",
     R"j("native-relink-compile-only")j"},
    {"ForgePerformanceProfile", R"j(3)j",
     R"j(expected value at line 1 column 1)j"},
    {"BuiltinQualificationManifest", R"j({"schema_version":2,"engine_id":"zarn-forge/v1","contract_id":"c","arduino_cli_version":"1.4.1","host_os":"windows","host_arch":"x86_64","targets":[{"canonical_fqbn":"arduino:avr:uno","core_version":"1.8.6","toolchain_key":"arduino|avr|1.8.6|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},{"canonical_fqbn":"arduino:avr:nano","core_version":"1.8.6","toolchain_key":"arduino|avr|1.8.6|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","performance_ab":[{"operation":"compile","candidateProfile":"quick-fast","hostIdentitySha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","sampleSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","samplesPerLane":5,"nativeFreshMedianMs":4000,"candidateFreshMedianMs":2500,"nativeRepeatMedianMs":900,"candidateRepeatMedianMs":300,"nativeFreshP95Ms":4200,"candidateFreshP95Ms":2700,"nativeRepeatP95Ms":950,"candidateRepeatP95Ms":320,"nativeFreshCvBasisPoints":120,"candidateFreshCvBasisPoints":90,"nativeRepeatCvBasisPoints":80,"candidateRepeatCvBasisPoints":70,"artifactEquivalent":true,"resourceEquivalent":true,"evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}]}]})j",
     R"j({"schema_version":2,"engine_id":"zarn-forge/v1","contract_id":"c","arduino_cli_version":"1.4.1","host_os":"windows","host_arch":"x86_64","targets":[{"canonical_fqbn":"arduino:avr:uno","core_version":"1.8.6","toolchain_key":"arduino|avr|1.8.6|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","performance_ab":[]},{"canonical_fqbn":"arduino:avr:nano","core_version":"1.8.6","toolchain_key":"arduino|avr|1.8.6|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","performance_ab":[{"operation":"compile","candidateProfile":"quick-fast","hostIdentitySha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","sampleSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","samplesPerLane":5,"nativeFreshMedianMs":4000,"candidateFreshMedianMs":2500,"nativeRepeatMedianMs":900,"candidateRepeatMedianMs":300,"nativeFreshP95Ms":4200,"candidateFreshP95Ms":2700,"nativeRepeatP95Ms":950,"candidateRepeatP95Ms":320,"nativeFreshCvBasisPoints":120,"candidateFreshCvBasisPoints":90,"nativeRepeatCvBasisPoints":80,"candidateRepeatCvBasisPoints":70,"artifactEquivalent":true,"resourceEquivalent":true,"evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactSetSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}]}]})j"},
    {"BuiltinQualificationTarget", R"j({"canonical_fqbn":"arduino:avr:uno","core_version":"1.8.6","toolchain_key":"k","performance_ab":null})j",
     R"j(invalid type: null, expected a sequence at line 1 column 100)j"},
    {"BuiltinQualificationTarget", R"j(["arduino:avr:uno","1.8.6","k"])j",
     R"j({"canonical_fqbn":"arduino:avr:uno","core_version":"1.8.6","toolchain_key":"k","performance_ab":[]})j"},
    {"BuiltinQualificationManifest", R"j({"schema_version":2,"engine_id":"zarn-forge/v1","contract_id":"c","arduino_cli_version":"1.4.1","host_os":"windows","host_arch":"x86_64","targets":[],"comment":"x"})j",
     R"j(unknown field `comment`, expected one of `schema_version`, `engine_id`, `contract_id`, `arduino_cli_version`, `host_os`, `host_arch`, `targets` at line 1 column 159)j"},
    {"LocalPerformanceCertificate", R"j({"schemaId":"zarn.forge.local-performance-certificate","schemaVersion":2,"candidateSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","reportSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactManifestSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j",
     R"j({"schemaId":"zarn.forge.local-performance-certificate","schemaVersion":2,"candidateSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","reportSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","artifactManifestSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j"},
    {"LocalPerformanceCertificate", R"j({"schemaId":"zarn.forge.local-performance-certificate","schemaVersion":2,"candidateSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","reportSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j",
     R"j(missing field `artifactManifestSha256` at line 1 column 240)j"},
    {"LocalNativeRelinkCertificate", R"j({"schemaId":"zarn.forge.local-performance-certificate","schemaVersion":4,"candidateProfile":"anything","evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","reportSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j",
     R"j({"schemaId":"zarn.forge.local-performance-certificate","schemaVersion":4,"candidateProfile":"anything","evidenceSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","reportSha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j"},
    {"LocalArtifactSetManifest", R"j({"schemaId":"zarn.forge.qualification-artifact-set","schemaVersion":1,"artifacts":[{"path":"sketch.ino.hex","size":2540,"sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}]})j",
     R"j({"schemaId":"zarn.forge.qualification-artifact-set","schemaVersion":1,"artifacts":[{"path":"sketch.ino.hex","size":2540,"sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}]})j"},
    {"LocalArtifactSetManifest", R"j({"schemaId":"zarn.forge.qualification-artifact-set","schemaVersion":1,"artifacts":[{"path":"sketch.ino.hex","size":2540,"sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","mode":"0644"}]})j",
     R"j(unknown field `mode`, expected one of `path`, `size`, `sha256` at line 1 column 202)j"},
    {"LocalArtifactEntry", R"j(["sketch.ino.elf",18446744073709551615,"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"])j",
     R"j({"path":"sketch.ino.elf","size":18446744073709551615,"sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})j"},
    {"PortableToolchainMigrationIndex", R"j({"schemaId":"zarn.forge.portable-toolchain-migration","schemaVersion":1,"identitySchema":"zarn_toolchain_cache_key_v13_portable_inputs","entries":[{"fqbn":"arduino:avr:uno","coreVersion":"1.8.6","portableToolchainKey":"arduino|avr|1.8.6|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","evidenceToolchainKey":"arduino|avr|1.8.6|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}]})j",
     R"j({"schemaId":"zarn.forge.portable-toolchain-migration","schemaVersion":1,"identitySchema":"zarn_toolchain_cache_key_v13_portable_inputs","entries":[{"fqbn":"arduino:avr:uno","coreVersion":"1.8.6","portableToolchainKey":"arduino|avr|1.8.6|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","evidenceToolchainKey":"arduino|avr|1.8.6|bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}]})j"},
    {"PortableToolchainMigrationIndex", R"j({"schemaId":"zarn.forge.portable-toolchain-migration","schemaVersion":1,"identitySchema":"x","entries":[{"fqbn":"arduino:avr:uno","coreVersion":"1.8.6","portableToolchainKey":"k"}]})j",
     R"j(missing field `evidenceToolchainKey` at line 1 column 179)j"},
};
// clang-format on

// clang-format off
const DocumentCase k_device_inspection_cases[] = {
    {"InspectDeviceRequest", R"j({"requestId":7,"fqbn":"esp32:esp32:esp32","port":"/dev/ttyUSB0"})j",
     R"j({"requestId":7,"fqbn":"esp32:esp32:esp32","port":"/dev/ttyUSB0"})j"},
    {"InspectDeviceRequest", R"j({"requestId":7,"fqbn":"esp32:esp32:esp32","port":"/dev/ttyUSB0","extra":1})j",
     R"j(unknown field `extra`, expected one of `requestId`, `fqbn`, `port`)j"},
    {"InspectDeviceRequest", R"j({"requestId":7.0,"fqbn":"esp32:esp32:esp32","port":"/dev/ttyUSB0"})j",
     R"j(invalid type: floating point `7.0`, expected u64)j"},
    {"InspectDeviceRequest", R"j({"requestId":-1,"fqbn":"esp32:esp32:esp32","port":"/dev/ttyUSB0"})j",
     R"j(invalid value: integer `-1`, expected u64)j"},
    {"InspectDeviceRequest", R"j({"requestId":"7","fqbn":"esp32:esp32:esp32","port":"/dev/ttyUSB0"})j",
     R"j(invalid type: string "7", expected u64)j"},
    {"InspectDeviceRequest", R"j({"requestId":18446744073709551615,"port":"/dev/ttyUSB0","fqbn":"esp32:esp32:esp32"})j",
     R"j({"requestId":18446744073709551615,"fqbn":"esp32:esp32:esp32","port":"/dev/ttyUSB0"})j"},
    {"InspectDeviceRequest", R"j([1,"esp32:esp32:esp32","/dev/ttyUSB0"])j",
     R"j({"requestId":1,"fqbn":"esp32:esp32:esp32","port":"/dev/ttyUSB0"})j"},
    {"InspectDeviceRequest", R"j([1,"esp32:esp32:esp32"])j",
     R"j(invalid length 2, expected struct InspectDeviceRequest with 3 elements)j"},
    {"InspectDeviceRequest", R"j({"port":"/dev/ttyUSB0"})j",
     R"j(missing field `requestId`)j"},
    {"InspectDeviceRequest", R"j({"requestId":1,"fqbn":null,"port":"/dev/ttyUSB0"})j",
     R"j(invalid type: null, expected a string)j"},
    {"InspectDeviceRequest", R"j({"requestId":1,"fqbn":"a","port":"/dev/ttyUSB0","fqbn":"b"})j",
     R"j({"requestId":1,"fqbn":"b","port":"/dev/ttyUSB0"})j"},
    {"DeviceHealthReport", R"j({"schemaVersion":1,"requestId":3,"outcome":"partial","observedAt":"2026-12-17T08:00:00.000Z","durationMs":840,"target":{"requestedFqbn":"esp32:esp32:esp32","resolvedFqbn":"esp32:esp32:esp32"},"device":{"identitySource":"session-port","portBefore":"/dev/ttyUSB0"},"memory":{},"checks":[{"id":"port","state":"pass","certainty":"certain","title":"Port answers"}]})j",
     R"j({"schemaVersion":1,"requestId":3,"outcome":"partial","observedAt":"2026-12-17T08:00:00.000Z","durationMs":840,"target":{"requestedFqbn":"esp32:esp32:esp32","resolvedFqbn":"esp32:esp32:esp32","buildMcu":null,"configuredFlashBytes":null,"partitionScheme":null,"psramMode":null},"device":{"deviceId":null,"identitySource":"session-port","chip":null,"revision":null,"mac":null,"macSuffix":null,"portBefore":"/dev/ttyUSB0","portAfter":null,"usb":null},"memory":{"flashBytes":null,"psramBytes":null},"checks":[{"id":"port","state":"pass","certainty":"certain","title":"Port answers"}]})j"},
    {"DeviceHealthReport", R"j({"schemaVersion":1,"requestId":3,"outcome":"complete","observedAt":"2026-12-17T08:00:00.000Z","durationMs":840,"target":{"requestedFqbn":"esp32:esp32:esp32","resolvedFqbn":"esp32:esp32:esp32","buildMcu":"esp32","configuredFlashBytes":4194304,"partitionScheme":"default","psramMode":"disabled"},"device":{"deviceId":"chip-mac:24:6f","identitySource":"chip-mac","chip":"ESP32-D0WD-V3","revision":"v3.0","mac":"24:6f:28:aa:bb:cc","macSuffix":"bbcc","portBefore":"/dev/ttyUSB0","portAfter":"/dev/ttyUSB0","usb":{"vid":6790,"pid":29987,"serialId":null}},"memory":{"flashBytes":4194304,"psramBytes":null},"checks":[{"id":"flash","state":"warning","certainty":"hint","title":"Flash size","evidence":"4 MB","action":"open_board_config"}]})j",
     R"j({"schemaVersion":1,"requestId":3,"outcome":"complete","observedAt":"2026-12-17T08:00:00.000Z","durationMs":840,"target":{"requestedFqbn":"esp32:esp32:esp32","resolvedFqbn":"esp32:esp32:esp32","buildMcu":"esp32","configuredFlashBytes":4194304,"partitionScheme":"default","psramMode":"disabled"},"device":{"deviceId":"chip-mac:24:6f","identitySource":"chip-mac","chip":"ESP32-D0WD-V3","revision":"v3.0","mac":"24:6f:28:aa:bb:cc","macSuffix":"bbcc","portBefore":"/dev/ttyUSB0","portAfter":"/dev/ttyUSB0","usb":{"vid":6790,"pid":29987,"serialId":null}},"memory":{"flashBytes":4194304,"psramBytes":null},"checks":[{"id":"flash","state":"warning","certainty":"hint","title":"Flash size","evidence":"4 MB","action":"open_board_config"}]})j"},
    {"DeviceHealthReport", R"j({"schemaVersion":256,"requestId":3})j",
     R"j(invalid value: integer `256`, expected u8 at line 1 column 20)j"},
    {"DeviceHealthCheck", R"j({"id":"boot","state":"error","certainty":"certain","title":"t","action":"press_boot"})j",
     R"j(unknown variant `press_boot`, expected one of `rescan_ports`, `show_boot_help`, `open_board_config` at line 1 column 84)j"},
    {"SerialPortEntry[]", R"j([])j",
     R"j([])j"},
    {"SerialPortEntry[]", R"j([{"port_name":"/dev/ttyUSB0","description":"USB Serial (VID:1a86 PID:7523)"}])j",
     R"j([{"port_name":"/dev/ttyUSB0","description":"USB Serial (VID:1a86 PID:7523)"}])j"},
};
// clang-format on

// The tool manifest of the same family is the toolchain root's record, tested with the engine's
// documents.
TEST(Records, BoardPackagesAndCompileTargets) {
    // Most empty members of a board entry are written as null, but resource_graph is left out when
    // absent and comes first when present. The package index is a large document of which the
    // record keeps little: tools, boards, sizes and checksums are skipped, leaving the name,
    // architecture and version. A package without platforms gets an empty list, while platforms
    // given as null is refused. A platform without its version makes the complete index fail, not
    // just that platform. BoardBuildIdentity is written with its members in alphabetical order,
    // from coreVersion to variant, whatever order they came in.
    check(k_board_package_cases);
}

// "latest" skips pre-releases other than exactly "cn"; the check time counts whole seconds.
TEST(Records, CoreVersionListTakesTheFirstReleaseAndCountsSeconds) {
    using std::chrono::system_clock;
    // The time is 999 milliseconds past a full second, so it tells cutting off from rounding:
    // 1'765'000'000 is expected, and rounding to the nearest second would give 1'765'000'001.
    // Fixing the moment also keeps the test independent of the real clock.
    const auto now = system_clock::time_point{std::chrono::milliseconds{1'765'000'000'999}};
    // One case: the versions handed in and the version expected as the latest.
    struct Row {
        // The rows list newer versions first. The order counts, because the expected version is
        // the first acceptable one on the list.
        std::vector<std::string> versions;
        // Empty when no version qualifies, which is a regular result and not a failure.
        std::optional<std::string> latest;
    };
    // In the first row 2.0.0-beta.1 is passed over and 1.9.0-cn is taken, although the plain 1.8.6
    // follows. In the second, 2.0.0-cn.1 does not count as "cn" because its pre-release part is
    // "cn.1"; then 1.8.6+build-7 is taken, since its hyphen comes after the plus and so belongs to
    // the build metadata. A search for just any hyphen would refuse that version. A list with
    // nothing but a release candidate has no latest version, and neither has an empty one.
    const Row rows[] = {
        {{"2.0.0-beta.1", "1.9.0-cn", "1.8.6"}, "1.9.0-cn"},
        {{"2.0.0-cn.1", "1.8.6+build-7"}, "1.8.6+build-7"},
        {{"2.0.0-rc1"}, std::nullopt},
        {{}, std::nullopt},
    };
    // The package name, the address and the time are the same for the rows; only the versions
    // vary, so a difference in the result comes from them.
    for (const Row& row : rows) {
        // The time is passed in as an argument, which is what lets the test expect an exact check
        // time.
        CoreVersionList list =
            make_core_version_list("arduino:avr", "https://i.invalid/i.json", row.versions, now);
        // The list length identifies the failing row, as the four rows have 3, 2, 1 and 0
        // versions. A new row with one of these lengths would make the message ambiguous.
        EXPECT_EQ(list.latest, row.latest) << row.versions.size();
        // Picking the latest must not filter the list: the pre-releases that were passed over stay
        // in it, in the order given.
        EXPECT_EQ(list.versions, row.versions);
        // The same value holds for the rows without a latest version, so the check time is
        // recorded even when nothing was found. The unsigned suffix keeps the comparison between
        // unsigned numbers.
        EXPECT_EQ(list.checked_at, 1'765'000'000U);
    }
    // A clock set before 1970 gives 0. Here the moment is five seconds before the epoch, and
    // turning -5 into an unsigned number without this lower limit would give a huge time far in
    // the future.
    EXPECT_EQ(make_core_version_list("a:b", "u", {}, system_clock::time_point{} - std::chrono::seconds{5})
                  .checked_at,
              0U);
}

// A passport nests the board, the core requirement, the core report and the profiles, and each
// level has its own rules for absent members. The rows therefore write a short passport back in
// full, which shows the defaults of all levels at once: an empty engine contract, "local" as the
// provenance, empty version lists in the core requirement and empty options and smoke tests in a
// profile.
TEST(Records, BoardPassportsAndHistory) {
    // A default covers an absent member only: evidence_provenance null is refused although leaving
    // it out gives "local". When several members are missing, the first in member order is named,
    // so the short passport fails on generated_by and not on its digests. Profile options are
    // written sorted by name, "cpu" before "z". The incompatible selector has five positions, and
    // its array may end early: a fourth element sets maximum_exclusive. A sixth is too many and
    // fails as trailing characters at column 43, where it starts. The history tells operations
    // apart by exact case, so "Compile" is refused.
    check(k_board_passport_cases);
}

// Evidence and artifact lists are read strictly: a member the record does not know is refused,
// even a harmless note, and the failure lists the accepted names in member order. Adding a member
// to one of these records therefore changes the expected text of such a row as well. The
// qualification manifest mixes two styles, snake_case outside and camelCase in the evidence nested
// under performance_ab.
TEST(Records, ForgeQualificationDocuments) {
    // A target without performance_ab gets an empty list, also as an array of three elements, but
    // null in its place is refused. The counters have different widths: samplesPerLane fails at
    // 4294967296 as outside u32, while an artifact size may reach 18446744073709551615. The
    // profile in the evidence has to be one of four names, and "Quick-fast" is not one because
    // case counts. The relink certificate holds its profile as plain text, so "anything" is read
    // without complaint, and a caller has to compare it itself.
    check(k_forge_qualification_cases);
}

// Only four operation and profile pairs may be qualified locally; anything unreadable is no pair.
TEST(Records, ForgeCandidatePairs) {
    // One case: a candidate as JSON text and whether it names an accepted pair.
    struct Row {
        // Kept as text so that a row can also hold members of the wrong kind, which a filled-in
        // record could not express.
        std::string candidate;
        // Tells only whether a pair comes back. Why a candidate was turned down is not part of the
        // answer, so a forbidden pair and an unreadable one look alike.
        bool valid;
    };
    // The accepted pairs are compile with portable-fast or quick-fast, and upload-ready with
    // quick-fast or shared-fast. Both names of a refused pair can be valid on their own:
    // upload-ready with portable-fast fails just because the two do not belong together.
    // native-relink-compile-only is a known profile that does not pair with compile here. The
    // unknown member "other" does no harm, unlike in the full evidence record, where it would be
    // refused. A missing profile, a number as the operation and a wrong capital letter all give no
    // pair.
    const Row rows[] = {
        {R"({"operation":"compile","candidateProfile":"portable-fast"})", true},
        {R"({"operation":"compile","candidateProfile":"quick-fast","other":1})", true},
        {R"({"operation":{"upload-ready":null},"candidateProfile":"shared-fast"})", true},
        {R"({"operation":"upload-ready","candidateProfile":"quick-fast"})", true},
        {R"({"operation":"upload-ready","candidateProfile":"portable-fast"})", false},
        {R"({"operation":"compile","candidateProfile":"shared-fast"})", false},
        {R"({"operation":"compile","candidateProfile":"native-relink-compile-only"})", false},
        {R"({"operation":"compile","candidateProfile":"Quick-fast"})", false},
        {R"({"operation":"compile"})", false},
        {R"({"operation":7,"candidateProfile":"quick-fast"})", false},
    };
    // The function under test takes a JSON object and not text, so each row is parsed first.
    for (const Row& row : rows) {
        // The parsed value is kept in a local because the next step reads its object in place.
        Result<json::Value> candidate = json::parse(row.candidate);
        // Separates a broken row from a refused pair. Without it, a typing mistake in a row's JSON
        // would be dereferenced as a value that does not exist. It ends the test at that row, so
        // the later rows do not run.
        ASSERT_TRUE(candidate.has_value());
        // as_object() relies on the row holding an object at the top, which each of them does. The
        // candidate text is printed because the rows have no names.
        EXPECT_EQ(forge_candidate_pair(candidate->as_object()).has_value(), row.valid) << row.candidate;
    }
    // From a parsed value an enumeration of the wrong kind names both accepted forms.
    Result<ForgePerformanceProfile> profile =
        json::from_value<ForgePerformanceProfile>(json::Value{std::uint64_t{3}});
    // Needed before error() is read below, as there is no error when the reading succeeds.
    ASSERT_FALSE(profile.has_value());
    EXPECT_EQ(profile.error().message, "invalid type: integer `3`, expected string or map");
}

// Covers a record that is read from a parsed value, the inspection request, next to report records
// that are read from text, so this one table expects failures both with and without line and
// column. The lines after the table check the port description, which ends up in the description
// member of a serial port entry.
TEST(Records, DeviceInspectionAndSerialPorts) {
    // In the request a repeated fqbn is no failure: the later "b" replaces "a", because parsing
    // into a value has already merged the two. A requestId of 7.0 is refused, as is the string
    // "7". The report writes empty target, device and memory members as null but leaves evidence
    // and action out of a check that has none. Its schemaVersion is a u8, so 256 is the first
    // value refused. The usb numbers are decimal: 6790 and 29987 are the 1a86 and 7523 of the
    // description text.
    check(k_device_inspection_cases);
    // The numbers are written in lower-case hexadecimal, although the arguments here are spelled
    // with capitals.
    EXPECT_EQ(serial_port_description(SerialPortKind::usb, 0x1A86, 0x7523), "USB Serial (VID:1a86 PID:7523)");
    // Each number is filled up to four digits: 0x43 becomes 0043. Without the zeros the same
    // device could not be matched with text from tools that print full-width identifiers.
    EXPECT_EQ(serial_port_description(SerialPortKind::usb, 0x2341, 0x43), "USB Serial (VID:2341 PID:0043)");
    // The other kinds are described by the kind alone, so the call leaves out both numbers.
    EXPECT_EQ(serial_port_description(SerialPortKind::pci), "PCI Serial");
    // A fixed text again: two Bluetooth ports can be told apart by their port name only, not by
    // this description.
    EXPECT_EQ(serial_port_description(SerialPortKind::bluetooth), "Bluetooth Serial");
    // A port of no known kind still gets a text, so an entry's description is not empty.
    EXPECT_EQ(serial_port_description(SerialPortKind::other), "Unknown Serial");
}

// The block manifest, hardware validation and migration input are read from the parsed value, as
// their owners read them: members are seen in key order and failures past the parse have no place.
// clang-format off
const DocumentCase k_block_package_manifest_cases[] = {
    {"BlockPackageManifest", R"j({"schema_version":2,"id":"pkg"})j",
     R"j({"schema_version":2,"id":"pkg","display_name":null,"description":null,"keywords":[],"license":null,"compatibility":{"boards":[],"architectures":[]},"dependencies":[],"entrypoints":{"blocks":null,"generator":null,"toolbox":null},"blocks":[]})j"},
    {"BlockPackageManifest", R"j({"blocks":[{"type":"led_on","display_name":"LED on","description":"d"}],"entrypoints":{"blocks":"blocks.js","toolbox":"toolbox.xml"},"dependencies":[{"id":"core"},"x",3],"compatibility":{"architectures":["avr"]},"license":{"spdx_id":"MIT","file":"LICENSE","url":"https://l.invalid"},"keywords":["led"],"description":"LEDs","display_name":"LED kit","defaultLocale":"zh-CN","id":"pkg","schema_version":2,"author":"A"})j",
     R"j({"schema_version":2,"id":"pkg","defaultLocale":"zh-CN","display_name":"LED kit","description":"LEDs","keywords":["led"],"license":{"spdx_id":"MIT","file":"LICENSE"},"compatibility":{"boards":[],"architectures":["avr"]},"dependencies":[{"id":"core"},"x",3],"entrypoints":{"blocks":"blocks.js","generator":null,"toolbox":"toolbox.xml"},"blocks":[{"type":"led_on","display_name":"LED on","description":"d","category":null,"kind":null,"keywords":[],"fields":[],"inputs":[],"output":null,"requires":[],"examples":[],"semantics":null,"dependencies":[],"hardware":null,"generation":null,"constraints":[],"errors":[]}]})j"},
    {"BlockPackageManifest", R"j({"schema_version":2,"id":"pkg","entrypoints":null})j",
     R"j(invalid type: null, expected struct BlockPackageEntrypoints)j"},
    {"BlockPackageManifest", R"j({"schema_version":2,"id":"pkg","license":null,"keywords":[]})j",
     R"j({"schema_version":2,"id":"pkg","display_name":null,"description":null,"keywords":[],"license":null,"compatibility":{"boards":[],"architectures":[]},"dependencies":[],"entrypoints":{"blocks":null,"generator":null,"toolbox":null},"blocks":[]})j"},
    {"BlockPackageManifest", R"j({"schema_version":2,"id":"pkg","keywords":null})j",
     R"j(invalid type: null, expected a sequence)j"},
    {"BlockPackageManifest", R"j({"schema_version":2,"id":"pkg","compatibility":null})j",
     R"j(invalid type: null, expected struct BlockPackageCompatibility)j"},
    {"BlockPackageManifest", R"j({"schema_version":2,"id":"first","id":"second"})j",
     R"j({"schema_version":2,"id":"second","display_name":null,"description":null,"keywords":[],"license":null,"compatibility":{"boards":[],"architectures":[]},"dependencies":[],"entrypoints":{"blocks":null,"generator":null,"toolbox":null},"blocks":[]})j"},
    {"BlockPackageManifest", R"j({"schema_version":-1,"id":"pkg"})j",
     R"j(invalid value: integer `-1`, expected u32)j"},
    {"BlockPackageManifest", R"j({"schema_version":2.5,"id":"pkg"})j",
     R"j(invalid type: floating point `2.5`, expected u32)j"},
    {"BlockPackageManifest", R"j({"schema_version":4294967296,"id":"pkg"})j",
     R"j(invalid value: integer `4294967296`, expected u32)j"},
    {"BlockPackageManifest", R"j({"schema_version":2,"id":"pkg","license":{"spdx_id":"MIT"}})j",
     R"j(missing field `file`)j"},
    {"BlockPackageManifest", R"j({"schema_version":2,"id":"pkg","keywords":[1],"blocks":[{"type":"t"}]})j",
     R"j(missing field `display_name`)j"},
    {"BlockPackageManifest", R"j([2,"pkg",null,null,null,[],null])j",
     R"j({"schema_version":2,"id":"pkg","display_name":null,"description":null,"keywords":[],"license":null,"compatibility":{"boards":[],"architectures":[]},"dependencies":[],"entrypoints":{"blocks":null,"generator":null,"toolbox":null},"blocks":[]})j"},
    {"BlockPackageManifest", R"j([2,"pkg"])j",
     R"j(invalid length 2, expected struct BlockPackageManifest with 11 elements)j"},
    {"BlockPackageManifest", R"j({"id":"pkg"})j",
     R"j(missing field `schema_version`)j"},
    {"BlockPackageManifest", R"j("pkg")j",
     R"j(invalid type: string "pkg", expected struct BlockPackageManifest)j"},
    {"BlockPackageManifest", R"j({"schema_version":2,"id":"pkg"} x)j",
     R"j(trailing characters at line 1 column 33)j"},
    {"BlockPackageEntrypoints", R"j(["blocks.js",null])j",
     R"j(invalid length 2, expected struct BlockPackageEntrypoints with 3 elements)j"},
    {"BlockPackageCompatibility", R"j([])j",
     R"j({"boards":[],"architectures":[]})j"},
    {"BlockManifestEntry", R"j({"type":"led_on","display_name":"LED on","description":"d"})j",
     R"j({"type":"led_on","display_name":"LED on","description":"d","category":null,"kind":null,"keywords":[],"fields":[],"inputs":[],"output":null,"requires":[],"examples":[],"semantics":null,"dependencies":[],"hardware":null,"generation":null,"constraints":[],"errors":[]})j"},
    {"BlockManifestEntry", R"j({"type":"led_on","display_name":"LED on","description":"d","category":"io","kind":"statement","keywords":["led"],"fields":[1,"a",{}],"inputs":[{"name":"PIN"}],"output":false,"requires":["Servo.h"],"examples":[{}],"semantics":{"effect":"write"},"dependencies":["x"],"hardware":{"pins":1},"generation":{"code":"x"},"constraints":[{}],"errors":[{"code":"E"}],"tooltip":"t"})j",
     R"j({"type":"led_on","display_name":"LED on","description":"d","category":"io","kind":"statement","keywords":["led"],"fields":[1,"a",{}],"inputs":[{"name":"PIN"}],"output":false,"requires":["Servo.h"],"examples":[{}],"semantics":{"effect":"write"},"dependencies":["x"],"hardware":{"pins":1},"generation":{"code":"x"},"constraints":[{}],"errors":[{"code":"E"}]})j"},
    {"BlockManifestEntry", R"j({"type":"led_on","display_name":"LED on","description":"d","output":null,"fields":null})j",
     R"j(invalid type: null, expected a sequence)j"},
    {"BlockManifestEntry", R"j({"type":"led_on","display_name":"LED on","description":"d","keywords":["led",3]})j",
     R"j(invalid type: integer `3`, expected a string)j"},
    {"BlockManifestEntry", R"j({"type":"led_on","display_name":"LED on","keywords":[],"fields":[],"inputs":[],"output":1,"requires":[],"examples":[],"semantics":1,"dependencies":[],"hardware":1,"generation":1,"constraints":[],"errors":[],"category":"c","kind":"k"})j",
     R"j(missing field `description`)j"},
    {"BlockManifestEntry", R"j({"type":"led_on","display_name":"LED on","description":"d","keywords":7,"errors":"x"})j",
     R"j(invalid type: string "x", expected a sequence)j"},
    {"BlockManifestEntry", R"j(["t","n","d",null,null,[],[],[],null,[],[],null,[],null,null])j",
     R"j({"type":"t","display_name":"n","description":"d","category":null,"kind":null,"keywords":[],"fields":[],"inputs":[],"output":null,"requires":[],"examples":[],"semantics":null,"dependencies":[],"hardware":null,"generation":null,"constraints":[],"errors":[]})j"},
    {"BlockManifestEntry", R"j(["t","n","d",null,null,[],[],[],null,[],[],null,[],null])j",
     R"j(invalid length 14, expected struct BlockManifestEntry with 17 elements)j"},
};
// clang-format on

// clang-format off
const DocumentCase k_library_package_cases[] = {
    {"LibraryHardwareValidation", R"j({"tested_targets":[]})j",
     R"j({"tested_targets":[]})j"},
    {"LibraryHardwareValidation", R"j({"tested_targets":[{"fqbn":"arduino:avr:uno","board_name":"Uno","core_version":"1.8.6","levels":["compile","upload"],"tested_at":"2026-12-01","zarn_version":"1.0.76","example":"Blink","notes":"ok"},{"fqbn":"arduino:avr:nano","levels":[{"upload":null},"runtime","runtime"],"tested_at":"x"}]})j",
     R"j({"tested_targets":[{"fqbn":"arduino:avr:uno","board_name":"Uno","core_version":"1.8.6","levels":["compile","upload"],"tested_at":"2026-12-01","zarn_version":"1.0.76","example":"Blink","notes":"ok"},{"fqbn":"arduino:avr:nano","board_name":null,"core_version":null,"levels":["upload","runtime","runtime"],"tested_at":"x","zarn_version":null,"example":null,"notes":null}]})j"},
    {"LibraryHardwareValidation", R"j([[]])j",
     R"j({"tested_targets":[]})j"},
    {"LibraryHardwareValidation", R"j({"tested_targets":[],"comment":"x"})j",
     R"j(unknown field `comment`, expected `tested_targets`)j"},
    {"LibraryHardwareValidation", R"j({})j",
     R"j(missing field `tested_targets`)j"},
    {"LibraryHardwareValidationTarget", R"j({"fqbn":"arduino:avr:uno","core":"1.8.6","levels":[],"tested_at":"x"})j",
     R"j(unknown field `core`, expected one of `fqbn`, `board_name`, `core_version`, `levels`, `tested_at`, `zarn_version`, `example`, `notes`)j"},
    {"LibraryHardwareValidationTarget", R"j({"fqbn":"arduino:avr:uno","board_name":"Uno","core_version":"1.8.6","tested_at":"x","zarn_version":"1","example":"e","notes":"n"})j",
     R"j(missing field `levels`)j"},
    {"LibraryHardwareValidationTarget", R"j({"fqbn":"arduino:avr:uno","levels":["Compile"],"tested_at":"x"})j",
     R"j(unknown variant `Compile`, expected one of `compile`, `upload`, `runtime`)j"},
    {"LibraryHardwareValidationTarget", R"j({"fqbn":"arduino:avr:uno","levels":[{"upload":1}],"tested_at":"x"})j",
     R"j(invalid type: integer `1`, expected unit)j"},
    {"LibraryHardwareValidationTarget", R"j({"fqbn":"arduino:avr:uno","levels":[3],"tested_at":"x"})j",
     R"j(invalid type: integer `3`, expected string or map)j"},
    {"LibraryHardwareValidationTarget", R"j({"fqbn":"arduino:avr:uno","levels":[{}],"tested_at":"x"})j",
     R"j(invalid value: map, expected map with a single key)j"},
    {"LibraryHardwareValidationTarget", R"j({"fqbn":"arduino:avr:uno","levels":[{"compile":null,"upload":null}],"tested_at":"x"})j",
     R"j(invalid value: map, expected map with a single key)j"},
    {"LibraryHardwareValidationTarget", R"j({"fqbn":null,"levels":[],"tested_at":"x"})j",
     R"j(invalid type: null, expected a string)j"},
    {"LibraryHardwareValidationTarget", R"j(["arduino:avr:uno",null,null,["runtime"],"x",null,null])j",
     R"j(invalid length 7, expected struct LibraryHardwareValidationTarget with 8 elements)j"},
    {"PackageQualityReport", R"j({"schema_version":2,"package_kind":"arduino-library","status":"passed","error_count":0,"warning_count":0,"checks":[]})j",
     R"j({"schema_version":2,"package_kind":"arduino-library","package_id":null,"status":"passed","source_content_sha256":null,"error_count":0,"warning_count":0,"checks":[],"validator_id":null,"validator_version":null,"ruleset_version":null,"generated_at":null,"contract_sha256":null,"certification_level":null,"validated_consumers":[]})j"},
    {"PackageQualityReport", R"j({"schema_version":2,"package_kind":"block-library","package_id":"pkg","status":"failed","source_content_sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","error_count":3,"warning_count":1,"checks":[{"code":"E1","status":"error","message":"bad"},{"code":"W1","status":"warning","message":"odd"}],"validator_id":"zarn.local-package-quality","validator_version":"1.0.76","ruleset_version":"zarn-package-quality-v2","generated_at":"2026-12-17T08:00:00Z","contract_sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","certification_level":"local-static","validated_consumers":["import-gate","runtime-loader"],"notes":"dropped"})j",
     R"j({"schema_version":2,"package_kind":"block-library","package_id":"pkg","status":"failed","source_content_sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","error_count":3,"warning_count":1,"checks":[{"code":"E1","status":"error","message":"bad"},{"code":"W1","status":"warning","message":"odd"}],"validator_id":"zarn.local-package-quality","validator_version":"1.0.76","ruleset_version":"zarn-package-quality-v2","generated_at":"2026-12-17T08:00:00Z","contract_sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","certification_level":"local-static","validated_consumers":["import-gate","runtime-loader"]})j"},
    {"PackageQualityReport", R"j({"schema_version":2,"package_kind":"board","status":"passed","error_count":0,"warning_count":0,"checks":null})j",
     R"j(invalid type: null, expected a sequence at line 1 column 108)j"},
    {"PackageQualityReport", R"j({"schema_version":2,"package_kind":"board","status":"failed","error_count":1,"warning_count":0,"checks":[{"code":"E1","status":"error"}]})j",
     R"j(missing field `message` at line 1 column 135)j"},
    {"PackageQualityReport", R"j({"schema_version":2,"package_kind":"board","status":"failed","error_count":-1,"warning_count":0,"checks":[]})j",
     R"j(invalid value: integer `-1`, expected u64 at line 1 column 77)j"},
    {"PackageQualityReport", R"j({"schema_version":2,"package_kind":"board","status":"passed","error_count":0,"warning_count":0,"checks":[],"validated_consumers":null})j",
     R"j(invalid type: null, expected a sequence at line 1 column 133)j"},
    {"PackageQualityReport", R"j({"schema_version":2,"package_kind":"board","status":"passed","status":"failed","error_count":0,"warning_count":0,"checks":[]})j",
     R"j(duplicate field `status` at line 1 column 69)j"},
    {"PackageQualityReport", R"j({"schema_version":2,"package_kind":"board"})j",
     R"j(missing field `status` at line 1 column 43)j"},
    {"RuntimeApprovalRecord", R"j({"schema_version":1,"package_id":"pkg","content_sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"})j",
     R"j(missing field `approved_at` at line 1 column 123)j"},
    {"RuntimeApprovalRecord", R"j([1,"pkg","cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","2026-01-01T00:00:00Z"])j",
     R"j({"schema_version":1,"package_id":"pkg","content_sha256":"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc","approved_at":"2026-01-01T00:00:00Z"})j"},
};
// clang-format on

// clang-format off
const DocumentCase k_library_list_and_migration_cases[] = {
    {"LibraryListEntry[]", R"j([])j",
     R"j([])j"},
    {"LibraryListEntry[]", R"j([{"id":"servo","entry_key":"builtin:servo","folder_name":"Servo","name":"Servo","version":"1.2.1","path":"/l/Servo","location":"builtin","has_blocks":false,"has_toolbox":false,"has_generator":false,"block_search_entries":[],"block_entrypoints":{},"diagnostics":[],"user_installed":false,"runtime_activation":{"state":"not_required","executablePresent":false,"packageId":"servo","contentSha256":null,"approvedAt":null,"reason":"no executable code"}},{"id":"zarn_led","entry_key":"user:zarn_led","folder_name":"zarn_led","name":"Zarn LED","version":"1.0.0","vendor":"Zarn","vendor_category_order":-5,"path":"/u/zarn_led","location":"user","manifest":{"name":"Zarn LED","version":"1.0.0","vendor_category_order":-5,"hardware_validation":{"tested_targets":[{"fqbn":"arduino:avr:uno","levels":["compile"],"tested_at":"2026-12-01"}]}},"has_blocks":true,"has_toolbox":true,"has_generator":true,"block_manifest":{"schema_version":2,"id":"zarn_led"},"block_search_entries":[{"type":"led_on","display_name":"LED on","description":"d","keywords":["led"],"fields":[],"inputs":[],"requires":[],"metadata_schema_version":1,"metadata_source":"manifest","metadata_completeness":["fields"],"dependencies":[],"constraints":[],"examples":[],"errors":[],"package_license":{"spdx_id":"MIT","file":"LICENSE"},"library_id":"zarn_led","source":"zarn-blocks.json"}],"block_entrypoints":{"blocks":"blocks.js","generator":"generator.js","toolbox":"toolbox.xml"},"diagnostics":[{"code":"D1","message":"m","severity":"warning"}],"user_installed":true,"quality_report":{"schema_version":2,"package_kind":"block-library","status":"passed","error_count":0,"warning_count":0,"checks":[]},"runtime_activation":{"state":"not_required","executablePresent":false,"packageId":"servo","contentSha256":null,"approvedAt":null,"reason":"no executable code"}}])j",
     R"j([{"id":"servo","entry_key":"builtin:servo","folder_name":"Servo","name":"Servo","version":"1.2.1","vendor":null,"vendor_logo_path":null,"vendor_category":null,"vendor_category_en":null,"vendor_category_order":null,"icon_path":null,"path":"/l/Servo","location":"builtin","scope_detail":null,"manifest":null,"assets_path":null,"has_blocks":false,"has_toolbox":false,"has_generator":false,"block_manifest":null,"block_search_entries":[],"block_entrypoints":{"blocks":null,"generator":null,"toolbox":null},"diagnostics":[],"user_installed":false,"quality_report":null,"runtime_activation":{"state":"not_required","executablePresent":false,"packageId":"servo","contentSha256":null,"approvedAt":null,"reason":"no executable code"}},{"id":"zarn_led","entry_key":"user:zarn_led","folder_name":"zarn_led","name":"Zarn LED","version":"1.0.0","vendor":"Zarn","vendor_logo_path":null,"vendor_category":null,"vendor_category_en":null,"vendor_category_order":-5,"icon_path":null,"path":"/u/zarn_led","location":"user","scope_detail":null,"manifest":{"name":"Zarn LED","version":"1.0.0","author":null,"maintainer":null,"vendor":null,"vendor_logo":null,"vendor_category":null,"vendor_category_en":null,"vendor_category_order":-5,"icon":null,"sentence":null,"paragraph":null,"website":null,"category":null,"architectures":null,"includes":null,"id":null,"hardware_validation":{"tested_targets":[{"fqbn":"arduino:avr:uno","board_name":null,"core_version":null,"levels":["compile"],"tested_at":"2026-12-01","zarn_version":null,"example":null,"notes":null}]}},"assets_path":null,"has_blocks":true,"has_toolbox":true,"has_generator":true,"block_manifest":{"schema_version":2,"id":"zarn_led","display_name":null,"description":null,"keywords":[],"license":null,"compatibility":{"boards":[],"architectures":[]},"dependencies":[],"entrypoints":{"blocks":null,"generator":null,"toolbox":null},"blocks":[]},"block_search_entries":[{"type":"led_on","category":null,"display_name":"LED on","description":"d","kind":null,"keywords":["led"],"fields":[],"inputs":[],"output":null,"requires":[],"metadata_schema_version":1,"metadata_source":"manifest","metadata_completeness":["fields"],"semantics":null,"dependencies":[],"output_contract":null,"hardware":null,"generation":null,"constraints":[],"examples":[],"errors":[],"package_license":{"spdx_id":"MIT","file":"LICENSE"},"library_id":"zarn_led","source":"zarn-blocks.json"}],"block_entrypoints":{"blocks":"blocks.js","generator":"generator.js","toolbox":"toolbox.xml"},"diagnostics":[{"code":"D1","message":"m","severity":"warning"}],"user_installed":true,"quality_report":{"schema_version":2,"package_kind":"block-library","package_id":null,"status":"passed","source_content_sha256":null,"error_count":0,"warning_count":0,"checks":[],"validator_id":null,"validator_version":null,"ruleset_version":null,"generated_at":null,"contract_sha256":null,"certification_level":null,"validated_consumers":[]},"runtime_activation":{"state":"not_required","executablePresent":false,"packageId":"servo","contentSha256":null,"approvedAt":null,"reason":"no executable code"}}])j"},
    {"LibraryManifest", R"j({"name":"Servo","version":"1.2.1"})j",
     R"j({"name":"Servo","version":"1.2.1","author":null,"maintainer":null,"vendor":null,"vendor_logo":null,"vendor_category":null,"vendor_category_en":null,"vendor_category_order":null,"icon":null,"sentence":null,"paragraph":null,"website":null,"category":null,"architectures":null,"includes":null,"id":null,"hardware_validation":null})j"},
    {"library_index::Index", R"j({"libraries":[{"name":"Servo","version":"1.2.1","author":"Arduino","sentence":"s","paragraph":"p","website":"https://w.invalid","category":"Device Control","architectures":["*"],"resources":{"url":"u","checksum":"SHA-256:00"},"providesIncludes":["Servo.h"]},{"name":"Bare","version":"0.1.0"}],"signature":"x"})j",
     R"j({"libraries":[{"name":"Servo","version":"1.2.1","author":"Arduino","sentence":"s","paragraph":"p","providesIncludes":["Servo.h"]},{"name":"Bare","version":"0.1.0","author":"","sentence":"","paragraph":"","providesIncludes":[]}]})j"},
    {"library_index::Index", R"j({"libraries":[{"name":"Servo","version":"1.2.1","author":null}]})j",
     R"j(invalid type: null, expected a string at line 1 column 61)j"},
    {"library_index::Index", R"j({"libraries":[{"name":"Servo"}]})j",
     R"j(missing field `version` at line 1 column 30)j"},
    {"library_index::Index", R"j({"libraries":[{"name":"Servo","version":"1.2.1","name":"Servo2"}]})j",
     R"j(duplicate field `name` at line 1 column 54)j"},
    {"library_index::Index", R"j({"libs":[]})j",
     R"j(missing field `libraries` at line 1 column 11)j"},
    {"library_index::Release[]", R"j([["Servo","1.2.1"],{"version":"1.0.0","name":"A","providesIncludes":null}])j",
     R"j(invalid type: null, expected a sequence at line 1 column 72)j"},
    {"PrepareBlockLibraryMigrationInput", R"j({"path":"/d/zarn_led.zip","board":"arduino:avr:uno","projectPath":"/p/blink.zarn"})j",
     R"j({"path":"/d/zarn_led.zip","board":"arduino:avr:uno","boardPackageId":null,"projectPath":"/p/blink.zarn"})j"},
    {"PrepareBlockLibraryMigrationInput", R"j({"projectPath":"/p/blink.zarn","path":"/d/zarn_led.zip","board":"arduino:avr:uno","boardPackageId":null,"extra":1})j",
     R"j({"path":"/d/zarn_led.zip","board":"arduino:avr:uno","boardPackageId":null,"projectPath":"/p/blink.zarn"})j"},
    {"PrepareBlockLibraryMigrationInput", R"j({"path":"/d/library.json","board":"zarn:avr:zb","boardPackageId":"zb","projectPath":"/p/blink.zarn"})j",
     R"j({"path":"/d/library.json","board":"zarn:avr:zb","boardPackageId":"zb","projectPath":"/p/blink.zarn"})j"},
    {"PrepareBlockLibraryMigrationInput", R"j({"path":"/d/zarn_led.zip","board":"arduino:avr:uno"})j",
     R"j(missing field `projectPath`)j"},
    {"PrepareBlockLibraryMigrationInput", R"j(["/d/zarn_led.zip","arduino:avr:uno",null])j",
     R"j(invalid length 3, expected struct PrepareBlockLibraryMigrationInput with 4 elements)j"},
    {"MigrationPreview", R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","operation":"package-only","packageId":"zarn_led","packageName":"Zarn LED","toVersion":"1.1.0","toContentSha256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd","projectPath":"/p/blink.zarn","projectDiskSha256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd","requiresProjectMigration":false,"expiresAt":"2026-12-17T08:30:00.000Z"})j",
     R"j({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","operation":"package-only","packageId":"zarn_led","packageName":"Zarn LED","installedFromVersion":null,"installedFromContentSha256":null,"projectFromVersion":null,"projectFromContentSha256":null,"toVersion":"1.1.0","toContentSha256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd","migrationManifest":null,"migrationManifestSha256":null,"projectPath":"/p/blink.zarn","projectDiskSha256":"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd","requiresProjectMigration":false,"expiresAt":"2026-12-17T08:30:00.000Z"})j"},
};
// clang-format on

TEST(Records, BlockPackageManifestsAndBlockEntries) {
    // Members are visited in key order, which decides the fault that is reported. With keywords 7
    // and errors "x" the errors come first and are named; with a bad keyword and an incomplete
    // block, the block is. A repeated id gives the later value. Only a fault of the parse itself
    // has a place, like the x at column 33. As an array, a block entry may leave out its last two
    // elements, constraints and errors: 15 of 17 pass and 14 do not. A null license is accepted,
    // whereas null entrypoints or keywords are refused.
    check(k_block_package_manifest_cases);
}

// The two halves of this table go through different readers. Hardware validation is read from a
// parsed value and is strict about unknown members; the quality report and the approval are read
// from text, report line and column and, in the report's case, drop a member they do not know. A
// row moved from one half to the other would need its expected text rewritten.
TEST(Records, HardwareValidationQualityReportsAndApprovals) {
    // A level may be a string or an object with exactly one null member. An empty object and one
    // with two members both fail with "map with a single key", and the number 3 fails with "string
    // or map". Levels are a list and not a set, so "runtime" given twice is kept twice. The list
    // of targets is required but may be empty. A report with error_count 3 and a single error
    // among its checks is accepted: reading does not count the checks, so code that needs the two
    // to agree has to compare them.
    check(k_library_package_cases);
}

// Only checks whose status is exactly "error" give a line.
TEST(Records, QualityErrorLines) {
    // Only the checks are filled in below; the lines are made from them and not from the report's
    // status or error count, which keep their defaults here.
    PackageQualityReport report;
    // Each check is given as code, status and message. The third differs from the first in the
    // capital letter of its status, which is enough to leave it out.
    report.checks = {{"E1", "error", "bad"}, {"W1", "warning", "odd"}, {"E2", "Error", "x"}};
    // The complete vector is compared, so the test fixes the form of a line, the code in brackets
    // and then the message, as well as the number of lines: one of the three checks.
    EXPECT_EQ(quality_error_lines(report), std::vector<std::string>{"[E1] bad"});
    // The same report is used again without checks, to show that nothing is carried over from the
    // first call.
    report.checks.clear();
    // A report without errors gives no lines at all, not one empty line, so a caller can test for
    // emptiness.
    EXPECT_TRUE(quality_error_lines(report).empty());
}

// A list entry gathers records that also have tables of their own: the library manifest, the block
// manifest, the quality report and the activation state. Its row is long because each nested
// record writes out its defaults, so a new optional member in one of them changes the expected
// text here as well as in the table of that record.
TEST(Records, LibraryListsIndexReleasesAndMigrationRecords) {
    // The library index fills an absent author, sentence or paragraph with an empty string and an
    // absent include list with an empty list, but refuses null for them. Website, category and
    // resources are dropped. In the release list the first element is an array of two strings and
    // is accepted; the failure at column 72 belongs to the null in the second one. The migration
    // input is read from a parsed value, so its failures have no place, and its unknown member is
    // ignored. A vendor_category_order may be negative, as the -5 shows.
    check(k_library_list_and_migration_cases);
}

// A preview is the prepared transaction without its state, scope, previous install and creation
// time.
TEST(Records, MigrationPreviewOfATransaction) {
    // The parentheses matter: they build 64 copies of the letter, while braces would make a string
    // of two characters. 64 is the length of a SHA-256 digest written in hexadecimal.
    const std::string digest(64, 'e');
    // The members are given by position, so the list has to follow their declaration. Many
    // neighbours are strings, and two of them swapped would still compile. The values that must
    // not show up in the preview are "prepared", "scope-1", one of the two flags and the creation
    // time of 08:00; the expiry half an hour later is kept. The migration manifest is an empty
    // object on purpose, to tell it from a manifest that is not there.
    TransactionMetadata transaction{1,
                                    "0123456789abcdef0123456789abcdef",
                                    "prepared",
                                    MigrationOperation::install_and_migrate,
                                    "scope-1",
                                    "zarn_led",
                                    "Zarn LED",
                                    "1.0.0",
                                    digest,
                                    "1.0.0",
                                    digest,
                                    "1.1.0",
                                    digest,
                                    json::Value{json::Object{}},
                                    digest,
                                    "/p/blink.zarn",
                                    digest,
                                    true,
                                    true,
                                    "2026-12-17T08:00:00.000Z",
                                    "2026-12-17T08:30:00.000Z"};
    // A copy under a short name, since it is spliced into the expected text five times.
    const std::string d = digest;
    // The complete text is compared, so a member that slipped into the preview would fail the test
    // as surely as one that went missing, and so would another order. The operation comes out as
    // "install-and-migrate", with hyphens where the enumerator has underscores. The empty manifest
    // is written as {} and not as null, which is how a preview with no manifest would look.
    EXPECT_EQ(
        json::serialize(migration_preview_of(transaction)),
        R"({"schemaVersion":1,"token":"0123456789abcdef0123456789abcdef","operation":"install-and-migrate","packageId":"zarn_led","packageName":"Zarn LED","installedFromVersion":"1.0.0","installedFromContentSha256":")" +
            d + R"(","projectFromVersion":"1.0.0","projectFromContentSha256":")" + d +
            R"(","toVersion":"1.1.0","toContentSha256":")" + d +
            R"(","migrationManifest":{},"migrationManifestSha256":")" + d +
            R"(","projectPath":"/p/blink.zarn","projectDiskSha256":")" + d +
            R"(","requiresProjectMigration":true,"expiresAt":"2026-12-17T08:30:00.000Z"})");
}

// The command inputs are read from the parsed argument; the stored draft from its file text. The
// stored checkpoint and last working version are the project state documents.
// clang-format off
const DocumentCase k_recovery_and_last_working_version_cases[] = {
    {"RecoveryDraft", R"j({"schemaVersion":1,"id":"d-1","projectId":"p-1","projectPath":"/p/blink.zarn","projectName":"blink","createdAt":"2026-12-17T08:00:00.000Z","diskBaselineHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","diskBaselineModifiedAt":"2026-12-17T07:59:00.000Z","fullStateHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","workspaceJson":"{}","sourceCode":"void setup() {}","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","options":"{}","extra":1})j",
     R"j({"schemaVersion":1,"id":"d-1","projectId":"p-1","projectPath":"/p/blink.zarn","projectName":"blink","createdAt":"2026-12-17T08:00:00.000Z","diskBaselineHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","diskBaselineModifiedAt":"2026-12-17T07:59:00.000Z","fullStateHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","workspaceJson":"{}","sourceCode":"void setup() {}","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","boardPackageId":"","options":"{}","buildTarget":null})j"},
    {"RecoveryDraft", R"j({"schemaVersion":1,"id":"d-1","projectId":"p-1","projectPath":"/p/blink.zarn","projectName":"blink","createdAt":"2026-12-17T08:00:00.000Z","diskBaselineHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","diskBaselineModifiedAt":"2026-12-17T07:59:00.000Z","fullStateHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","workspaceJson":"{}","sourceCode":"void setup() {}","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","extra":1})j",
     R"j(missing field `options` at line 1 column 487)j"},
    {"RecoveryDraft", R"j({"schemaVersion":1,"id":"d-1","projectId":"p-1","projectPath":"/p/blink.zarn","projectName":"blink","createdAt":"2026-12-17T08:00:00.000Z","diskBaselineHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","diskBaselineModifiedAt":"2026-12-17T07:59:00.000Z","fullStateHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","workspaceJson":"{}","sourceCode":"void setup() {}","board":null,"fqbn":"arduino:avr:uno","options":"{}","extra":1})j",
     R"j(invalid type: null, expected a string at line 1 column 438)j"},
    {"SaveRecoveryDraftInput", R"j({"projectPath":"/p/blink.zarn","projectId":null,"workspaceJson":"{}","sourceCode":"","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","options":"{}"})j",
     R"j({"projectPath":"/p/blink.zarn","projectId":null,"diskBaselineHash":"","diskBaselineModifiedAt":null,"workspaceJson":"{}","sourceCode":"","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","boardPackageId":"","options":"{}","buildTarget":null,"expectedFullStateHash":null})j"},
    {"SaveRecoveryDraftInput", R"j({"projectPath":"/p/blink.zarn","workspaceJson":"{}","sourceCode":"","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","options":"{}","boardPackageId":null})j",
     R"j(invalid type: null, expected a string)j"},
    {"SaveRecoveryDraftInput", R"j({"projectPath":"/p/blink.zarn","workspaceJson":"{}","sourceCode":""})j",
     R"j(missing field `board`)j"},
    {"SaveRecoveryDraftInput", R"j(["/p/blink.zarn",null,"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",null,"{}","","arduino:avr:uno","arduino:avr:uno","zb","{}",null,"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"])j",
     R"j({"projectPath":"/p/blink.zarn","projectId":null,"diskBaselineHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","diskBaselineModifiedAt":null,"workspaceJson":"{}","sourceCode":"","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","boardPackageId":"zb","options":"{}","buildTarget":null,"expectedFullStateHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"})j"},
    {"RecoveryDraftSummary", R"j({"schemaVersion":1,"id":"d-1","projectId":"p-1","projectPath":"/p/blink.zarn","projectName":"blink","createdAt":"2026-12-17T08:00:00.000Z","diskBaselineHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","fullStateHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","boardPackageId":"","options":"{}","byteSize":812})j",
     R"j({"schemaVersion":1,"id":"d-1","projectId":"p-1","projectPath":"/p/blink.zarn","projectName":"blink","createdAt":"2026-12-17T08:00:00.000Z","diskBaselineHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","diskBaselineModifiedAt":null,"fullStateHash":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","board":"arduino:avr:uno","fqbn":"arduino:avr:uno","boardPackageId":"","options":"{}","buildTarget":null,"byteSize":812})j"},
    {"ProjectRecoveryBaseline", R"j({"projectPath":"/p/blink.zarn","projectId":"p-1","sha256":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","byteSize":0})j",
     R"j({"projectPath":"/p/blink.zarn","projectId":"p-1","sha256":"sha256:ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff","modifiedAt":null,"byteSize":0})j"},
    {"CreateProjectCheckpointInput", R"j({"projectPath":"/p/blink.zarn","reason":"manual","workspaceJson":"{}","code":"","board":"arduino:avr:uno","options":"{}","blockCount":3})j",
     R"j({"projectPath":"/p/blink.zarn","reason":"manual","workspaceJson":"{}","code":"","board":"arduino:avr:uno","boardPackageId":"","options":"{}","buildTarget":null,"blockCount":3})j"},
    {"CreateProjectCheckpointInput", R"j({"projectPath":"/p/blink.zarn","reason":"manual","workspaceJson":"{}","code":"","board":"arduino:avr:uno","options":"{}"})j",
     R"j(missing field `blockCount`)j"},
    {"CreateProjectCheckpointInput", R"j({"projectPath":"/p/blink.zarn","reason":"manual","workspaceJson":"{}","code":"","board":"arduino:avr:uno","options":"{}","blockCount":4294967296})j",
     R"j(invalid value: integer `4294967296`, expected u32)j"},
    {"CreateProjectCheckpointInput", R"j({"projectPath":"/p/blink.zarn","reason":"manual","workspaceJson":"{}","code":"","board":"arduino:avr:uno","options":"{}","blockCount":-1})j",
     R"j(invalid value: integer `-1`, expected u32)j"},
    {"CreateProjectCheckpointInput", R"j({"projectPath":"/p/blink.zarn","reason":"manual","workspaceJson":"{}","code":"","board":"arduino:avr:uno","options":"{}","blockCount":1.5})j",
     R"j(invalid type: floating point `1.5`, expected u32)j"},
    {"ProjectCheckpointSummary", R"j({"id":"c-1","projectName":"blink","reason":"manual","createdAt":"2026-12-17T08:00:00+00:00","board":"arduino:avr:uno","boardPackageId":"","blockCount":3,"byteSize":640})j",
     R"j({"id":"c-1","projectName":"blink","reason":"manual","createdAt":"2026-12-17T08:00:00+00:00","board":"arduino:avr:uno","boardPackageId":"","blockCount":3,"byteSize":640})j"},
    {"LastWorkingVersionCapture", R"j({"projectPath":"/p/blink.zarn","workspaceJson":"{}","generatedCode":"void setup() {}","board":"arduino:avr:uno","boardOptionsJson":"{}","blockCount":3,"boardPassportLock":null})j",
     R"j({"projectPath":"/p/blink.zarn","workspaceJson":"{}","generatedCode":"void setup() {}","board":"arduino:avr:uno","boardPackageId":"","boardOptionsJson":"{}","blockCount":3,"boardPassportLock":null})j"},
    {"LastWorkingVersionCapture", R"j({"projectPath":"/p/blink.zarn","workspaceJson":"{}","generatedCode":"","board":"zarn:avr:zb","boardPackageId":"zb","boardOptionsJson":"{}","blockCount":3,"boardPassportLock":{"schema_version":1,"profiles":[]}})j",
     R"j({"projectPath":"/p/blink.zarn","workspaceJson":"{}","generatedCode":"","board":"zarn:avr:zb","boardPackageId":"zb","boardOptionsJson":"{}","blockCount":3,"boardPassportLock":{"schema_version":1,"profiles":[]}})j"},
    {"LastWorkingVersionCapture", R"j({"projectPath":"/p/blink.zarn","workspaceJson":"{}","generatedCode":"","board":"zarn:avr:zb","boardOptionsJson":"{}"})j",
     R"j(missing field `blockCount`)j"},
    {"LastWorkingVersionCapture", R"j({"projectPath":"/p/blink.zarn","workspaceJson":"{}","generatedCode":"","board":"zarn:avr:zb","boardOptionsJson":"{}","blockCount":3,"sketchPath":"x"})j",
     R"j(unknown field `sketchPath`, expected one of `projectPath`, `workspaceJson`, `generatedCode`, `board`, `boardPackageId`, `boardOptionsJson`, `blockCount`, `boardPassportLock`)j"},
    {"LastWorkingVersionCapture", R"j(["/p/blink.zarn","{}","","zarn:avr:zb","","{}",3,[1,"two"]])j",
     R"j({"projectPath":"/p/blink.zarn","workspaceJson":"{}","generatedCode":"","board":"zarn:avr:zb","boardPackageId":"","boardOptionsJson":"{}","blockCount":3,"boardPassportLock":[1,"two"]})j"},
    {"DependencyRestoreResult", R"j({"coreVersion":"1.8.6","restored":["Servo"],"alreadyMatching":[],"backupRoot":null})j",
     R"j({"coreVersion":"1.8.6","restored":["Servo"],"alreadyMatching":[],"backupRoot":null})j"},
};
// clang-format on

TEST(Records, RecoveryDraftsCheckpointsAndLastWorkingVersionInputs) {
    // The rows expect two kinds of failure text. A stored draft names line and column, as for the
    // missing options at column 487, while the command inputs give the message alone. The draft
    // rows carry an extra member that does not reach the written text, whereas the capture row
    // with sketchPath expects a refusal. An absent boardPackageId is expected as an empty string,
    // but null in its place as a failure. The passport lock is free-form JSON: null, an object and
    // an array are each expected back unchanged.
    check(k_recovery_and_last_working_version_cases);
}

// The save result describes the stored draft without its workspace and code, however large.
TEST(Records, RecoveryDraftSummaryLeavesOutWorkspaceAndCode) {
    // The remaining members keep their defaults, as the summary is examined here for what it
    // leaves out.
    RecoveryDraft draft;
    // A draft with an identity, so that the summary describes something more than an empty record.
    draft.id = "d-1";
    // One mebibyte, 1'048'576 times the same letter. A run of it is easy to search for, and the
    // size makes a copied workspace impossible to overlook.
    draft.workspace_json = std::string(1 << 20, 'w');
    // The code is filled in too, so that its absence from the result is not merely the absence of
    // a value.
    draft.source_code = "void setup() {}";
    // The byte size is an argument and not measured by the function. 1'049'000 is a little more
    // than the workspace alone, as a stored draft with its other members would be, and it differs
    // from any length found in the draft.
    const std::string written = json::serialize(recovery_draft_summary(draft, 1'049'000));
    // Checks the member name, so that even an empty or null workspace member counts as a failure.
    EXPECT_EQ(written.find("workspaceJson"), std::string::npos);
    // The same for the code, which has its own member in the stored draft.
    EXPECT_EQ(written.find("sourceCode"), std::string::npos);
    // Checks the content as well: a run of the letter would show up even if the workspace were
    // written under a different member name.
    EXPECT_EQ(written.find("www"), std::string::npos);
    // The size is the one trace of the large content that remains. This check also keeps the three
    // searches above meaningful, since an empty text would pass all of them.
    EXPECT_NE(written.find(R"("byteSize":1049000)"), std::string::npos) << written;
}

// The receipt is read from the service's parsed reply. The acceleration settings, hotset, build
// evidence, linker map and header index are the engine's documents.
// clang-format off
const DocumentCase k_compile_feedback_and_artifact_cases[] = {
    {"Receipt", R"j({"reportId":"r1","receivedAt":"t","extra":1})j",
     R"j({"reportId":"r1","receivedAt":"t"})j"},
    {"Receipt", R"j({"reportId":5,"receivedAt":"t"})j",
     R"j(invalid type: integer `5`, expected a string)j"},
    {"Receipt", R"j({"receivedAt":"t"})j",
     R"j(missing field `reportId`)j"},
    {"Receipt", R"j(["r1","2026-12-17T08:00:00Z"])j",
     R"j({"reportId":"r1","receivedAt":"2026-12-17T08:00:00Z"})j"},
    {"CompileCacheClearResult", R"j({"fqbn":"arduino:avr:uno","removed_entries":12,"removed_bytes":409600,"force_rebuild_pending":true,"reset_scope":"exact-full-fqbn","ccache_store_preserved":true,"prebuilt_core_preserved":false,"prebuilt_core_validated":false,"force_ccache_recache":true})j",
     R"j({"fqbn":"arduino:avr:uno","removed_entries":12,"removed_bytes":409600,"force_rebuild_pending":true,"reset_scope":"exact-full-fqbn","ccache_store_preserved":true,"prebuilt_core_preserved":false,"prebuilt_core_validated":false,"force_ccache_recache":true})j"},
    {"BuildProgressPayload", R"j({"percentage":50,"message":"Compiling sketch"})j",
     R"j({"percentage":50.0,"message":"Compiling sketch"})j"},
    {"BuildProgressPayload", R"j({"percentage":0.1,"message":"m"})j",
     R"j({"percentage":0.1,"message":"m"})j"},
    {"BuildProgressPayload", R"j({"percentage":"50","message":"m"})j",
     R"j(invalid type: string "50", expected f32 at line 1 column 18)j"},
    {"UploadArtifactManifest", R"j({"schemaVersion":1,"canonicalFqbn":"arduino:avr:uno","buildSignature":"sig","artifacts":[{"path":"/b/blink.ino.hex","role":"application","flashAddress":null,"size":924,"sha256":"1111111111111111111111111111111111111111111111111111111111111111"}]})j",
     R"j({"schemaVersion":1,"canonicalFqbn":"arduino:avr:uno","buildSignature":"sig","partitionDefinition":null,"artifacts":[{"path":"/b/blink.ino.hex","role":"application","flashAddress":null,"size":924,"sha256":"1111111111111111111111111111111111111111111111111111111111111111"}]})j"},
    {"UploadArtifactManifest", R"j({"schemaVersion":1,"canonicalFqbn":"esp32:esp32:esp32","buildSignature":"sig","partitionDefinition":{"path":"/b/partitions.csv","sha256":"1111111111111111111111111111111111111111111111111111111111111111"},"artifacts":[{"path":"/b/app.bin","role":"application","flashAddress":"0x10000","size":200000,"sha256":"1111111111111111111111111111111111111111111111111111111111111111"}]})j",
     R"j({"schemaVersion":1,"canonicalFqbn":"esp32:esp32:esp32","buildSignature":"sig","partitionDefinition":{"path":"/b/partitions.csv","sha256":"1111111111111111111111111111111111111111111111111111111111111111"},"artifacts":[{"path":"/b/app.bin","role":"application","flashAddress":"0x10000","size":200000,"sha256":"1111111111111111111111111111111111111111111111111111111111111111"}]})j"},
    {"UploadArtifactManifest", R"j({"schemaVersion":1,"canonicalFqbn":"arduino:avr:uno","buildSignature":"sig","partitionDefinition":null})j",
     R"j(missing field `artifacts` at line 1 column 103)j"},
    {"UploadArtifactManifest", R"j({"schemaVersion":1,"canonicalFqbn":"arduino:avr:uno","buildSignature":"sig","artifacts":[{"path":"/b/blink.ino.hex","role":"application","size":-1,"sha256":"1111111111111111111111111111111111111111111111111111111111111111"}]})j",
     R"j(invalid value: integer `-1`, expected u64 at line 1 column 146)j"},
    {"UploadArtifactRecord", R"j({"path":"/b/blink.ino.hex","role":"application","size":924,"sha256":"1111111111111111111111111111111111111111111111111111111111111111","mode":"0644"})j",
     R"j(unknown field `mode`, expected one of `path`, `role`, `flashAddress`, `size`, `sha256` at line 1 column 141)j"},
    {"UploadArtifactRecord", R"j(["/b/blink.ino.hex","application",null,924,"1111111111111111111111111111111111111111111111111111111111111111"])j",
     R"j({"path":"/b/blink.ino.hex","role":"application","flashAddress":null,"size":924,"sha256":"1111111111111111111111111111111111111111111111111111111111111111"})j"},
    {"CompileCommand[]", R"j([{"directory":"/b","arguments":["avr-g++","-c","blink.ino.cpp"],"file":"blink.ino.cpp","output":"blink.o"},{"file":"a.c","arguments":[]}])j",
     R"j([{"file":"blink.ino.cpp","arguments":["avr-g++","-c","blink.ino.cpp"],"directory":"/b"},{"file":"a.c","arguments":[],"directory":null}])j"},
    {"CompileCommand[]", R"j([{"directory":"/b","command":"avr-g++ -c blink.ino.cpp","file":"blink.ino.cpp"}])j",
     R"j(missing field `arguments` at line 1 column 79)j"},
    {"CompileCommand[]", R"j([{"directory":null,"arguments":null,"file":"a.c"}])j",
     R"j(invalid type: null, expected a sequence at line 1 column 35)j"},
};
// clang-format on

TEST(Records, CompileFeedbackProgressAndUploadArtifacts) {
    // For progress the rows expect the integer 50 to come back as 50.0, because the member is a
    // floating point number, and 0.1 to stay 0.1. An artifact's flashAddress is text such as
    // "0x10000" and not a number, and it is written as null when absent. A compile command with a
    // single command string is expected to fail on arguments, since the record holds the split
    // form only; its output member is dropped, and file comes first in the written text whatever
    // the order of the document.
    check(k_compile_feedback_and_artifact_cases);
}

// A progress that is not a number is written as null; a float keeps its own shortest digits.
TEST(Records, BuildProgressPercentages) {
    // JSON has no spelling for a value that is not a number, so writing its usual text form would
    // make the complete message unreadable for a JSON parser. Null keeps the member in place.
    EXPECT_EQ(json::serialize(BuildProgressPayload{std::numeric_limits<float>::quiet_NaN(), "x"}),
              R"({"percentage":null,"message":"x"})");
    // Infinity is a separate case from not-a-number and is just as impossible to write in JSON, so
    // it gets the same null.
    EXPECT_EQ(json::serialize(BuildProgressPayload{std::numeric_limits<float>::infinity(), "x"}),
              R"({"percentage":null,"message":"x"})");
    // The nearest float to 33.3 is about 33.2999992. Turned into a double before its digits are
    // chosen, it would be written as 33.29999923706055; choosing the shortest digits that give
    // back the same float yields 33.3.
    EXPECT_EQ(json::serialize(BuildProgressPayload{33.3F, "x"}), R"({"percentage":33.3,"message":"x"})");
}

// The export requests' nested records as the commands take them: the same records as the bundle
// and submission documents.
// clang-format off
const DocumentCase k_export_request_cases[] = {
    {"ProjectSubmissionExportRequest", R"j(["/t/submission.zip","no_source",false,{}])j",
     R"j({"outputPath":"/t/submission.zip","sourceScope":"no_source","sourceDisclosureAcknowledged":false,"report":{},"workspaceJson":null,"generatedSource":null,"zarnLock":null,"includeBuildEvidence":false})j"},
    {"ProjectSubmissionExportRequest", R"j({"outputPath":"/t/s.zip","sourceScope":{"no_source":true},"sourceDisclosureAcknowledged":true,"report":{}})j",
     R"j(invalid type: boolean `true`, expected unit at line 1 column 56)j"},
    {"ProjectSubmissionExportRequest", R"j({"outputPath":"/t/s.zip","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"report":null})j",
     R"j({"outputPath":"/t/s.zip","sourceScope":"editable_and_generated","sourceDisclosureAcknowledged":true,"report":null,"workspaceJson":null,"generatedSource":null,"zarnLock":null,"includeBuildEvidence":false})j"},
    {"ProjectSubmissionExportRequest", R"j({"outputPath":"/t/s.zip","sourceScope":"no_source","report":{}})j",
     R"j(missing field `sourceDisclosureAcknowledged` at line 1 column 63)j"},
    {"ProjectSubmissionExportRequest", R"j({"outputPath":"/t/s.zip","sourceScope":"no_source","sourceDisclosureAcknowledged":true})j",
     R"j(missing field `report` at line 1 column 87)j"},
    {"ProjectSubmissionExportRequest", R"j({"outputPath":"/t/s.zip","sourceScope":"no_source","sourceDisclosureAcknowledged":true,"report":{},"ZarnLock":"x"})j",
     R"j(unknown field `ZarnLock`, expected one of `outputPath`, `sourceScope`, `sourceDisclosureAcknowledged`, `report`, `workspaceJson`, `generatedSource`, `zarnLock`, `includeBuildEvidence` at line 1 column 109)j"},
    {"DiagnosticBundleItem", R"j({"id":"a","role":"compile_log","archivePath":"a","kind":"x"})j",
     R"j(unknown field `kind`, expected one of `id`, `role`, `archivePath`, `path`, `content`, `required` at line 1 column 55)j"},
    {"DiagnosticBundleItem", R"j({"id":"a","role":"Compile_log","archivePath":"a"})j",
     R"j(unknown variant `Compile_log`, expected one of `project`, `generated_source`, `source_map`, `compile_log`, `upload_log`, `serial_log`, `artifact_manifest`, `board_manifest`, `environment`, `other` at line 1 column 30)j"},
    {"DiagnosticBundleItem", R"j(["a",{"compile_log":null},"a"])j",
     R"j({"id":"a","role":"compile_log","archivePath":"a","path":null,"content":null,"required":false})j"},
    {"DiagnosticBundleExportRequest", R"j({"outputPath":"/t/b.zip","contentLevel":"no_source","context":{"flashUsedBytes":1024.0}})j",
     R"j(invalid type: floating point `1024.0`, expected u64 at line 1 column 86)j"},
};
// clang-format on

TEST(Records, ExportRequests) {
    // The array form of the submission request may stop after the report, the fourth of eight
    // elements, because the rest have defaults; the same request by name fails without
    // sourceDisclosureAcknowledged. A scope given as an object needs null inside, so no_source
    // with true is refused. Member names are compared with their case, and ZarnLock is an unknown
    // field even though zarnLock exists. Sizes in the context take no floating point form: 1024.0
    // is refused although its value is whole. A bundle item mixes both short forms, an array whose
    // role is an object.
    check(k_export_request_cases);
}

}  // namespace
}  // namespace zarn::app::records
