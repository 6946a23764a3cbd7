#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn::testing {

// The number a program printed right after the first `prefix` in `output` (such as a compile's
// "Sketch uses "); 0 when it printed none.
inline std::uint64_t printed_number(std::string_view output, std::string_view prefix) {
    const std::size_t at = output.find(prefix);
    return at == std::string_view::npos ? 0 : std::stoull(std::string(output.substr(at + prefix.size())));
}

}  // namespace zarn::testing
