#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error/error.hpp"
#include "base/json/value.hpp"

// The bound on third-party declarative data: size, depth, and nothing that could make the block
// editor fetch a resource, run code or reach an object prototype.
namespace zarn::app::quality {

// Walks `value` depth first (members in key byte order): at most 10000 nodes (counted in `nodes`
// over the whole document) and depth 64; no external or inline reference in a text, no image
// field, no callback or prototype key, no resource key with a value. The first offence is the error,
// named by `location` ("declarative data" for the document) extended per node.
Result<void> check_declarative_data_limits(const json::Value& value, const std::string& location,
                                           std::size_t depth, std::size_t& nodes);

// Whether `text` holds a URL scheme, data or script marker or "url(" in any case, or starts (after
// white space) with "//".
bool contains_external_reference(std::string_view text);

}  // namespace zarn::app::quality
