#pragma once

#include <vector>

#include "engine/documents/document_catalog.hpp"

namespace zarn::app::projects::state_documents {

// The project state documents and their nested records by record name, for tools that check a
// document by hand. A name with "[]" appended reads a JSON array of that record.
const std::vector<engine::documents::CatalogEntry>& state_document_catalog_entries();

}  // namespace zarn::app::projects::state_documents
