/*
 * Ties the text name of a record to the function that reads a JSON document as that record.
 * Callers get one shared table, pick an entry by its name and run the reader without knowing the
 * record's C++ type. Two readers are in use: one works straight on the document text, the other
 * first parses the text into a value and reads the record from that. Which one an entry takes
 * shows in the failure texts and in how repeated members are treated, so it belongs to the
 * record's behaviour.
 */
#include "app/records/record_catalog.hpp"

#include "app/records/app_update.hpp"
#include "app/records/block_package_manifest.hpp"
#include "app/records/block_package_migration.hpp"
#include "app/records/board_packages.hpp"
#include "app/records/board_passport.hpp"
#include "app/records/chat_exchange.hpp"
#include "app/records/chat_request.hpp"
#include "app/records/compile_sketch_alias.hpp"
#include "app/records/device_inspection.hpp"
#include "app/records/diagnostic_bundle.hpp"
#include "app/records/extension_repair.hpp"
#include "app/records/forge_qualification.hpp"
#include "app/records/library_hardware_validation.hpp"
#include "app/records/library_index.hpp"
#include "app/records/library_list_entry.hpp"
#include "app/records/package_quality.hpp"
#include "app/records/project_submission_package.hpp"

namespace zarn::app::records {

using engine::documents::CatalogEntry;
using engine::documents::read_as_value;
using engine::documents::read_parsed_as_value;

// The table is a function-local static: the first call builds it, the language makes that first
// build thread-safe, and later calls return the same vector. No other static object has to be
// initialised before it, and a caller in another file's static initialiser still gets a complete
// table.
const std::vector<CatalogEntry>& record_catalog_entries() {
    // An entry's name is plain text that the compiler does not compare with the template argument
    // beside it, so both have to be changed together. Index is qualified because board packages
    // and libraries each have a record of that name. Names ending in [] point at a vector reader.
    // Records under read_parsed_as_value, such as InspectDeviceRequest, report a fault without
    // line and column and let the last of two equal members win: with fqbn "a" and later "b" the
    // result holds "b". Under read_as_value, a repeated outputPath is refused as a duplicate at
    // its column.
    static const std::vector<CatalogEntry> entries{
        {"DiagnosticBundleExportRequest", &read_as_value<DiagnosticBundleExportRequest>},
        {"DiagnosticPrivacyOptions", &read_as_value<DiagnosticPrivacyOptions>},
        {"DiagnosticBundleItem", &read_as_value<DiagnosticBundleItem>},
        {"DiagnosticBundleItemKind", &read_as_value<DiagnosticBundleItemKind>},
        {"DiagnosticBundleManifest", &read_as_value<DiagnosticBundleManifest>},
        {"DiagnosticBundleFileRecord", &read_as_value<DiagnosticBundleFileRecord>},
        {"DiagnosticSummaryZh", &read_as_value<DiagnosticSummaryZh>},
        {"DiagnosticBundleExportResult", &read_as_value<DiagnosticBundleExportResult>},
        {"DiagnosticBundleInspection", &read_as_value<DiagnosticBundleInspection>},
        {"ProjectSubmissionExportRequest", &read_as_value<ProjectSubmissionExportRequest>},
        {"ProjectSourceScope", &read_as_value<ProjectSourceScope>},
        {"GeneratedBy", &read_as_value<GeneratedBy>},
        {"ProjectSubmissionManifest", &read_as_value<ProjectSubmissionManifest>},
        {"ProjectSubmissionExportResult", &read_as_value<ProjectSubmissionExportResult>},
        {"ProjectSubmissionInspection", &read_as_value<ProjectSubmissionInspection>},
        {"Manifest", &read_as_value<Manifest>},
        {"UpdateInstallRequest", &read_as_value<UpdateInstallRequest>},
        {"UpdateStatus", &read_as_value<UpdateStatus>},
        {"GlmChatResponse", &read_as_value<GlmChatResponse>},
        {"LlmToolCall", &read_as_value<LlmToolCall>},
        {"AgentLlmDeltaPayload", &read_as_value<AgentLlmDeltaPayload>},
        {"Reasoning", &read_as_value<Reasoning>},
        {"Summary", &read_as_value<Summary>},
        {"ReasoningKind", &read_as_value<ReasoningKind>},
        {"Pending", &read_as_value<Pending>},
        {"AiRepairPlan", &read_as_value<AiRepairPlan>},
        {"ExtensionImportBatchResult", &read_as_value<ExtensionImportBatchResult>},
        {"ExtensionRepairResult", &read_as_value<ExtensionRepairResult>},
        {"CompileSketchAlias", &read_as_value<CompileSketchAlias>},
        {"GlmChatRequest", &read_as_value<GlmChatRequest>},
        {"GlmHistoryMessage", &read_as_value<GlmHistoryMessage>},
        {"LlmToolDef", &read_as_value<LlmToolDef>},
        {"BoardPackageEntry", &read_as_value<BoardPackageEntry>},
        {"InstalledCoreEntry", &read_as_value<InstalledCoreEntry>},
        {"BoardPackageSearchHit", &read_as_value<BoardPackageSearchHit>},
        {"CoreVersionList", &read_as_value<CoreVersionList>},
        {"package_index::Index", &read_as_value<package_index::Index>},
        {"PrewarmBoardSync", &read_as_value<PrewarmBoardSync>},
        {"CompileTargetPreproof", &read_as_value<CompileTargetPreproof>},
        {"BoardBuildIdentity", &read_as_value<BoardBuildIdentity>},
        {"BoardPassport", &read_as_value<BoardPassport>},
        {"BoardPassportProfile", &read_as_value<BoardPassportProfile>},
        {"ArduinoCoreRequirement", &read_as_value<ArduinoCoreRequirement>},
        {"CoreIncompatibleSelector", &read_as_value<CoreIncompatibleSelector>},
        {"CoreCompatibilityReport", &read_as_value<CoreCompatibilityReport>},
        {"BoardProfileQualificationResult", &read_as_value<BoardProfileQualificationResult>},
        {"History", &read_as_value<History>},
        {"Success", &read_as_value<Success>},
        {"ForgePerformanceEvidence", &read_as_value<ForgePerformanceEvidence>},
        {"ForgePerformanceProfile", &read_as_value<ForgePerformanceProfile>},
        {"BuiltinQualificationManifest", &read_as_value<BuiltinQualificationManifest>},
        {"BuiltinQualificationTarget", &read_as_value<BuiltinQualificationTarget>},
        {"LocalPerformanceCertificate", &read_as_value<LocalPerformanceCertificate>},
        {"LocalNativeRelinkCertificate", &read_as_value<LocalNativeRelinkCertificate>},
        {"LocalArtifactSetManifest", &read_as_value<LocalArtifactSetManifest>},
        {"LocalArtifactEntry", &read_as_value<LocalArtifactEntry>},
        {"PortableToolchainMigrationIndex", &read_as_value<PortableToolchainMigrationIndex>},
        {"InspectDeviceRequest", &read_parsed_as_value<InspectDeviceRequest>},
        {"DeviceHealthReport", &read_as_value<DeviceHealthReport>},
        {"DeviceHealthCheck", &read_as_value<DeviceHealthCheck>},
        {"SerialPortEntry[]", &read_as_value<std::vector<SerialPortEntry>>},
        {"PackageQualityReport", &read_as_value<PackageQualityReport>},
        {"RuntimeApprovalRecord", &read_as_value<RuntimeApprovalRecord>},
        {"BlockPackageManifest", &read_parsed_as_value<BlockPackageManifest>},
        {"BlockPackageLicense", &read_parsed_as_value<BlockPackageLicense>},
        {"BlockPackageEntrypoints", &read_parsed_as_value<BlockPackageEntrypoints>},
        {"BlockPackageCompatibility", &read_parsed_as_value<BlockPackageCompatibility>},
        {"BlockManifestEntry", &read_parsed_as_value<BlockManifestEntry>},
        {"LibraryHardwareValidation", &read_parsed_as_value<LibraryHardwareValidation>},
        {"LibraryHardwareValidationTarget", &read_parsed_as_value<LibraryHardwareValidationTarget>},
        {"LibraryListEntry[]", &read_as_value<std::vector<LibraryListEntry>>},
        {"LibraryManifest", &read_as_value<LibraryManifest>},
        {"BlockSearchEntry", &read_as_value<BlockSearchEntry>},
        {"library_index::Index", &read_as_value<library_index::Index>},
        {"library_index::Release[]", &read_as_value<std::vector<library_index::Release>>},
        {"PrepareBlockLibraryMigrationInput", &read_parsed_as_value<PrepareBlockLibraryMigrationInput>},
        {"MigrationPreview", &read_as_value<MigrationPreview>},
    };
    // The reference stays valid until static objects are destroyed at exit, so callers may keep
    // pointers to entries; the vector is const and never grows after the first call.
    return entries;
}

}  // namespace zarn::app::records
