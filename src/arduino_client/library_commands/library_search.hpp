#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

namespace zarn::arduino_client::library_commands {

// Most entries a search answers with; "total" still counts all of them.
inline constexpr std::size_t k_library_search_limit = 200;

// The query as CLI arguments: split at white space outside double quotes, quotes kept in their token,
// so a quoted phrase stays one argument. An unclosed quote keeps the rest in one token.
std::vector<std::string> tokenize_library_query(std::string_view query);

// (match level 0-4, byte length of the name, name): the name ASCII-lowered and trimmed. Level 0 the
// whole query, 1 a prefix, 2 contained, 3 every term contained, 4 anything else.
using LibrarySearchSortKey = std::tuple<int, std::size_t, std::string>;

LibrarySearchSortKey library_search_sort_key(const json::Value& entry, std::string_view lower_query,
                                             const std::vector<std::string>& terms);

// The CLI's search document as the application answers it: {"libraries", "status" when present,
// "total"}, entries ranked stably and cut to `limit`.
Result<std::string> parse_library_search_json(std::string_view output, std::string_view query,
                                              std::size_t limit);

}  // namespace zarn::arduino_client::library_commands
