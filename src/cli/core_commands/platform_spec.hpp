#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::cli {

// "vendor:architecture[@version]" from the command line.
struct PlatformSpec {
    std::string vendor;
    std::string architecture;
    std::optional<std::string> version;

    friend bool operator==(const PlatformSpec&, const PlatformSpec&) = default;
};

// Whether a name read from the command line or an index may become one folder name: letters,
// digits, ".", "_", "-" and "+", not starting with "." or "-", at most 128 characters.
bool is_package_identifier(std::string_view text);

// Fails with "invalid item <text>" when a part is missing or no package identifier.
Result<PlatformSpec> parse_platform_spec(std::string_view text);

}  // namespace zarn::cli
