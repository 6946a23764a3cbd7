#include "app/records/record_catalog.hpp"

#include "app/records/app_update.hpp"
#include "app/records/chat_exchange.hpp"
#include "app/records/chat_request.hpp"
#include "app/records/compile_sketch_alias.hpp"
#include "app/records/diagnostic_bundle.hpp"
#include "app/records/extension_repair.hpp"
#include "app/records/project_submission_package.hpp"

namespace zarn::app::records {

using engine::documents::CatalogEntry;
using engine::documents::read_as_value;

const std::vector<CatalogEntry>& record_catalog_entries() {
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
    };
    return entries;
}

}  // namespace zarn::app::records
