#pragma once

#include <string_view>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/codec.hpp"
#include "base/json/value.hpp"

namespace zarn::engine::documents {

// The stored documents by record name, for tools that check a document by hand. A name with "[]"
// appended reads a JSON array of that record (a compilation database, for the row records); the
// two records named CcdbEntry are told apart by a prefix ("esp32_library::", "recipe_capability::").
struct CatalogEntry {
    std::string_view name;
    // Reads a whole document and gives the record as a value, members in declaration order.
    Result<json::Value> (*read)(std::string_view text);
};

// The reader of a catalog entry for record T.
template <class T>
Result<json::Value> read_as_value(std::string_view text) {
    T record = ZARN_TRY(json::read_document<T>(text));
    return json::to_value(record);
}

// The reader of a catalog entry for record T that its owner reads from an already parsed value
// (command arguments, documents parsed whole first): failures past the parse have no place.
template <class T>
Result<json::Value> read_parsed_as_value(std::string_view text) {
    json::Value parsed = ZARN_TRY(json::parse(text));
    T record = ZARN_TRY(json::from_value<T>(parsed));
    return json::to_value(record);
}

const CatalogEntry* find_catalog_entry(std::string_view name);
const std::vector<CatalogEntry>& catalog_entries();

}  // namespace zarn::engine::documents
