#pragma once

#include <string_view>

namespace zarn::app::compile {

// The build-log line that ends the dependency-install retries of a failed compile.
inline constexpr std::string_view k_link_conflict_log_line =
    "[AutoFix] Non-retriable linker conflict (duplicate symbols) detected; skip dependency install retries.";

// True when the linker found one symbol defined twice: installing more libraries cannot fix that.
// ASCII letter case is ignored.
bool detect_duplicate_symbol_link_error(std::string_view output);

}  // namespace zarn::app::compile
