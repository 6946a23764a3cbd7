#pragma once

#include <span>
#include <string>

// Test tables of stored documents, read through the document catalog.
namespace zarn::engine::documents {

struct DocumentCase {
    std::string record;  // catalog name
    std::string text;
    std::string expected;  // the record as compact JSON, or the exact error text
};

// `text` with its first `from` replaced by `to`; a `from` that is not there fails the test.
std::string edited(std::string text, const std::string& from, const std::string& to);

// Each row reads to its expected record or fails with its expected text.
void expect_document_table(std::span<const DocumentCase> cases);

// Every row that reads is written in each layout, read back to the same record, and accepted by
// python3's json module.
void expect_written_documents_read_back(std::span<const DocumentCase> cases);

}  // namespace zarn::engine::documents
