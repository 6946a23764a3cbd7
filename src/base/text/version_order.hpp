#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zarn::text {

// A Semantic Version 2.0.0 text taken apart; the identifiers point into the parsed text.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string_view> pre_release;
    std::vector<std::string_view> build;
};

// The parts of a Semantic Version 2.0.0 text (core numbers within 64 bits); none for any other text.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Semantic Versioning precedence: build metadata plays no part.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

// Orders version texts: two semantic versions by major, minor, patch and pre-release precedence,
// then by build metadata (so versions differing only there are never equal), then byte by byte.
// A semantic version sorts after any text that is not one; two such texts compare byte by byte.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// True for a Semantic Version 2.0 text (core numbers within 64 bits).
bool is_semantic_version(std::string_view text);

}  // namespace zarn::text
