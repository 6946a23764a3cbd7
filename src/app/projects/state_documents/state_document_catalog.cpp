/*
 * Lists the state document types by name, each with a function that reads it, so that code holding
 * only a type's name can reach the matching reader. Every entry instantiates the same template for
 * another type, which gives readers of different structs one common pointer type. The
 * instantiations rely on the record and enumeration descriptions declared in the included headers.
 */
#include "app/projects/state_documents/state_document_catalog.hpp"

#include "app/projects/state_documents/build_target.hpp"
#include "app/projects/state_documents/diagnostic_context.hpp"
#include "app/projects/state_documents/last_working_version.hpp"
#include "app/projects/state_documents/migration_transaction.hpp"
#include "app/projects/state_documents/operations.hpp"
#include "app/projects/state_documents/project_checkpoint.hpp"
#include "app/projects/state_documents/project_snapshot.hpp"
#include "app/projects/state_documents/project_submission.hpp"
#include "app/projects/state_documents/source_document.hpp"

namespace zarn::app::projects::state_documents {

using engine::documents::CatalogEntry;
using engine::documents::read_as_value;

const std::vector<CatalogEntry>& state_document_catalog_entries() {
    // The name and the template argument are written separately, and the compiler does not compare
    // them: a wrong pairing would still build and read the wrong type. The entry ending in "[]"
    // reads a JSON array of file records through std::vector and needs no record of its own.
    // RecipeCapabilityCandidateIntent has no entry because it is only written.
    static const std::vector<CatalogEntry> entries{
        {"ProjectSnapshot", &read_as_value<ProjectSnapshot>},
        {"ProjectCheckpoint", &read_as_value<ProjectCheckpoint>},
        {"LastWorkingVersion", &read_as_value<LastWorkingVersion>},
        {"LockSummary", &read_as_value<LockSummary>},
        {"EnvironmentSnapshot", &read_as_value<EnvironmentSnapshot>},
        {"LogSnapshot", &read_as_value<LogSnapshot>},
        {"DependencySnapshot", &read_as_value<DependencySnapshot>},
        {"FirmwareSnapshot", &read_as_value<FirmwareSnapshot>},
        {"PartitionSnapshot", &read_as_value<PartitionSnapshot>},
        {"FirmwareArtifactSnapshot", &read_as_value<FirmwareArtifactSnapshot>},
        {"DeviceSnapshot", &read_as_value<DeviceSnapshot>},
        {"ResourceSnapshot", &read_as_value<ResourceSnapshot>},
        {"TransactionMetadata", &read_as_value<TransactionMetadata>},
        {"MigrationOperation", &read_as_value<MigrationOperation>},
        {"ProjectSubmissionSummary", &read_as_value<ProjectSubmissionSummary>},
        {"ProjectSubmissionFileRecord", &read_as_value<ProjectSubmissionFileRecord>},
        {"ProjectSubmissionFileRecord[]", &read_as_value<std::vector<ProjectSubmissionFileRecord>>},
        {"ProjectSubmissionFileRole", &read_as_value<ProjectSubmissionFileRole>},
        {"DiagnosticContext", &read_as_value<DiagnosticContext>},
        {"DiagnosticContentLevel", &read_as_value<DiagnosticContentLevel>},
        {"SourceDocument", &read_as_value<SourceDocument>},
        {"ForgePerformanceOperation", &read_as_value<ForgePerformanceOperation>},
        {"BoardSuccessOperation", &read_as_value<BoardSuccessOperation>},
        {"ProjectBuildTarget", &read_as_value<ProjectBuildTarget>},
    };
    // Every call returns the same vector, built on the first one, so references to its entries
    // stay valid between calls.
    return entries;
}

}  // namespace zarn::app::projects::state_documents
