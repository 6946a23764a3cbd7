// libFuzzer target over the JSON reader, the writers and the record codec. Invariants: nothing
// crashes; every failure of a text read names its place; whatever reads is written in each layout
// and reads back equal; a record read from the parsed value equals the one read from the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/projects/command_records/command_records.hpp"
#include "app/projects/state_documents/diagnostic_context.hpp"
#include "app/projects/state_documents/last_working_version.hpp"
#include "app/projects/state_documents/migration_transaction.hpp"
#include "app/projects/state_documents/operations.hpp"
#include "app/projects/state_documents/project_checkpoint.hpp"
#include "app/projects/state_documents/project_submission.hpp"
#include "app/projects/state_documents/source_document.hpp"
#include "app/records/app_update.hpp"
#include "app/records/block_package_manifest.hpp"
#include "app/records/block_package_migration.hpp"
#include "app/records/board_packages.hpp"
#include "app/records/board_passport.hpp"
#include "app/records/chat_exchange.hpp"
#include "app/records/chat_request.hpp"
#include "app/records/compile_acceleration.hpp"
#include "app/records/compile_sketch_alias.hpp"
#include "app/records/device_inspection.hpp"
#include "app/records/diagnostic_bundle.hpp"
#include "app/records/extension_repair.hpp"
#include "app/records/forge_qualification.hpp"
#include "app/records/last_working_version_capture.hpp"
#include "app/records/library_hardware_validation.hpp"
#include "app/records/library_index.hpp"
#include "app/records/library_list_entry.hpp"
#include "app/records/package_quality.hpp"
#include "app/records/project_submission_package.hpp"
#include "app/records/recovery_drafts.hpp"
#include "app/records/upload_artifacts.hpp"
#include "base/json/codec.hpp"
#include "engine/documents/build_meta.hpp"
#include "engine/documents/compile_accel.hpp"
#include "engine/documents/compile_database.hpp"
#include "engine/documents/header_index.hpp"
#include "engine/documents/toolchain_identity.hpp"

#include "engine/documents/backend_config.hpp"
#include "engine/documents/core_cache.hpp"
#include "engine/documents/dirty_marker.hpp"
#include "engine/documents/esp32_evidence.hpp"
#include "engine/documents/esp32_library_relink_manifest.hpp"
#include "engine/documents/fast_relink_documents.hpp"
#include "engine/documents/linker_map_summary.hpp"
#include "engine/documents/native_relink_manifest.hpp"
#include "engine/documents/prebuild_restore_manifest.hpp"
#include "engine/documents/prewarm_hotset.hpp"
#include "engine/documents/release_core_seed.hpp"
#include "engine/documents/samd_native_relink_manifest.hpp"
#include "engine/documents/tool_manifest.hpp"

