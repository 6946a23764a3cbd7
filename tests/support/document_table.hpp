#pragma once

#include <span>
#include <string>
#include <vector>

#include "engine/documents/document_catalog.hpp"

namespace zarn::testing {

struct DocumentCase {
    std::string record;  // a catalog name
    std::string text;
    std::string expected;  // the record as compact JSON, or the exact error text
};

// Reads every row through the catalog and compares the outcome; then writes every document that
// read compact and pretty, reads it back to the same record, and has python3's json load it.
void check_document_table(const std::vector<engine::documents::CatalogEntry>& catalog,
                          std::span<const DocumentCase> rows);

}  // namespace zarn::testing
