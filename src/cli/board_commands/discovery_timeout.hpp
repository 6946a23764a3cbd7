#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.hpp"

namespace zarn::cli {

// Checks a "--discovery-timeout" value the way the real CLI reads it, as a Go duration ("5s", "1m30s",
// "250ms"). Ports are enumerated directly here, so the value only needs to be well-formed.
Result<void> validate_discovery_timeout(const std::optional<std::string>& value);

// True for a duration text: "0", or numbers each followed by ns, us, µs, ms, s, m or h.
bool is_duration_text(std::string_view text);

}  // namespace zarn::cli