namespace {

using namespace zarn;
using namespace zarn::engine::documents;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool placed(const std::string& message) {
    return message.find(" at line ") != std::string::npos;
}

void fuzz_value(std::string_view input, json::Utf8Check check_mode) {
    Result<json::Value> value = json::parse(input, check_mode);
    if (!value) {
        check(placed(value.error().message));
        return;
    }
    for (json::Layout layout : {json::Layout::compact, json::Layout::pretty, json::Layout::pretty_sorted}) {
        std::string text = json::write(*value, layout);
        Result<json::Value> again = json::parse(text);
        check(again.has_value());
        // Sorting reorders members and NaN never occurs in parsed input, so compare compact forms.
        check(json::write(*again, json::Layout::pretty_sorted) ==
              json::write(*value, json::Layout::pretty_sorted));
    }
}

template <class T>
void fuzz_record(std::string_view input, json::Utf8Check check_mode) {
    Result<T> record = json::read_document<T>(input, check_mode);
    if (!record) {
        check(placed(record.error().message));
        return;
    }
    for (json::Layout layout : {json::Layout::compact, json::Layout::pretty}) {
        Result<T> again = json::read_document<T>(json::serialize(*record, layout));
        check(again.has_value() && *again == *record);
    }
    // Skipped values are only scanned (escapes and encoding unchecked), so the full value parse
    // may fail where the record read succeeds.
    Result<json::Value> value = json::parse(input, check_mode);
    if (!value) {
        return;
    }
    Result<T> from_value = json::from_value<T>(*value);
    if (from_value) {
        check(json::serialize(*from_value) == json::serialize(*record));
    }
}

void fuzz_project_state_documents(std::string_view input, json::Utf8Check mode) {
    namespace state = app::projects::state_documents;
    fuzz_record<state::LastWorkingVersion>(input, mode);
    fuzz_record<state::ProjectCheckpoint>(input, mode);
    fuzz_record<state::TransactionMetadata>(input, mode);
    fuzz_record<state::ProjectSubmissionSummary>(input, mode);
    fuzz_record<std::vector<state::ProjectSubmissionFileRecord>>(input, mode);
    fuzz_record<state::DiagnosticContext>(input, mode);
    fuzz_record<state::DiagnosticContentLevel>(input, mode);
    fuzz_record<state::SourceDocument>(input, mode);
    fuzz_record<state::ForgePerformanceOperation>(input, mode);
    fuzz_record<state::BoardSuccessOperation>(input, mode);
}

using RecordFuzzer = void (*)(std::string_view, json::Utf8Check);

// The records the project commands answer with, one per input, chosen by its length.
constexpr RecordFuzzer k_project_command_records[] = {
    &fuzz_record<app::projects::ProjectListEntry>,    &fuzz_record<app::projects::LoadedProject>,
    &fuzz_record<app::projects::PreparedProjectOpen>, &fuzz_record<app::projects::ProjectOpenError>,
    &fuzz_record<app::projects::SourceProjectFile>,   &fuzz_record<app::projects::ProjectSourceContent>,
};

// The engine state documents take one record per input, chosen by its length: an input costs about
// what it did before they came, and mutations that keep the length stay on one record.
constexpr RecordFuzzer k_state_documents[] = {
    &fuzz_record<NativeRelinkManifest>,
    &fuzz_record<FastRelinkPropsCache>,
    &fuzz_record<DependencyObjectProof>,
    &fuzz_record<Esp32LibraryNativeRelinkEvidence>,
    &fuzz_record<LinkerMapSummary>,
    &fuzz_record<tool_manifest::Manifest>,
    &fuzz_record<HotsetState>,
    &fuzz_record<linux_backend::Config>,
    &fuzz_record<native_graph_backend::Config>,
    &fuzz_record<SamdNativeRelinkManifest>,
    &fuzz_record<Esp32LibraryRelinkManifest>,
    &fuzz_record<ReleaseCoreSeedManifest>,
    &fuzz_record<ReleaseCoreSeedCertificate>,
    &fuzz_record<PrebuildRestoreManifest>,
    &fuzz_record<NativeRelinkDirtyMarker>,
    &fuzz_record<CoreCacheIdentity>,
    &fuzz_record<WarmupCacheMeta>,
};

void fuzz_state_document(std::string_view input, json::Utf8Check check_mode) {
    k_state_documents[input.size() % std::size(k_state_documents)](input, check_mode);
}

// The request's API key is written masked and so reads back as the mask: the written forms
// compare equal, not the records.
void fuzz_chat_request(std::string_view input, json::Utf8Check mode) {
    Result<app::records::GlmChatRequest> request =
        json::read_document<app::records::GlmChatRequest>(input, mode);
    if (!request) {
        check(placed(request.error().message));
        return;
    }
    const std::string compact = json::serialize(*request);
    for (json::Layout layout : {json::Layout::compact, json::Layout::pretty}) {
        std::string written = json::serialize(*request, layout);
        Result<app::records::GlmChatRequest> again =
            json::read_document<app::records::GlmChatRequest>(written);
        check(again.has_value() && json::serialize(*again) == compact);
    }
}

// The board, library and package records take one record per input, chosen by its length, as the
// engine state documents do.
constexpr RecordFuzzer k_package_records[] = {
    &fuzz_record<app::records::BoardPackageEntry>,
    &fuzz_record<app::records::InstalledCoreEntry>,
    &fuzz_record<app::records::BoardPackageSearchHit>,
    &fuzz_record<app::records::CoreVersionList>,
    &fuzz_record<app::records::package_index::Index>,
    &fuzz_record<app::records::PrewarmBoardSync>,
    &fuzz_record<app::records::CompileTargetPreproof>,
    &fuzz_record<app::records::BoardBuildIdentity>,
    &fuzz_record<app::records::BoardProfileQualificationResult>,
    &fuzz_record<app::records::History>,
    &fuzz_record<app::records::BuiltinQualificationManifest>,
    &fuzz_record<app::records::LocalPerformanceCertificate>,
    &fuzz_record<app::records::LocalNativeRelinkCertificate>,
    &fuzz_record<app::records::LocalArtifactSetManifest>,
    &fuzz_record<app::records::PortableToolchainMigrationIndex>,
    &fuzz_record<app::records::InspectDeviceRequest>,
    &fuzz_record<app::records::DeviceHealthReport>,
    &fuzz_record<std::vector<app::records::SerialPortEntry>>,
    &fuzz_record<app::records::RuntimeApprovalRecord>,
    &fuzz_record<app::records::BlockPackageManifest>,
    &fuzz_record<app::records::LibraryHardwareValidation>,
    &fuzz_record<std::vector<app::records::LibraryListEntry>>,
    &fuzz_record<app::records::library_index::Index>,
    &fuzz_record<app::records::PrepareBlockLibraryMigrationInput>,
    &fuzz_record<app::records::MigrationPreview>,
    &fuzz_record<app::records::RecoveryDraft>,
    &fuzz_record<app::records::SaveRecoveryDraftInput>,
    &fuzz_record<app::records::RecoveryDraftSummary>,
    &fuzz_record<app::records::ProjectRecoveryBaseline>,
    &fuzz_record<app::records::CreateProjectCheckpointInput>,
    &fuzz_record<app::records::ProjectCheckpointSummary>,
    &fuzz_record<app::records::LastWorkingVersionCapture>,
    &fuzz_record<app::records::DependencyRestoreResult>,
    &fuzz_record<app::records::Receipt>,
    &fuzz_record<app::records::CompileCacheClearResult>,
    &fuzz_record<app::records::UploadArtifactManifest>,
    &fuzz_record<std::vector<app::records::CompileCommand>>,
};

void fuzz_application_records(std::string_view input, json::Utf8Check mode) {
    namespace records = app::records;
    fuzz_record<records::DiagnosticBundleExportRequest>(input, mode);
    fuzz_record<records::DiagnosticBundleManifest>(input, mode);
    fuzz_record<records::DiagnosticBundleInspection>(input, mode);
    fuzz_record<records::ProjectSubmissionExportRequest>(input, mode);
    fuzz_record<records::ProjectSubmissionManifest>(input, mode);
    fuzz_record<records::ProjectSubmissionInspection>(input, mode);
    fuzz_record<records::Manifest>(input, mode);
    fuzz_record<records::UpdateInstallRequest>(input, mode);
    fuzz_record<records::GlmChatResponse>(input, mode);
    fuzz_record<records::AgentLlmDeltaPayload>(input, mode);
    fuzz_record<records::Pending>(input, mode);
    fuzz_record<records::AiRepairPlan>(input, mode);
    fuzz_record<records::ExtensionRepairResult>(input, mode);
    fuzz_record<records::CompileSketchAlias>(input, mode);
    fuzz_record<records::GlmHistoryMessage>(input, mode);
    fuzz_record<records::LlmToolDef>(input, mode);
    fuzz_chat_request(input, mode);
    k_package_records[input.size() % std::size(k_package_records)](input, mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (json::Utf8Check mode : {json::Utf8Check::none, json::Utf8Check::strings_taken}) {
        fuzz_value(input, mode);
        fuzz_project_state_documents(input, mode);
        k_project_command_records[input.size() % std::size(k_project_command_records)](input, mode);
        fuzz_application_records(input, mode);
        fuzz_record<BuildMeta>(input, mode);
        fuzz_record<std::vector<CompileCommandEntry>>(input, mode);
        fuzz_record<HeaderIndexFile>(input, mode);
        fuzz_record<PersistentToolchainIdentity>(input, mode);
        fuzz_record<CompileAccelSettings>(input, mode);
        fuzz_record<CompileMetricRecord>(input, mode);
        fuzz_record<BundledArduinoCliVersionSidecar>(input, mode);

        fuzz_state_document(input, mode);
    }
    return 0;
}
