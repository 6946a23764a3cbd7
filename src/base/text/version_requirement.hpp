#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/version_order.hpp"

namespace zarn::text {

// One comparator of a version requirement: an operator and a partial version whose missing or
// wildcard parts match anything.
struct VersionComparator {
    enum class Op { exact, greater, greater_equal, less, less_equal, tilde, caret };
    Op op = Op::caret;
    std::uint64_t major = 0;
    std::optional<std::uint64_t> minor;
    std::optional<std::uint64_t> patch;
    std::vector<std::string> pre_release;  // only after a complete three-part version
};

// Comparators that must all hold; none (a lone wildcard) matches every release.
struct VersionRequirement {
    std::vector<VersionComparator> comparators;
};

// Parses "op version, op version, ..." (operators =, >, >=, <, <=, ~, ^ or none; parts may be
// "*", "x" or "X" or left out) exactly as written; none unless the whole text parses.
std::optional<VersionRequirement> parse_version_requirement(std::string_view text);

// True when every comparator holds; a pre-release version matches only when some comparator names
// its major, minor and patch with a pre-release of its own.
bool version_requirement_matches(const VersionRequirement& requirement, const SemanticVersion& version);

}  // namespace zarn::text
