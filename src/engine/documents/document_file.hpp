#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error/error.hpp"
#include "base/json/codec.hpp"

namespace zarn::engine::documents {

// The text of a stored document: an ordinary file, not reached through a final link, of at most
// `max_bytes` bytes, whose content must be UTF-8 ("stream did not contain valid UTF-8").
Result<std::string> read_document_text(const std::filesystem::path& path, std::size_t max_bytes);

// Reads a stored document as record T (whole-document rules: only whitespace after the record).
template <class T>
Result<T> read_document_file(const std::filesystem::path& path, std::size_t max_bytes) {
    std::string text = ZARN_TRY(read_document_text(path, max_bytes));
    return json::read_document<T>(text);
}

// Writes a document through a temporary file beside it that then replaces it.
Result<void> write_document_file(const std::filesystem::path& path, const json::Value& document,
                                 json::Layout layout);

}  // namespace zarn::engine::documents
