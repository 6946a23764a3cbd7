#pragma once

#include <compare>
#include <string_view>

namespace zarn::text {

// Orders version texts: two semantic versions by major, minor, patch and pre-release precedence,
// then by build metadata (so versions differing only there are never equal), then byte by byte.
// A semantic version sorts after any text that is not one; two such texts compare byte by byte.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// True for a Semantic Version 2.0 text (core numbers within 64 bits).
bool is_semantic_version(std::string_view text);

}  // namespace zarn::text
