#include "app/projects/state_documents/state_document_catalog.hpp"

#include "app/projects/state_documents/project_checkpoint.hpp"
#include "app/projects/state_documents/project_snapshot.hpp"

namespace zarn::app::projects::state_documents {

using engine::documents::CatalogEntry;
using engine::documents::read_as_value;

const std::vector<CatalogEntry>& state_document_catalog_entries() {
    static const std::vector<CatalogEntry> entries{
        {"ProjectSnapshot", &read_as_value<ProjectSnapshot>},
        {"ProjectCheckpoint", &read_as_value<ProjectCheckpoint>},
    };
    return entries;
}

}  // namespace zarn::app::projects::state_documents
