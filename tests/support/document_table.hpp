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

// `text` with its first `from` replaced by `to`; a `from` that is not there fails the test.
std::string edited(std::string text, const std::string& from, const std::string& to);

// Reads every row through the catalog and compares the outcome; then writes every document that
// read compact and pretty, reads it back to the same record, and has python3's json load it.
void check_document_table(const std::vector<engine::documents::CatalogEntry>& catalog,
                          std::span<const DocumentCase> rows);

}  // namespace zarn::testing
