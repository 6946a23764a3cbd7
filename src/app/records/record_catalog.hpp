#pragma once

#include <vector>

#include "engine/documents/document_catalog.hpp"

namespace zarn::app::records {

// The application records by record name, for tools that check a record by hand. A name with
// "[]" appended reads a JSON array of that record.
const std::vector<engine::documents::CatalogEntry>& record_catalog_entries();

}  // namespace zarn::app::records
